#pragma once

#include <QStatusBar>
#include <QTimer>

class QLabel;
class TEmulator;

// The operator's summary of what the emulator is doing, from the emulator's status (the one the
// console and the control API report): the server, the command client, the data connection,
// automatic sending, the samples and packets sent, the rate achieved over the last second and the
// faults. Refreshed a few times a second on the main thread, and at once when the engine's state
// changes (a client connects or leaves, the data connection opens or closes).
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(TEmulator& Emulator, QWidget* Parent = nullptr);

    // Shows the status as it is now.
    void Refresh();

    // The fields; each one's objectName is its member name.
    QLabel* StatusServer = nullptr;
    QLabel* StatusCommandClient = nullptr;
    QLabel* StatusDataConnection = nullptr;
    QLabel* StatusAutoSend = nullptr;
    QLabel* StatusSamples = nullptr;
    QLabel* StatusPackets = nullptr;
    QLabel* StatusRate = nullptr;
    QLabel* StatusFaults = nullptr;

private:
    TEmulator& FEmulator;
    QTimer FRefreshTimer;
};
