/*
 * Socket helpers for the end-to-end tests, built on the non-blocking sockets of the common socket
 * module, so that every wait is bounded. Each wait goes through PollFor with an absolute deadline,
 * and ReceiveBefore and AcceptSocket both try the operation first and poll only when nothing is
 * ready yet. TTcpStream keeps what has arrived in FBuffer, and each read method calls Receive
 * until its condition holds in the buffer or the peer has closed. A reset is turned into a close
 * by Receive and noted in FPeerReset. An expired deadline throws EWaitExpired with the bytes
 * received so far, and a failed system call surfaces as std::system_error through SystemCall.
 */
#include "Sockets.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace {

// Builds the expiry message. For a 2000 ms deadline awaiting "a line ended by CR LF" after "+OK"
// arrived, it gives: waited 2000 ms for a line ended by CR LF; received so far: "+OK".
// PrintToString quotes and escapes the received text, so control bytes stay visible.
std::string Expired(const TDeadline& Deadline, std::string_view Awaited,
                    const std::string& Received) {
    return "waited " + std::to_string(Deadline.Timeout().count()) + " ms for " +
           std::string(Awaited) + "; received so far: " + ::testing::PrintToString(Received);
}

} // namespace

// The deadline is absolute (At()), so the polls repeated in a loop share one bound instead of each
// starting a new one; any result other than wrReady counts as the deadline having passed.
bool PollFor(int Fd, short Events, const TDeadline& Deadline) {
    return SystemCall([&] { return WaitFor(Fd, Events, Deadline.At()); }) == wrReady;
}

// A receive is tried before any poll, so bytes already queued return at once. A result with no
// bytes and no close means nothing is ready yet, and only then does it poll; the loop then tries
// again until data, a close or the deadline.
std::optional<TReceived> ReceiveBefore(const TFileDescriptor& Socket, std::span<std::uint8_t> Into,
                                       const TDeadline& Deadline, TPeerReset Reset) {
    for (;;) {
        const TReceived Got = SystemCall([&] { return ReceiveSome(Socket, Into, Reset); });
        if (Got.Count > 0 || Got.Closed) {
            return Got;
        }
        if (!PollFor(Socket.Get(), POLLIN, Deadline)) {
            return std::nullopt;
        }
    }
}

TTcpStream TTcpStream::Connect(std::uint16_t Port, std::chrono::milliseconds Timeout) {
    // One deadline bounds the whole connect, from socket creation to the handshake.
    const TDeadline Deadline(Timeout);
    return SystemCall([&] {
        // Non-blocking, so that every operation waits in poll() with a bound.
        TFileDescriptor Socket = NewTcpSocket(ifIpv4, bmNonBlocking);
        // False means the deadline passed first; a refused connection throws instead, from inside
        // SystemCall, as std::system_error.
        if (!::Connect(Socket, TSocketAddress::LoopbackIpv4(Port), Deadline.At())) {
            throw EWaitExpired(
                Expired(Deadline, "the connection to port " + std::to_string(Port), ""));
        }
        // Small test writes must leave at once, as the test wrote them.
        SetNoDelay(Socket);
        return TTcpStream(std::move(Socket));
    });
}

void TTcpStream::Send(std::string_view Bytes, std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    // SendAll fails when the deadline passes before every byte has left; the message shows
    // FBuffer, the bytes received and not yet read, not the bytes being sent.
    if (!SystemCall([&] { return SendAll(FSocket, Bytes, Deadline.At()); })) {
        throw EWaitExpired(Expired(Deadline, "room to send", FBuffer));
    }
}

void TTcpStream::ShutdownSending() {
    // errno is read right after the failing call, before anything else can change it.
    if (::shutdown(FSocket.Get(), SHUT_WR) != 0) {
        throw std::system_error(errno, std::generic_category(), "shutdown");
    }
}

void TTcpStream::Close() {
    FSocket.Reset();
}

