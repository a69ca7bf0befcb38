#pragma once

#include "common/FileDescriptor.h"

#include <QString>
#include <chrono>

// Small POSIX helpers for the blocking socket work of the worker threads. QTcpSocket is not used
// there because its waits cannot be woken from another thread: stopping the server must end a
// worker that waits for a line, sleeps a response wait time or writes to a client that does not
// read, and a socket object of Qt may only be used by the thread that created it.

// A flag that wakes every thread waiting in WaitFor once it is raised; it stays raised.
class TWakeup {
public:
    TWakeup();
    void Raise();
    bool IsRaised() const;
    int Fd() const { return FFd.Get(); }

private:
    TFileDescriptor FFd; // an eventfd
};

enum TWaitResult { wrReady, wrTimeout, wrWoken };

// Waits until Fd is ready for Events (POLLIN/POLLOUT), the wake-up is raised, or the timeout
// passes (negative: no timeout). Throws ENetworkError when poll itself fails.
TWaitResult WaitFor(int Fd, short Events, const TWakeup* Wakeup, std::chrono::milliseconds Timeout);

void SetNonBlocking(int Fd);
void SetNoDelay(int Fd);

// The numeric IPv4 address of the socket's peer, or an empty text.
QString PeerAddress(int Fd);

// The text of errno's value, as the transport reports it.
QString SystemErrorText(int Error);
