#include "Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>

namespace {

[[noreturn]] void ThrowSystemError(const char* What) {
    throw std::system_error(errno, std::generic_category(), What);
}

TFileDescriptor NewSocket() {
    // Non-blocking, so that every operation waits in poll() with a bound.
    TFileDescriptor Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!Socket.IsOpen()) {
        ThrowSystemError("socket");
    }
    return Socket;
}

sockaddr_in Ipv4Address(in_addr_t Host, std::uint16_t Port) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(Host);
    Address.sin_port = htons(Port);
    return Address;
}

std::string Expired(const TDeadline& Deadline, std::string_view Awaited,
                    const std::string& Received) {
    return "waited " + std::to_string(Deadline.Timeout().count()) + " ms for " +
           std::string(Awaited) + "; received so far: " + ::testing::PrintToString(Received);
}

} // namespace

bool PollFor(int Fd, short Events, const TDeadline& Deadline) {
    for (;;) {
        pollfd Entry{Fd, Events, 0};
        const int Ready = ::poll(&Entry, 1, Deadline.RemainingMs());
        if (Ready > 0) {
            return true;
        }
        if (Ready == 0 && Deadline.Expired()) {
            return false;
        }
        if (Ready < 0 && errno != EINTR) {
            ThrowSystemError("poll");
        }
    }
}

TTcpStream TTcpStream::Connect(std::uint16_t Port, std::chrono::milliseconds Timeout) {
    TFileDescriptor Socket = NewSocket();
    const sockaddr_in Address = Ipv4Address(INADDR_LOOPBACK, Port);
    if (::connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
        if (errno != EINPROGRESS) {
            ThrowSystemError("connect");
        }
        const TDeadline Deadline(Timeout);
        if (!PollFor(Socket.Get(), POLLOUT, Deadline)) {
            throw EWaitExpired(
                Expired(Deadline, "the connection to port " + std::to_string(Port), ""));
        }
        int Error = 0;
        socklen_t Length = sizeof Error;
        ::getsockopt(Socket.Get(), SOL_SOCKET, SO_ERROR, &Error, &Length);
        if (Error != 0) {
            errno = Error;
            ThrowSystemError("connect");
        }
    }
    // Small test writes must leave at once, as the test wrote them.
    const int On = 1;
    ::setsockopt(Socket.Get(), IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    return TTcpStream(std::move(Socket));
}

void TTcpStream::Send(std::string_view Bytes, std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    while (!Bytes.empty()) {
        const ssize_t Sent = ::send(FSocket.Get(), Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (Sent >= 0) {
            Bytes.remove_prefix(static_cast<std::size_t>(Sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!PollFor(FSocket.Get(), POLLOUT, Deadline)) {
                throw EWaitExpired(Expired(Deadline, "room to send", FBuffer));
            }
        } else if (errno != EINTR) {
            ThrowSystemError("send");
        }
    }
}

void TTcpStream::ShutdownSending() {
    if (::shutdown(FSocket.Get(), SHUT_WR) != 0) {
        ThrowSystemError("shutdown");
    }
}

void TTcpStream::Close() {
    FSocket.Reset();
}

void TTcpStream::Receive(const TDeadline& Deadline, std::string_view Awaited) {
    for (;;) {
        char Chunk[65536];
        const ssize_t Received = ::recv(FSocket.Get(), Chunk, sizeof Chunk, 0);
        if (Received > 0) {
            FBuffer.append(Chunk, static_cast<std::size_t>(Received));
            return;
        }
        if (Received == 0 || errno == ECONNRESET) {
            FPeerClosed = true;
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!PollFor(FSocket.Get(), POLLIN, Deadline)) {
                throw EWaitExpired(Expired(Deadline, Awaited, FBuffer));
            }
        } else if (errno != EINTR) {
            ThrowSystemError("recv");
        }
    }
}

std::string TTcpStream::ReadLine(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    for (;;) {
        const std::size_t End = FBuffer.find("\r\n");
        if (End != std::string::npos) {
            std::string Line = FBuffer.substr(0, End);
            FBuffer.erase(0, End + 2);
            return Line;
        }
        if (FPeerClosed) {
            throw std::runtime_error("the peer closed before a CR LF; received: " +
                                     ::testing::PrintToString(FBuffer));
        }
        Receive(Deadline, "a line ended by CR LF");
    }
}

std::string TTcpStream::ReadBytes(std::size_t Count, std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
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
    return std::exchange(FBuffer, {});
}

bool TTcpStream::AwaitBytes(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    while (FBuffer.empty() && !FPeerClosed) {
        Receive(Deadline, "a first byte or the close");
    }
    return !FBuffer.empty();
}

std::string TTcpStream::ReadSome(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    while (FBuffer.empty() && !FPeerClosed) {
        Receive(Deadline, "some bytes or the close");
    }
    return std::exchange(FBuffer, {});
}

TTcpListener::TTcpListener(int ReceiveBuffer) : FSocket(NewSocket()) {
    // Set before listen(), so that every accepted connection has it from its first byte on.
    if (ReceiveBuffer > 0 && ::setsockopt(FSocket.Get(), SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer,
                                          sizeof ReceiveBuffer) != 0) {
        ThrowSystemError("setsockopt SO_RCVBUF");
    }
    const sockaddr_in Address = Ipv4Address(INADDR_ANY, 0);
    if (::bind(FSocket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
        ThrowSystemError("bind");
    }
    if (::listen(FSocket.Get(), SOMAXCONN) != 0) {
        ThrowSystemError("listen");
    }
    sockaddr_in Bound{};
    socklen_t Length = sizeof Bound;
    if (::getsockname(FSocket.Get(), reinterpret_cast<sockaddr*>(&Bound), &Length) != 0) {
        ThrowSystemError("getsockname");
    }
    FPort = ntohs(Bound.sin_port);
}

TTcpStream TTcpListener::Accept(std::chrono::milliseconds Timeout) {
    return TTcpStream(AcceptSocket(Timeout));
}

TFileDescriptor TTcpListener::AcceptSocket(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    for (;;) {
        TFileDescriptor Socket(
            ::accept4(FSocket.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (Socket.IsOpen()) {
            return Socket;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            ThrowSystemError("accept");
        }
        if (!PollFor(FSocket.Get(), POLLIN, Deadline)) {
            throw EWaitExpired(
                Expired(Deadline, "a connection to port " + std::to_string(FPort), ""));
        }
    }
}
