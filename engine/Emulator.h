#pragma once

#include "engine/CommandChannel.h"
#include "engine/CommandServer.h"
#include "engine/DataStreaming.h"
#include "engine/Faults.h"
#include "engine/Log.h"
#include "engine/RateMeter.h"
#include "engine/Settings.h"
#include "engine/Status.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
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
    const TCommandCounters& CommandCounters() const { return FChannel.Counters(); }

    // Once the command line's settings and profiles are applied: they are what Reset goes back
    // to, and the log says the seed (and says it again whenever it is set later).
    void CommandLineApplied();
    // Every setting but port, seed, api-port and api-bind, and the fault list, back to what they
    // were when the command line was applied; the server, a transfer and the connections carry on.
    void Reset();

    // The buttons that a front end without the window presses by name: start, stop, garbage,
    // send-header, send-data. Throws EUnknownAction for another name, EActionRefused when the
    // button is disabled, and what a test transmission throws. Returns false when starting or
    // stopping the server failed (Present has shown it and the log has it).
    static const QStringList& ButtonNames();
    bool Press(const QString& Button, const TErrorPresenter& Present);

    // "Start": (re)starts the command server on the port setting. On failure Present runs first,
    // then the log gets What + ": " + the message; returns false.
    bool StartServer(const TErrorPresenter& Present);
    // "Stop": stops the send timer and the command server, waiting for the connection's worker.
    void StopServer(const TErrorPresenter& Present);
    // Any thread: the port the command server listens on, 0 when it does not listen.
    quint16 ServerPort() const { return FListeningPort.load(); }
    // Any thread: the samples per second and channel sent over the last second.
    double AchievedRate() const { return FRate.Rate(); }
    // Any thread: what the emulator is doing (server, clients, transfer, faults, dropped log
    // lines).
    TStatus Status() const;

    // Runs Action; a failure is shown through Present and then logged as What + ": " + message.
    bool RunOperatorAction(const QString& What, const std::function<void()>& Action,
                           const TErrorPresenter& Present);

signals:
    // The command server listens now, on Port.
    void ServerStarted(quint16 Port);

private:
    void SettingChanged(TSettingId Id);
    void LogSeed();

    TSettings FSettings;
    TLog FLog;
    TFaults FFaults;
    TDataStreaming FStreaming;
    TCommandChannel FChannel;
    TCommandServer FServer;
    std::atomic<quint16> FListeningPort{0};
    TRateMeter FRate;
    QTimer FRateTimer;
    bool FCommandLineApplied = false;
    QJsonObject FCommandLineSettings; // main thread only, as are the two below
    QJsonArray FCommandLineFaults;
};
