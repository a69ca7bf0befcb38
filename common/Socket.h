#pragma once

#include "common/FileDescriptor.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// POSIX TCP sockets, for the emulator's worker threads, daqclient, the tests, the benchmarks and
// the fuzzers. TFileDescriptor owns every socket. The calls work on blocking and non-blocking
// sockets alike: on a blocking one the kernel waits, on a non-blocking one every wait is a poll()
// with a bound chosen by the caller. A signal that interrupts a call never fails it.

using TClock = std::chrono::steady_clock;

// A failed socket operation. A failed system call carries the operation's name and errno, and its
// message reads "connect: Connection refused"; any other failure carries only its message.
class ESocketError : public std::runtime_error {
public:
    explicit ESocketError(const std::string& Message) : std::runtime_error(Message) {}
    ESocketError(const std::string& Operation, int Error);

    // The failed operation as named in the message; empty when no system call failed.
    const std::string& Operation() const { return FOperation; }
    // The errno value of the failure; 0 when no system call failed.
    int Error() const { return FError; }

private:
    std::string FOperation;
    int FError = 0;
};

// The English description of errno's value, independent of the locale and safe from any thread.
std::string SystemErrorText(int Error);

// Milliseconds left until Deadline as poll() takes them, rounded up; 0 once it has passed.
int MillisecondsUntil(TClock::time_point Deadline);

// A flag that wakes every thread waiting in WaitFor once it is raised; it stays raised.
class TWakeup {
public:
    TWakeup();
    void Raise();
    // Without a system call: a worker asks this for every line it reads.
    bool IsRaised() const { return FRaised.load(std::memory_order_acquire); }
    int Fd() const { return FFd.Get(); }

private:
    TFileDescriptor FFd; // an eventfd, for the waits
    std::atomic<bool> FRaised{false};
};

enum TWaitResult { wrReady, wrTimeout, wrWoken };

// Waits until Fd is ready for Events (POLLIN, POLLOUT), Wakeup (if any) is raised, or Deadline
// (none: no bound) passes. A raised wake-up wins over a ready Fd.
TWaitResult WaitFor(int Fd, short Events, std::optional<TClock::time_point> Deadline,
                    const TWakeup* Wakeup = nullptr);

enum TIpFamily { ifIpv4, ifIpv6 };

// An IP address and a port, to connect to or to listen on.
struct TSocketAddress {
    TIpFamily Family = ifIpv4;
    std::array<std::uint8_t, 16> Address{}; // network byte order; IPv4 takes the first four bytes
    std::uint16_t Port = 0;

    // 0.0.0.0 (every local IPv4 address), 127.0.0.1 and ::1.
    static TSocketAddress AnyIpv4(std::uint16_t Port);
    static TSocketAddress LoopbackIpv4(std::uint16_t Port);
    static TSocketAddress LoopbackIpv6(std::uint16_t Port);
    // A numeric IPv4 address such as "192.168.1.5"; nothing for any other text.
    static std::optional<TSocketAddress> ParseIpv4(const std::string& Text, std::uint16_t Port);
    // Host, a name or a numeric IPv4 address, as the resolver finds it. Throws ESocketError
    // "cannot resolve <Host>: <why>".
    static TSocketAddress ResolveIpv4(const std::string& Host, std::uint16_t Port);
};

enum TBlockingMode { bmBlocking, bmNonBlocking };

TFileDescriptor NewTcpSocket(TIpFamily Family, TBlockingMode Mode);

// Connects Socket to Address. A non-blocking socket waits until Deadline (none: no bound); false
// when it passes first. A refused or failed connection throws ESocketError named What.
bool Connect(const TFileDescriptor& Socket, const TSocketAddress& Address,
             std::optional<TClock::time_point> Deadline = std::nullopt,
             const std::string& What = "connect");

enum TAddressReuse { arNone, arReuseAddress };

// Binds Socket to Address (port 0: a free one the system picks) and listens, with at most Backlog
// connections waiting. arReuseAddress sets SO_REUSEADDR first, so that connections of an earlier
// listener that linger do not keep the port. A failed bind throws ESocketError named What.
void Listen(const TFileDescriptor& Socket, const TSocketAddress& Address, int Backlog,
            TAddressReuse Reuse, const std::string& What = "bind");
// The next connection waiting on Listener, as a socket that blocks or not as Mode says. A
// non-blocking listener gives a socket that is not open when none is waiting.
TFileDescriptor Accept(const TFileDescriptor& Listener, TBlockingMode Mode);

std::uint16_t LocalPort(const TFileDescriptor& Socket);
// The numeric IPv4 address of the socket's peer, or an empty text.
std::string PeerAddress(const TFileDescriptor& Socket);
// The port of the socket's peer, or 0.
std::uint16_t PeerPort(const TFileDescriptor& Socket);

void SetNonBlocking(const TFileDescriptor& Socket);
// Every write leaves at once instead of waiting for more bytes (Nagle off).
void SetNoDelay(const TFileDescriptor& Socket);
// Makes the socket's close a reset (RST, SO_LINGER 0) instead of an orderly end (FIN); what is
// still unsent is discarded. Best effort: a socket that refuses keeps the orderly close.
void SetResetOnClose(const TFileDescriptor& Socket) noexcept;
// Fixes the receive buffer (SO_RCVBUF), in bytes.
void SetReceiveBuffer(const TFileDescriptor& Socket, int Bytes);

// One send() of Bytes: the number of bytes the socket took, 0 when a non-blocking one takes none
// without waiting.
std::size_t SendSome(const TFileDescriptor& Socket, std::string_view Bytes);
// Writes all of Pieces, one after the other, waiting for room until Deadline (none: no bound)
// passes or Wakeup (if any) is raised: false then. One piece goes out with send(), several with
// sendmsg(), so that a line and its end leave together without being copied together first.
bool SendAll(const TFileDescriptor& Socket, std::initializer_list<std::string_view> Pieces,
             std::optional<TClock::time_point> Deadline = std::nullopt,
             const TWakeup* Wakeup = nullptr);
inline bool SendAll(const TFileDescriptor& Socket, std::string_view Bytes,
                    std::optional<TClock::time_point> Deadline = std::nullopt,
                    const TWakeup* Wakeup = nullptr) {
    return SendAll(Socket, {Bytes}, Deadline, Wakeup);
}

// What a reset by the peer means to a reader: the end of the stream, or a failure.
enum TPeerReset { prIsClose, prIsError };

struct TReceived {
    std::size_t Count = 0; // bytes read
    bool Closed = false;   // the peer closed the connection
};
// Reads into Buffer what has arrived; a blocking socket waits for something first. Count 0 without
// Closed: a non-blocking socket holds nothing yet.
TReceived ReceiveSome(const TFileDescriptor& Socket, std::span<std::uint8_t> Buffer,
                      TPeerReset Reset);

// Without waiting and without taking a byte: true when the peer has closed or reset the connection
// and nothing it sent before is left to read.
bool PeerHasClosed(const TFileDescriptor& Socket);

// A client's connection to Host (a name or a numeric IPv4 address) on Port: non-blocking, Nagle
// off, made before Deadline. Its failures name the target: "cannot connect to <Host>:<Port>: ...".
TFileDescriptor ConnectTo(const std::string& Host, std::uint16_t Port, TClock::time_point Deadline);
// A non-blocking listener on every local IPv4 address (Port 0: a free one), with SO_REUSEADDR.
// A failed bind reads "cannot listen on port <Port>: ...".
TFileDescriptor ListenOn(std::uint16_t Port);
