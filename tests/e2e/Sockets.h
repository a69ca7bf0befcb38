#pragma once

#include "Deadline.h"
#include "common/FileDescriptor.h"
#include "common/Socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// Runs Call, calls of the common socket module, and reports a failed system call as
// std::system_error ("connect: Connection refused"), as the tests expect of their helpers.
template <typename TCall>
auto SystemCall(TCall&& Call) -> decltype(Call()) {
    try {
        return Call();
    } catch (const ESocketError& E) {
        throw std::system_error(E.Error(), std::generic_category(), E.Operation());
    }
}

// Waits until Fd is ready for Events; false when the deadline passes first.
bool PollFor(int Fd, short Events, const TDeadline& Deadline);

// What arrives on Socket, a non-blocking one, into Into: some bytes or the peer's close (a reset
// counts as a close, unless Reset says it is an error). Nothing when Deadline passes first.
std::optional<TReceived> ReceiveBefore(const TFileDescriptor& Socket, std::span<std::uint8_t> Into,
                                       const TDeadline& Deadline, TPeerReset Reset = prIsClose);

// A TCP connection seen as bytes, for tests that assert on the exact bytes a peer sends.
// Every read is bounded: an expired bound throws EWaitExpired with what was received so far.
// A reset by the peer counts as a close, as it is what a peer that closes with unread input
// produces.
class TTcpStream {
public:
    // Connects to 127.0.0.1:Port. A refused connection throws std::system_error.
    static TTcpStream Connect(std::uint16_t Port, std::chrono::milliseconds Timeout = DefaultWait);

    void Send(std::string_view Bytes, std::chrono::milliseconds Timeout = DefaultWait);
    // Ends the sending direction only; what the peer still sends can be read.
    void ShutdownSending();
    void Close();

    // One line ended by CR LF, returned without them. A close before the CR LF throws.
    std::string ReadLine(std::chrono::milliseconds Timeout = DefaultWait);
    // Exactly Count bytes. A close before that throws.
    std::string ReadBytes(std::size_t Count, std::chrono::milliseconds Timeout = DefaultWait);
    // Everything that arrives until the peer closes.
    std::string ReadToClose(std::chrono::milliseconds Timeout = DefaultWait);
    // True once at least one byte has arrived, false when the peer closed without one.
    bool AwaitBytes(std::chrono::milliseconds Timeout = DefaultWait);
    // Whatever has arrived, at least one byte; empty once the peer has closed.
    std::string ReadSome(std::chrono::milliseconds Timeout = DefaultWait);
    // Whether the peer's close, once seen, was a reset (RST) rather than an orderly end (FIN).
    bool PeerReset() const { return FPeerReset; }

private:
    friend class TTcpListener;
    explicit TTcpStream(TFileDescriptor Socket) : FSocket(std::move(Socket)) {}

    // Waits for one arrival and appends it to FBuffer; notes a close in FPeerClosed.
    void Receive(const TDeadline& Deadline, std::string_view Awaited);

    TFileDescriptor FSocket;
    std::string FBuffer; // received and not yet handed out
    bool FPeerClosed = false;
    bool FPeerReset = false; // the close was a reset
};

// A listening TCP socket on every local IPv4 address, on a port the system picks. ReceiveBuffer
// (bytes, 0: the kernel's choice) fixes the receive buffer of every accepted connection, which
// bounds what a peer can have sent ahead of what the test has read.
class TTcpListener {
public:
    explicit TTcpListener(int ReceiveBuffer = 0);

    std::uint16_t Port() const { return FPort; }
    // The next connection made to the port, once it arrives.
    TTcpStream Accept(std::chrono::milliseconds Timeout = DefaultWait);
    TFileDescriptor AcceptSocket(std::chrono::milliseconds Timeout = DefaultWait);

private:
    TFileDescriptor FSocket;
    std::uint16_t FPort = 0;
};