void TTcpStream::Receive(const TDeadline& Deadline, std::string_view Awaited) {
    // One Receive appends at most 64 KiB; every caller loops until its own condition is met.
    std::uint8_t Chunk[65536];
    std::optional<TReceived> Got;
    try {
        // prIsError makes a reset surface here as ECONNRESET, so it can be told apart from an
        // orderly close and recorded.
        Got = ReceiveBefore(FSocket, Chunk, Deadline, prIsError);
    } catch (const std::system_error& E) {
        if (E.code().value() != ECONNRESET) {
            throw;
        }
        // A reset counts as a close for the read loops; FBuffer keeps what arrived before it.
        FPeerClosed = FPeerReset = true;
        return;
    }
    if (!Got) {
        throw EWaitExpired(Expired(Deadline, Awaited, FBuffer));
    }
    // Count is 0 when the arrival was only the close.
    FBuffer.append(reinterpret_cast<const char*>(Chunk), Got->Count);
    FPeerClosed = Got->Closed;
}

std::string TTcpStream::ReadLine(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    for (;;) {
        // Only CR LF ends a line; a lone LF stays inside the returned line.
        const std::size_t End = FBuffer.find("\r\n");
        if (End != std::string::npos) {
            std::string Line = FBuffer.substr(0, End);
            FBuffer.erase(0, End + 2);
            return Line;
        }
        // Checked after the buffer search, so a line that arrived complete before the close is
        // still handed out.
        if (FPeerClosed) {
            throw std::runtime_error("the peer closed before a CR LF; received: " +
                                     ::testing::PrintToString(FBuffer));
        }
        Receive(Deadline, "a line ended by CR LF");
    }
}

std::string TTcpStream::ReadBytes(std::size_t Count, std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    // Bytes beyond Count stay in FBuffer for the next read.
    while (FBuffer.size() < Count) {
        if (FPeerClosed) {
            throw std::runtime_error("the peer closed before " + std::to_string(Count) +
                                     " bytes; received: " + ::testing::PrintToString(FBuffer));
        }
        Receive(Deadline, std::to_string(Count) + " bytes");
    }
    std::string Bytes = FBuffer.substr(0, Count);
    FBuffer.erase(0, Count);
    return Bytes;
}

std::string TTcpStream::ReadToClose(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    while (!FPeerClosed) {
        Receive(Deadline, "the peer to close");
    }
    // Returns the bytes left over from earlier reads as well, and leaves the buffer empty.
    return std::exchange(FBuffer, {});
}

bool TTcpStream::AwaitBytes(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    // Consumes nothing: the bytes stay buffered for the read that follows.
    while (FBuffer.empty() && !FPeerClosed) {
        Receive(Deadline, "a first byte or the close");
    }
    return !FBuffer.empty();
}

std::string TTcpStream::ReadSome(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    // Returns an empty string only when the peer closed with nothing buffered.
    while (FBuffer.empty() && !FPeerClosed) {
        Receive(Deadline, "some bytes or the close");
    }
    return std::exchange(FBuffer, {});
}

TTcpListener::TTcpListener(int ReceiveBuffer) {
    SystemCall([&] {
        FSocket = NewTcpSocket(ifIpv4, bmNonBlocking);
        // Set before listen(), so that every accepted connection has it from its first byte on.
        if (ReceiveBuffer > 0) {
            SetReceiveBuffer(FSocket, ReceiveBuffer);
        }
        // Port 0 lets the system pick a free port; LocalPort then reads which one it chose.
        Listen(FSocket, TSocketAddress::AnyIpv4(0), SOMAXCONN, arNone);
        FPort = LocalPort(FSocket);
    });
}

TTcpStream TTcpListener::Accept(std::chrono::milliseconds Timeout) {
    return TTcpStream(AcceptSocket(Timeout));
}

TFileDescriptor TTcpListener::AcceptSocket(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    for (;;) {
        // The accepted socket is non-blocking as well, as the bounded reads of TTcpStream need; a
        // descriptor that is not open means no connection was pending yet.
        TFileDescriptor Socket = SystemCall([&] { return ::Accept(FSocket, bmNonBlocking); });
        if (Socket.IsOpen()) {
            return Socket;
        }
        // Polls only after a failed try, so a connection already waiting is returned without a
        // poll.
        if (!PollFor(FSocket.Get(), POLLIN, Deadline)) {
            throw EWaitExpired(
                Expired(Deadline, "a connection to port " + std::to_string(FPort), ""));
        }
    }
}
