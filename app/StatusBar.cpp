/*
 * Builds the status bar's eight labels from the Fields table and keeps them current from the
 * emulator. Each row of the table holds the member the label is stored into, its object name, its
 * tooltip and the text whose measured width becomes the label's minimum. Refresh takes one TStatus
 * and rewrites every label. It runs from the constructor, on the timer every RefreshMs and,
 * queued, on the settings' StateChanged.
 */
#include "app/StatusBar.h"

#include "engine/Emulator.h"

#include <QGridLayout>
#include <QLabel>

namespace {

constexpr int RefreshMs = 250;
// With eight fields this makes two rows: field 5 goes to row 5 / 4 = 1, column 5 % 4 = 1.
constexpr int Columns = 4;

struct TField {
    // A pointer to member, so that the loop in the constructor can store each new label in its
    // named field.
    QLabel* TStatusBar::*Label;
    const char* Name;
    // The widest text it shows: its least width, so that the window's minimum does not change
    // with what it shows.
    const char* Widest;
    const char* ToolTip;
};

const TField Fields[] = {
    {&TStatusBar::StatusServer, "StatusServer", "Listening on port 65535",
     "Whether the command server listens, and on which port"},
    {&TStatusBar::StatusCommandClient, "StatusCommandClient", "Command client: 127.0.0.1:65535",
     "The address and port of the connected command client"},
    {&TStatusBar::StatusDataConnection, "StatusDataConnection", "Data connection: 127.0.0.1:65535",
     "The client's address and port of the open data connection; closed within a send period of "
     "the client closing it"},
    {&TStatusBar::StatusAutoSend, "StatusAutoSend", "Auto send: stopped",
     "Whether the send timer runs"},
    {&TStatusBar::StatusSamples, "StatusSamples", "Samples sent: 1000000000",
     "Samples per channel sent since the transfer started"},
    {&TStatusBar::StatusPackets, "StatusPackets", "Packets sent: 10000000",
     "Packets formed since the transfer started"},
    {&TStatusBar::StatusRate, "StatusRate", "Rate: 10000.0 samples/s",
     "Samples per channel sent during the last second"},
    {&TStatusBar::StatusFaults, "StatusFaults", "Faults: 100 active, 10000 fired",
     "Faults in the list, and how often faults fired so far"},
};

// An empty text stands for no client or no connection.
QString TextOr(const QString& Text, const char* Otherwise) {
    return Text.isEmpty() ? QString::fromLatin1(Otherwise) : Text;
}

} // namespace

TStatusBar::TStatusBar(TEmulator& Emulator, QWidget* Parent)
    : QStatusBar(Parent), FEmulator(Emulator) {
    setSizeGripEnabled(false);
    // Two rows, so that every field fits beside the settings at the window's least width.
    auto* Grid = new QWidget;
    auto* Layout = new QGridLayout(Grid);
    Layout->setContentsMargins(4, 0, 4, 0);
    Layout->setHorizontalSpacing(16);
    Layout->setVerticalSpacing(0);
    int Index = 0;
    for (const TField& Field : Fields) {
        auto* Label = new QLabel;
        Label->setObjectName(QString::fromLatin1(Field.Name));
        Label->setToolTip(QString::fromLatin1(Field.ToolTip));
        this->*Field.Label = Label;
        Layout->addWidget(Label, Index / Columns, Index % Columns);
        ++Index;
    }
    // Column 4 holds no field, so its stretch takes the spare width and the four columns keep
    // their own widths on the left.
    Layout->setColumnStretch(Columns, 1);
    addWidget(Grid, 1);
    // Measured in the window's font, which the fields have from here on.
    for (const TField& Field : Fields) {
        QLabel* Label = this->*Field.Label;
        Label->setMinimumWidth(
            Label->fontMetrics().horizontalAdvance(QString::fromLatin1(Field.Widest)));
    }
    // Queued, so Refresh runs later from the status bar thread's event loop, not inside the call
    // that emitted the signal.
    connect(&FEmulator.Settings(), &TSettings::StateChanged, this, &TStatusBar::Refresh,
            Qt::QueuedConnection);
    connect(&FRefreshTimer, &QTimer::timeout, this, &TStatusBar::Refresh);
    FRefreshTimer.start(RefreshMs);
    // Fills the labels at once rather than leaving them empty until the first timeout.
    Refresh();
}

void TStatusBar::Refresh() {
    // One snapshot, so that all fields show the same moment.
    const TStatus Now = FEmulator.Status();
    // A port of 0 means the server does not listen.
    StatusServer->setText(Now.ListeningPort != 0
                              ? QStringLiteral("Listening on port %1").arg(Now.ListeningPort)
                              : QStringLiteral("Server stopped"));
    StatusCommandClient->setText(QStringLiteral("Command client: ") +
                                 TextOr(Now.CommandClient, "none"));
    StatusDataConnection->setText(QStringLiteral("Data connection: ") +
                                  TextOr(Now.DataConnection, "closed"));
    StatusAutoSend->setText(Now.AutoSendActive ? QStringLiteral("Auto send: running")
                                               : QStringLiteral("Auto send: stopped"));
    StatusSamples->setText(QStringLiteral("Samples sent: %1").arg(Now.SamplesSent));
    StatusPackets->setText(QStringLiteral("Packets sent: %1").arg(Now.PacketsSent));
    // Field width 0 and one digit after the point: 1234.56 shows as 1234.6.
    StatusRate->setText(QStringLiteral("Rate: %1 samples/s").arg(Now.Rate, 0, 'f', 1));
    StatusFaults->setText(
        QStringLiteral("Faults: %1 active, %2 fired").arg(Now.FaultsActive).arg(Now.FaultsFired));
}
