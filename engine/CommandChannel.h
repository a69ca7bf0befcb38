#pragma once

#include <QString>

class TCommandConnection;
class TCommandChannel;
class TLog;
class TSettings;

// What the command channel hands on to data streaming. Both run on the command connection's
// worker thread and reply through the channel's SendOk; an error they throw ends the connection
// through the failure path.
class ITransferHandler {
public:
    virtual ~ITransferHandler() = default;
    virtual void HandleStartTransfer(TCommandChannel& Channel, TCommandConnection& AContext,
                                     const QString& PortText) = 0;
    virtual void HandleStopTransfer(TCommandChannel& Channel, TCommandConnection& AContext) = 0;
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

    void HandleGetSampleRates(TCommandConnection& AContext);
    void HandleSetSampleRate(TCommandConnection& AContext, const QString& ReceivedLine);
    void HandleGetChannels(TCommandConnection& AContext);
    void HandleDisconnect(TCommandConnection& AContext);

private:
    void ClientConnected(TCommandConnection& AContext);
    void ClientDisconnected(TCommandConnection& AContext);
    void ConnectionFailed(TCommandConnection& AContext, const QString& Message);
    // The response wait time in milliseconds; a text that is no integer, or a negative number,
    // fails with EConvertError.
    int ResponseWaitTime() const;

    TSettings& FSettings;
    TLog& FLog;
    ITransferHandler& FTransfer;
};
