#pragma once

#include "common/Socket.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the bench programs share. Their sockets are plain blocking IPv4 ones from common/Socket.h:
// they measure what the kernel's loopback gives a straightforward program, so nothing is clever.

// A blocking listener on every local IPv4 address; Port 0 lets the system pick a free one.
TFileDescriptor ListenAny(std::uint16_t Port);
// A blocking connection to 127.0.0.1 on Port.
TFileDescriptor ConnectLoopback(std::uint16_t Port);

// Reads lines ended by LF from one socket; the CR before the LF is dropped.
class TLineReader {
public:
    explicit TLineReader(const TFileDescriptor& Socket) : FSocket(Socket) {}
    // The next line; throws ESocketError when the stream ends first.
    std::string ReadLine();

private:
    const TFileDescriptor& FSocket;
    std::string FInput;
    std::size_t FSearched = 0;
};

// A whole number from a command-line argument, or std::invalid_argument naming the argument.
std::uint64_t ParseCount(std::string_view Name, std::string_view Text);
