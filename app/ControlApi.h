#pragma once

#include "app/ApiRoutes.h"
#include "common/Socket.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

class TEmulator;

class EApiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The control API: an HTTP/1.1 server (cpp-httplib) whose threads serve the routes of TApiRoutes
// off the main thread. What changes the engine is posted to the main thread as one queued call
// that the HTTP thread waits for; the main thread never waits for an HTTP thread but at the end,
// when every such wait is released first. Lives on the main thread.
class TControlApi : public QObject {
    Q_OBJECT
public:
    // A request not read whole within this is closed.
    static constexpr std::chrono::seconds RequestTimeout{5};
    // A response that the client does not take within this is abandoned.
    static constexpr std::chrono::seconds WriteTimeout{5};
    static constexpr std::size_t Threads = 4;

    explicit TControlApi(TEmulator& Emulator, QObject* Parent = nullptr);
    ~TControlApi() override;

    // Listens on Address (IPv4, dotted; empty: every interface) and Port (0: a free one) and
    // returns the port. Throws EApiError when it cannot.
    quint16 Start(const QString& Address, quint16 Port);

private:
    class TServer;
    struct TCall;

    TApiReply RunOnMainThread(const std::function<TApiReply()>& Action);
    void Stop();

    TApiRoutes FRoutes;
    TWakeup FStopping; // raised once: ends waits for requests, main-thread calls and the listener
    std::unique_ptr<TServer> FServer;
    std::thread FListener;
    std::mutex FCallsLock; // guards the state of every TCall
    std::condition_variable FCallsDone;
};
