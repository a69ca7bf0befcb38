#pragma once

#include "Deadline.h"
#include "Sockets.h"
#include "common/FileDescriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

// What the fault and load tests need beyond the support library: the emulator's resources as the
// kernel counts them, and the client's end of a data connection at the level of single bytes,
// with the ways a real client ends one.

// The child process of this test that runs daqemu. Throws when there is not exactly one.
pid_t EmulatorPid();

// The threads and the open file descriptors of a process: the threads' names and what each
// descriptor but a pipe refers to, without its inode ("socket", "anon_inode:[eventfd]", a path),
// both sorted.
struct TProcessResources {
    std::vector<std::string> Threads;
    std::vector<std::string> Descriptors;

    bool operator==(const TProcessResources&) const = default;
};
TProcessResources ResourcesOf(pid_t Pid);
std::string ToString(const TProcessResources& Resources);

// A number from /proc/sys, such as "net/ipv4/tcp_wmem" (Field 2: its third value).
std::int64_t KernelSetting(const std::string& Name, std::size_t Field = 0);

// How a churning client ends the command connection it has opened.
enum TClientDrop {
    cdClose,   // a plain close
    cdReset,   // a reset
    cdMidLine, // half a command line, then a close
};
// Opens a command connection to 127.0.0.1:Port and ends it as How says: at once, or once the
// greeting (or the close of a connection that is not served) has arrived. True when a greeting
// came.
bool OpenAndDrop(std::uint16_t Port, TClientDrop How, bool AfterGreeting);

// The client's end of one data connection.
class TDataSocket {
public:
    explicit TDataSocket(TFileDescriptor Socket) : FSocket(std::move(Socket)) {}

    // Up to Into.size() bytes, as soon as some have arrived; 0 once the emulator has closed.
    // Throws EWaitExpired when nothing arrives within Timeout.
    std::size_t ReadSome(std::span<std::uint8_t> Into,
                         std::chrono::milliseconds Timeout = DefaultWait);
    // Exactly Into.size() bytes; a close before that throws.
    void ReadExactly(std::span<std::uint8_t> Into, std::chrono::milliseconds Timeout = DefaultWait);
    // A reset: the connection ends at once, and what was not read is dropped.
    void Reset();
    // A close as a client that gives up makes it; with bytes still unread the kernel resets.
    void Close();
    // The end of the client's sending direction: the emulator sees the end of the stream and
    // closes, while the client goes on reading what was sent before.
    void ShutdownSending();

private:
    TFileDescriptor FSocket;
};
