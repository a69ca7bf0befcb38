/*
 * Wires the settings, log, faults, data streaming, command channel and command server together,
 * and runs the operator actions on them. Start and stop go through RunOperatorAction, which shows
 * a failure through the caller's presenter and then logs it. Press maps button names to those
 * actions and to test transmissions, refusing them according to the esServerActive and
 * esTestTransmissions states. Reset restores the snapshot taken by CommandLineApplied, and Status
 * collects counters from streaming, channel, faults and log.
 */
#include "engine/Emulator.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"
#include "engine/EngineErrors.h"

#include <QJsonValue>

TEmulator::TEmulator(QObject* Parent)
    : QObject(Parent), FStreaming(FSettings, FLog, FFaults),
      FChannel(FSettings, FLog, FFaults, FStreaming), FServer(FChannel) {
    connect(&FSettings, &TSettings::SettingChanged, this, &TEmulator::SettingChanged);
    // Each tick feeds the meter the running sample total; AchievedRate reads the rate it derives
    // from successive totals.
    connect(&FRateTimer, &QTimer::timeout, this,
            [this] { FRate.Sample(FStreaming.Counters().TotalSamples.load()); });
    FRateTimer.start(TRateMeter::SampleEvery);
}

// The command server's worker reaches data streaming and the log, so it ends first.
TEmulator::~TEmulator() {
    FStreaming.SetSending(false);
    FServer.Deactivate();
}

// The seed is logged here only once FCommandLineApplied is set. Before that, CommandLineApplied
// logs it itself, so a seed set on the command line is logged once.
void TEmulator::SettingChanged(TSettingId Id) {
    // Switching automatic sending switches the send timer at once; a new send period applies at
    // once.
    if (Id == siAutoSend)
        FStreaming.SetSending(FSettings.IsOn(siAutoSend));
    else if (Id == siSendPeriodMs)
        FStreaming.ApplySendPeriod();
    else if (Id == siSeed && FCommandLineApplied)
        LogSeed();
}

void TEmulator::LogSeed() {
    FLog.Post(QStringLiteral("Random seed ") + FSettings.Text(siSeed));
}

void TEmulator::CommandLineApplied() {
    // The snapshot is kept as JSON so that Reset can compare and restore each setting by its name.
    FCommandLineSettings = FSettings.ToJson();
    FCommandLineFaults = FFaults.Definitions();
    FCommandLineApplied = true;
    LogSeed();
}

void TEmulator::Reset() {
    // ToJson is rebuilt for each table entry, so earlier restores in this loop are visible to the
    // later comparisons.
    for (const TSettingDef& D : TSettings::Table())
        // A setting that has its value already is left alone, so that a recording is not read
        // again.
        if (D.Id != siPort && D.Id != siSeed && D.Id != siApiPort && D.Id != siApiBind &&
            FSettings.ToJson().value(D.Name) != FCommandLineSettings.value(D.Name))
            FSettings.SetFromJson(D.Id, FCommandLineSettings.value(D.Name));
    // The whole fault list is replaced by the definitions recorded at CommandLineApplied.
    FFaults.Replace(FCommandLineFaults);
}

bool TEmulator::RunOperatorAction(const QString& What, const std::function<void()>& Action,
                                  const TErrorPresenter& Present) {
    // Only std::exception is caught. The presenter runs before the log line, and the result tells
    // the caller whether Action completed.
    try {
        Action();
        return true;
    } catch (const std::exception& E) {
        Present(What, E);
        FLog.Post(What + QStringLiteral(": ") + ErrorText(E));
        return false;
    }
}

bool TEmulator::StartServer(const TErrorPresenter& Present) {
    return RunOperatorAction(
        QStringLiteral("failed to activate server"),
        [this] {
            // Streaming sees port 0 until a server is listening again, so a failed restart leaves
            // no stale command port behind.
            FStreaming.SetCommandPort(0);
            FServer.Deactivate();
            const std::string PortText = FSettings.Text(siPort).toStdString();
            // For example, "70000" and "-1" are refused with EConvertError, while 0 passes the
            // range check.
            const std::int32_t Port = StrToInt(PortText);
            if (Port < 0 || Port > 65535)
                throw EConvertError("port " + PortText + " is out of range: a port is 0 to 65535");
            FServer.Activate(FSettings.Text(siBind), static_cast<quint16>(Port));
            // The port is read back from the server rather than taken from the setting.
            FStreaming.SetCommandPort(FServer.serverPort());
            FSettings.SetState(esServerActive, true);
            FLog.Post(QStringLiteral("server connected successfully"));
            emit ServerStarted(FServer.serverPort());
            // Last: whoever sees the port (the API's /health) finds the console's line written.
            FListeningPort = FServer.serverPort();
        },
        Present);
}

