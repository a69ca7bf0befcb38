#include "engine/Emulator.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"
#include "engine/EngineErrors.h"

TEmulator::TEmulator(QObject* Parent)
    : QObject(Parent), FStreaming(FSettings, FLog, FFaults),
      FChannel(FSettings, FLog, FFaults, FStreaming), FServer(FChannel) {
    connect(&FSettings, &TSettings::SettingChanged, this, &TEmulator::SettingChanged);
}

// The command server's worker reaches data streaming and the log, so it ends first.
TEmulator::~TEmulator() {
    FStreaming.SetSending(false);
    FServer.Deactivate();
}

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
    FCommandLineSettings = FSettings.ToJson();
    FCommandLineFaults = FFaults.Definitions();
    FCommandLineApplied = true;
    LogSeed();
}

void TEmulator::Reset() {
    for (const TSettingDef& D : TSettings::Table())
        if (D.Id != siPort && D.Id != siSeed)
            FSettings.SetFromJson(D.Id, FCommandLineSettings.value(D.Name));
    FFaults.Replace(FCommandLineFaults);
}

bool TEmulator::RunOperatorAction(const QString& What, const std::function<void()>& Action,
                                  const TErrorPresenter& Present) {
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
            FStreaming.SetCommandPort(0);
            FServer.Deactivate();
            const std::string PortText = FSettings.Text(siPort).toStdString();
            const std::int32_t Port = StrToInt(PortText);
            if (Port < 0 || Port > 65535)
                throw EConvertError("port " + PortText + " is out of range: a port is 0 to 65535");
            FServer.Activate(FSettings.Text(siBind), static_cast<quint16>(Port));
            FStreaming.SetCommandPort(FServer.serverPort());
            FSettings.SetState(esServerActive, true);
            FLog.Post(QStringLiteral("server connected successfully"));
        },
        Present);
}

void TEmulator::StopServer(const TErrorPresenter& Present) {
    RunOperatorAction(
        QStringLiteral("failed to deactivate server"),
        [this] {
            FStreaming.SetSending(false);
            FStreaming.SetCommandPort(0);
            FServer.Deactivate();
            FLog.Post(QStringLiteral("server disconnected successfully"));
        },
        Present);
    FSettings.SetState(esServerActive, false);
}

quint16 TEmulator::ServerPort() const {
    return FServer.IsActive() ? FServer.serverPort() : 0;
}
