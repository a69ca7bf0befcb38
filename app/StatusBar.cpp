#include "app/StatusBar.h"

#include "engine/Emulator.h"

#include <QLabel>

TStatusBar::TStatusBar(TEmulator& Emulator, QWidget* Parent)
    : QStatusBar(Parent), FEmulator(Emulator), FServer(new QLabel(this)), FData(new QLabel(this)),
      FSending(new QLabel(this)), FSamples(new QLabel(this)), FRate(new QLabel(this)) {
    setSizeGripEnabled(false);
    for (QLabel* Label : {FServer, FData, FSending, FSamples, FRate}) {
        Label->setContentsMargins(4, 0, 12, 0);
        addWidget(Label);
    }
    connect(&FEmulator.Settings(), &TSettings::StateChanged, this, &TStatusBar::RefreshState,
            Qt::QueuedConnection);
    connect(&FRefreshTimer, &QTimer::timeout, this, [this] {
        RefreshState();
        RefreshCounters();
    });
    FRefreshTimer.start(1000);
    RefreshState();
    RefreshCounters();
}

void TStatusBar::RefreshState() {
    const quint16 Port = FEmulator.ServerPort();
    FServer->setText(Port != 0 ? QStringLiteral("Listening on port %1").arg(Port)
                               : QStringLiteral("Server stopped"));
    TDataStreaming& Streaming = FEmulator.Streaming();
    FData->setText(QStringLiteral("Data connection: %1")
                       .arg(Streaming.IsDataConnectionOpen() ? Streaming.DataTarget()
                                                             : QStringLiteral("closed")));
    FSending->setText(FEmulator.Settings().State(esSendTimerActive)
                          ? QStringLiteral("Auto send: running")
                          : QStringLiteral("Auto send: stopped"));
}

void TStatusBar::RefreshCounters() {
    FSamples->setText(
        QStringLiteral("Samples sent: %1").arg(FEmulator.Streaming().TotalSamplesSent()));
    FRate->setText(QStringLiteral("Rate: %1 samples/s").arg(FEmulator.AchievedRate(), 0, 'f', 1));
}
