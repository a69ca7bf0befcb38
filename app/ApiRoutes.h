#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class TEmulator;

// A request to the control API as the HTTP server hands it on: method, decoded path, query items
// and body.
struct TApiRequest {
    QString Method;
    QString Path;
    std::vector<std::pair<QString, QString>> Query;
    QByteArray Body;
};

struct TApiReply {
    int Status = 200;
    QByteArray Body;
    QByteArray ContentType = "application/json";
    QByteArray Allow; // the methods of the path, with a 405
};

// The reply of an error: {"error": Message}.
TApiReply ApiError(int Status, const QString& Message);

// Runs Action where the engine's state may be changed (the main thread) and returns its reply.
using TMainThreadRunner = std::function<TApiReply(const std::function<TApiReply()>& Action)>;

// The routes of the control API over the emulator's own operations. Reading routes run on the
// calling thread (the engine's reads are thread-safe); those that change something run through
// the runner. Handle never throws: every failure is a reply.
class TApiRoutes {
public:
    static constexpr qsizetype MaxBodyBytes = 1 << 20;

    TApiRoutes(TEmulator& Emulator, TMainThreadRunner OnMainThread);

    TApiReply Handle(const TApiRequest& Request) const;

private:
    // Param is the last segment of a path ending in "/*", empty otherwise.
    using THandler = TApiReply (TApiRoutes::*)(const TApiRequest& Request,
                                               const QString& Param) const;
    struct TRoute {
        const char* Method;
        const char* Path; // "/faults/*": one segment after /faults/
        THandler Handle;
        const char* QueryKeys = ""; // the query items it takes, blank-separated
    };
    static const std::vector<TRoute>& Routes();

    TApiReply Health(const TApiRequest&, const QString&) const;
    TApiReply Status(const TApiRequest&, const QString&) const;
    TApiReply GetSettings(const TApiRequest&, const QString&) const;
    TApiReply PatchSettings(const TApiRequest& Request, const QString&) const;
    TApiReply Action(const TApiRequest&, const QString& Name) const;
    TApiReply GetFaults(const TApiRequest&, const QString&) const;
    TApiReply AddFaults(const TApiRequest& Request, const QString&) const;
    TApiReply RemoveFault(const TApiRequest&, const QString& Id) const;
    TApiReply ClearFaults(const TApiRequest&, const QString&) const;
    TApiReply GetProfile(const TApiRequest&, const QString&) const;
    TApiReply PutProfile(const TApiRequest& Request, const QString&) const;
    TApiReply Reset(const TApiRequest&, const QString&) const;
    TApiReply Log(const TApiRequest& Request, const QString&) const;
    TApiReply Metrics(const TApiRequest&, const QString&) const;

    TEmulator& FEmulator;
    TMainThreadRunner FOnMainThread;
};
