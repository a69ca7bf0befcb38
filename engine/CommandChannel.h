#pragma once

#include "engine/Faults.h"
#include "engine/TrafficCounters.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TCommandConnection;
class TLog;
class TSettings;

// How a transfer command is answered: the text of its "+OK" reply, and what takes effect once that
// reply is out (may be empty).
struct TTransferAnswer {
    QString OkText;
    std::function<void()> AfterReply;
};

// What the command channel hands on to data streaming. Both run on the command connection's
// worker thread; an error they throw ends the connection through the failure path, with no "+OK".
class ITransferHandler {
public:
    virtual ~ITransferHandler() = default;
    // Waits on the worker for a number of ms, and ends early (throwing) when the server stops.
    using TWait = std::function<void(int Milliseconds)>;
    // Opens the data connection to PeerAddress on the port that PortText names; a fault that
    // delays the connect waits through Wait.
    virtual TTransferAnswer StartTransfer(const QString& PeerAddress, const QString& PortText,
                                          const TWait& Wait) = 0;
    virtual TTransferAnswer StopTransfer() = 0;
};

// The text protocol of the command port: the greeting, the dispatch of each received line, every
// reply and the failure path of a connection. All of it runs on the connection's worker thread
// and reads the settings at the moment a reply is formed. Every received line is an opportunity
// of the command faults: the command is carried out, and a fault that fires stands in for its
// whole reply.
class TCommandChannel {
public:
    TCommandChannel(TSettings& Settings, TLog& Log, TFaults& Faults, ITransferHandler& Transfer);

    // Serves one connection from its greeting to its end; never throws.
    void Serve(TCommandConnection& AContext);

    // Any thread: the client being served as "address:port", or an empty text.
    QString Client() const;
    const TCommandCounters& Counters() const { return FCounters; }

    void ProcessCommand(TCommandConnection& AContext, const QString& ReceivedLine);
    void SendResponse(TCommandConnection& AContext, const QString& Reply);
    void SendOk(TCommandConnection& AContext, const QString& Text);
    void SendError(TCommandConnection& AContext, const QString& Text);
    void SendWelcome(TCommandConnection& AContext);

    // The commands. Each takes the line as received; those that read it upper-case it first.
    void HandleGetProtocolVersion(TCommandConnection& AContext, const QString& ReceivedLine);
    void HandleGetSampleRate(TCommandConnection& AContext, const QString& ReceivedLine);
    void HandleGetSampleRates(TCommandConnection& AContext, const QString& ReceivedLine);
    void HandleSetSampleRate(TCommandConnection& AContext, const QString& ReceivedLine);
    void HandleGetChannels(TCommandConnection& AContext, const QString& ReceivedLine);
    void HandleDisconnect(TCommandConnection& AContext, const QString& ReceivedLine);
    void HandleStartTransfer(TCommandConnection& AContext, const QString& ReceivedLine);
    void HandleStopTransfer(TCommandConnection& AContext, const QString& ReceivedLine);

private:
    // A command's reply held back for the faults that fire at it: its lines, and what takes
    // effect once it is out.
    struct THeldReply {
        QStringList Lines;
        std::vector<std::function<void()>> AfterReply;
    };

    // Runs the handler of the command that ReceivedLine is dispatched as, or answers an unknown
    // one; returns the command's name as the journal gives it ("" for an unknown line).
    QString Dispatch(TCommandConnection& AContext, const QString& ReceivedLine);
    // Runs Action once the reply so far is out: at once, or after a held reply.
    void AfterReply(const std::function<void()>& Action);
    // Lets the Fired faults act on the Held reply to the command Command, the Index-th line.
    void SendFaultedReply(TCommandConnection& AContext, const std::vector<TFiredFault>& Fired,
                          const THeldReply& Held, const QString& Command, std::int64_t Index);
    void ClientConnected(TCommandConnection& AContext);
    void ClientDisconnected(TCommandConnection& AContext);
    void ConnectionFailed(TCommandConnection& AContext, const QString& Message);
    void SendAnswer(TCommandConnection& AContext, const TTransferAnswer& Answer);
    // The response wait time in milliseconds; a text that is no integer, or a negative number,
    // fails with EConvertError.
    int ResponseWaitTime() const;

    TSettings& FSettings;
    TLog& FLog;
    TFaults& FFaults;
    ITransferHandler& FTransfer;
    // The connection being served (one at a time): its lines so far, its age, and the reply
    // held back while a command fault acts.
    std::int64_t FCommandIndex = 0;
    QElapsedTimer FConnectionAge;
    std::optional<THeldReply> FHeld;
    std::int64_t FLinesWritten = 0; // worker only: reply lines and faulted replies written
    TCommandCounters FCounters;
    mutable QMutex FClientLock; // guards FClient
    QString FClient;
};
