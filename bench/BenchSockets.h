#pragma once

#include "common/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Plain blocking IPv4 sockets for the bench programs: they measure what the kernel's loopback
// gives a straightforward program, so nothing here is clever.

class ESocketFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A socket, closed when it goes out of scope.
using TBenchSocket = TFileDescriptor;

// Listens on every local IPv4 address; Port 0 lets the system pick a free one.
TBenchSocket ListenAny(std::uint16_t Port);
std::uint16_t LocalPort(const TBenchSocket& Socket);
TBenchSocket AcceptOne(const TBenchSocket& Listener);
// Connects to 127.0.0.1 on Port.
TBenchSocket ConnectLoopback(std::uint16_t Port);
// Every write leaves at once instead of waiting for more bytes (Nagle off).
void SetNoDelay(const TBenchSocket& Socket);

void SendAll(const TBenchSocket& Socket, const void* Bytes, std::size_t Count);
// Reads into Buffer; returns the bytes read, 0 at the end of the stream.
std::size_t ReceiveSome(const TBenchSocket& Socket, void* Buffer, std::size_t Count);

// Reads lines ended by LF from one socket; the CR before the LF is dropped.
class TLineReader {
public:
    explicit TLineReader(const TBenchSocket& Socket) : FSocket(Socket) {}
    // The next line; throws ESocketFailed when the stream ends first.
    std::string ReadLine();

private:
    const TBenchSocket& FSocket;
    std::string FInput;
    std::size_t FSearched = 0;
};

// A whole number from a command-line argument, or std::invalid_argument naming the argument.
std::uint64_t ParseCount(std::string_view Name, std::string_view Text);
