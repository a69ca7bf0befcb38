#pragma once

#include "engine/CommandChannel.h"
#include "engine/CommandServer.h"
#include "engine/DataStreaming.h"
#include "engine/Faults.h"
#include "engine/Log.h"
#include "engine/Settings.h"

#include <QObject>
#include <QString>
#include <exception>
#include <functional>

// How a front end shows a failed operator action: What says what failed ("failed to activate
// server"), E is the error. The window shows a modal box, the headless console a line on stderr.
using TErrorPresenter = std::function<void(const QString& What, const std::exception& E)>;

// The emulator without a face: the settings, the log, the command server and data streaming,
// wired together, and the operator actions that both the window and the headless console offer.
// Lives on the main thread; every action is called there.
class TEmulator : public QObject {
    Q_OBJECT
public:
    explicit TEmulator(QObject* Parent = nullptr);
    ~TEmulator() override;

    TSettings& Settings() { return FSettings; }
    TLog& Log() { return FLog; }
    TDataStreaming& Streaming() { return FStreaming; }
    TFaults& Faults() { return FFaults; }

    // Once the command line's settings and profiles are applied: they are what Reset goes back
    // to, and the log says the seed (and says it again whenever it is set later).
    void CommandLineApplied();
    // Every setting but port and seed, and the fault list, back to what they were when the
    // command line was applied; the server, a transfer and the connections carry on.
    void Reset();

    // "Start": (re)starts the command server on the port setting. On failure Present runs first,
    // then the log gets What + ": " + the message; returns false.
    bool StartServer(const TErrorPresenter& Present);
    // "Stop": stops the send timer and the command server, waiting for the connection's worker.
    void StopServer(const TErrorPresenter& Present);
    // The port the command server listens on, 0 when it does not listen.
    quint16 ServerPort() const;

    // Runs Action; a failure is shown through Present and then logged as What + ": " + message.
    bool RunOperatorAction(const QString& What, const std::function<void()>& Action,
                           const TErrorPresenter& Present);

private:
    void SettingChanged(TSettingId Id);
    void LogSeed();

    TSettings FSettings;
    TLog FLog;
    TFaults FFaults;
    TDataStreaming FStreaming;
    TCommandChannel FChannel;
    TCommandServer FServer;
    bool FCommandLineApplied = false;
    QJsonObject FCommandLineSettings; // main thread only, as are the two below
    QJsonArray FCommandLineFaults;
};