void TEmulator::StopServer(const TErrorPresenter& Present) {
    RunOperatorAction(
        QStringLiteral("failed to deactivate server"),
        [this] {
            // Sending stops before the server goes down, and FListeningPort is cleared first so
            // readers on other threads stop reporting the port.
            FStreaming.SetSending(false);
            FStreaming.SetCommandPort(0);
            FListeningPort = 0;
            FServer.Deactivate();
            FLog.Post(QStringLiteral("server disconnected successfully"));
        },
        Present);
    // This runs whether the action succeeded or failed: the port reflects the server's real state,
    // and esServerActive is cleared either way.
    FListeningPort = FServer.IsActive() ? FServer.serverPort() : 0;
    FSettings.SetState(esServerActive, false);
}

const QStringList& TEmulator::ButtonNames() {
    static const QStringList Names{QStringLiteral("start"), QStringLiteral("stop"),
                                   QStringLiteral("garbage"), QStringLiteral("send-header"),
                                   QStringLiteral("send-data")};
    return Names;
}

bool TEmulator::Press(const QString& Button, const TErrorPresenter& Present) {
    // The server's state decides whether start or stop is allowed.
    const bool Active = FSettings.State(esServerActive);
    if (Button == QLatin1String("start")) {
        if (Active)
            throw EActionRefused(QStringLiteral("Start is disabled: the server is running"));
        return StartServer(Present);
    }
    if (Button == QLatin1String("stop")) {
        if (!Active)
            throw EActionRefused(QStringLiteral("Stop is disabled: the server is not running"));
        // StopServer returns nothing, so the wrapped presenter records whether it was called.
        bool Failed = false;
        StopServer([&](const QString& What, const std::exception& E) {
            Present(What, E);
            Failed = true;
        });
        return !Failed;
    }
    // Unknown names throw before the test-transmission state is checked, so an unknown name is
    // reported as unknown even while the test buttons are disabled.
    void (TDataStreaming::*Send)() = nullptr;
    if (Button == QLatin1String("garbage"))
        Send = &TDataStreaming::SendGarbage;
    else if (Button == QLatin1String("send-header"))
        Send = &TDataStreaming::SendExtremeHeader;
    else if (Button == QLatin1String("send-data"))
        Send = &TDataStreaming::SendTestPacket;
    else
        throw EUnknownAction(QStringLiteral("unknown button '%1' (%2)")
                                 .arg(Button, ButtonNames().join(QStringLiteral(", "))));
    if (!FSettings.State(esTestTransmissions))
        throw EActionRefused(QStringLiteral("the test buttons are disabled: they work during a "
                                            "transfer started with auto-send off"));
    (FStreaming.*Send)();
    return true;
}

TStatus TEmulator::Status() const {
    const TTransferCounters& Sent = FStreaming.Counters();
    TStatus Now;
    Now.ListeningPort = ServerPort();
    Now.CommandClient = FChannel.Client();
    // DataConnection keeps its default when no data connection is open.
    if (FStreaming.IsDataConnectionOpen())
        Now.DataConnection = FStreaming.DataTarget();
    Now.AutoSendActive = FSettings.State(esSendTimerActive);
    Now.SamplesSent = Sent.Samples.load();
    Now.PacketsSent = Sent.Packets.load();
    // Bytes of the current transfer: the total written minus the count recorded at the transfer's
    // start.
    Now.BytesSent = FStreaming.BytesWritten() - Sent.BytesAtStart.load();
    Now.Rate = AchievedRate();
    Now.FaultsActive = FFaults.ActiveCount();
    Now.FaultsFired = FFaults.FiredCount();
    Now.LogLinesDropped = FLog.DroppedLines();
    return Now;
}
