#pragma once

#include <QString>
#include <functional>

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
    // Opens the data connection to PeerAddress on the port that PortText names.
    virtual TTransferAnswer StartTransfer(const QString& PeerAddress, const QString& PortText) = 0;
    virtual TTransferAnswer StopTransfer() = 0;
};

// The text protocol of the command port: the greeting, the dispatch of each received line, every
// reply and the failure path of a connection. All of it runs on the connection's worker thread
// and reads the settings at the moment a reply is formed.
class TCommandChannel {
public:
    TCommandChannel(TSettings& Settings, TLog& Log, ITransferHandler& Transfer);

    // Serves one connection from its greeting to its end; never throws.
    void Serve(TCommandConnection& AContext);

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
    void ClientConnected(TCommandConnection& AContext);
    void ClientDisconnected(TCommandConnection& AContext);
    void ConnectionFailed(TCommandConnection& AContext, const QString& Message);
    void SendAnswer(TCommandConnection& AContext, const TTransferAnswer& Answer);
    // The response wait time in milliseconds; a text that is no integer, or a negative number,
    // fails with EConvertError.
    int ResponseWaitTime() const;

    TSettings& FSettings;
    TLog& FLog;
    ITransferHandler& FTransfer;
};
