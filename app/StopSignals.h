#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// SIGINT and SIGTERM as a request to stop: while an object of this class lives, the signals no
// longer end the process at once but emit Received on the main thread, through a pipe that the
// signal handler writes to. The usual actions come back when it goes. One at a time.
class TStopSignals : public QObject {
    Q_OBJECT
public:
    explicit TStopSignals(QObject* Parent = nullptr);
    ~TStopSignals() override;

signals:
    void Received();

private:
    void Drain();

    std::unique_ptr<QSocketNotifier> FNotifier;
};
