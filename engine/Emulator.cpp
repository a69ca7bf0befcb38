#include "engine/Emulator.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"
#include "engine/EngineErrors.h"

TEmulator::TEmulator(QObject* Parent)
    : QObject(Parent), FStreaming(FSettings, FLog), FChannel(FSettings, FLog, FStreaming),
      FServer(FChannel) {
    connect(&FSettings, &TSettings::SettingChanged, this, &TEmulator::SettingChanged);
}

// The command server's worker reaches data streaming and the log, so it ends first.
TEmulator::~TEmulator() {
    FStreaming.SetSendTimerActive(false);
    FServer.Deactivate();
}

void TEmulator::SettingChanged(TSettingId Id) {
    // Ticking or clearing "Auto Send Data" switches the send timer at once; choosing a send
    // period applies it at once.
    if (Id == siAutoSend)
        FStreaming.CheckBoxAutoSendDataClick(FSettings.IsOn(siAutoSend));
    else if (Id == siSendPeriodMs)
        FStreaming.rgTimerIntervalMsClick();
}

bool TEmulator::RunOperatorAction(const QString& What, const std::function<void()>& Action,
                                  const TErrorPresenter& Present) {
    try {
        Action();
        return true;
    } catch (const std::exception& E) {
        Present(What, E);
        FLog.MemoComLinesNotify(What + QStringLiteral(": ") + ErrorText(E));
        return false;
    }
}

bool TEmulator::StartServer(const TErrorPresenter& Present) {
    return RunOperatorAction(
        QStringLiteral("failed to activate server"),
        [this] {
            FServer.Deactivate();
            const std::string PortText = FSettings.Text(siPort).toStdString();
            const std::int32_t Port = StrToInt(PortText);
            if (Port < 0 || Port > 65535)
                throw EConvertError("port " + PortText + " is out of range: a port is 0 to 65535");
            FServer.Activate(static_cast<quint16>(Port));
            FSettings.SetState(esServerActive, true);
            FLog.MemoComLinesNotify(QStringLiteral("server connected successfully"));
        },
        Present);
}

void TEmulator::StopServer(const TErrorPresenter& Present) {
    RunOperatorAction(
        QStringLiteral("failed to deactivate server"),
        [this] {
            FStreaming.SetSendTimerActive(false);
            FServer.Deactivate();
            FLog.MemoComLinesNotify(QStringLiteral("server disconnected successfully"));
        },
        Present);
    FSettings.SetState(esServerActive, false);
}

quint16 TEmulator::ServerPort() const {
    return FServer.IsActive() ? FServer.serverPort() : 0;
}
