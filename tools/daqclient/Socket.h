#pragma once

#include "common/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

using TClock = std::chrono::steady_clock;

// A failed socket operation, or a wait on one whose bound expired; the message says which.
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Milliseconds left until Deadline as poll() takes them, rounded up; 0 once it has passed.
int MillisecondsUntil(TClock::time_point Deadline);

// A non-blocking TCP socket, closed when it goes out of scope. Non-blocking, so that every wait
// is a poll() with a bound chosen by the caller.
using TSocket = TFileDescriptor;

// Connects to Host (an IPv4 address or a name) on Port, waiting until Deadline.
TSocket ConnectTo(const std::string& Host, std::uint16_t Port, TClock::time_point Deadline);

// Listens on every local IPv4 address; Port 0 lets the system pick a free one.
TSocket ListenOn(std::uint16_t Port);
std::uint16_t LocalPort(const TSocket& Socket);
// A connection waiting on Listener, or a socket that is not open when none is waiting.
TSocket AcceptFrom(const TSocket& Listener);

// Writes all of Bytes, waiting for room until Deadline.
void SendAll(const TSocket& Socket, std::string_view Bytes, TClock::time_point Deadline);

// Reads what has arrived into Buffer without waiting.
struct TReceived {
    std::size_t Count = 0; // bytes read
    bool Closed = false;   // the peer closed (or reset) the connection
};
TReceived ReceiveSome(const TSocket& Socket, std::span<std::uint8_t> Buffer);
