#pragma once

#include <QStatusBar>
#include <QTimer>

class QLabel;
class TEmulator;

// The operator's summary of what the emulator is doing: the command port, the data connection,
// whether automatic sending runs, the samples sent and the rate achieved over the last second.
// Refreshed once a second on the main thread, and at once when the engine's state changes.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(TEmulator& Emulator, QWidget* Parent = nullptr);

    // Shows the server, the data connection and automatic sending as they are now.
    void RefreshState();

private:
    void RefreshCounters();

    TEmulator& FEmulator;
    QLabel* FServer;
    QLabel* FData;
    QLabel* FSending;
    QLabel* FSamples;
    QLabel* FRate;
    QTimer FRefreshTimer;
};
