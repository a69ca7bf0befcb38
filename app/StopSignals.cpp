/*
 * Turns SIGINT and SIGTERM into a Qt signal through a pipe. The handler only writes a byte, and a
 * notifier on the read end calls Drain on the main thread. The write end lives in a file-wide
 * variable, so only one instance works at a time.
 */
#include "app/StopSignals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe through which the signal handler wakes the event loop.
int SignalPipeWrite = -1;

void OnSignal(int) {
    const char Byte = 1;
    [[maybe_unused]] const ssize_t Written = ::write(SignalPipeWrite, &Byte, 1);
}

} // namespace

TStopSignals::TStopSignals(QObject* Parent) : QObject(Parent) {
    int Pipe[2];
    // Non-blocking, so the handler never waits on a full pipe and Drain's loop ends when the pipe
    // is empty.
    if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the signals keep their usual actions
    SignalPipeWrite = Pipe[1];
    struct sigaction Action {};
    Action.sa_handler = OnSignal;
    ::sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &Action, nullptr);
    ::sigaction(SIGTERM, &Action, nullptr);
    FNotifier = std::make_unique<QSocketNotifier>(Pipe[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TStopSignals::Drain);
}

TStopSignals::~TStopSignals() {
    // Without a notifier no handler was set. Otherwise the default actions come back before the
    // pipe closes, so no handler writes to a closed descriptor.
    if (!FNotifier)
        return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    const int Read = static_cast<int>(FNotifier->socket());
    FNotifier.reset();
    ::close(Read);
    ::close(SignalPipeWrite);
    SignalPipeWrite = -1;
}

void TStopSignals::Drain() {
    char Bytes[16];
    while (::read(static_cast<int>(FNotifier->socket()), Bytes, sizeof Bytes) > 0) {
    }
    emit Received();
}
