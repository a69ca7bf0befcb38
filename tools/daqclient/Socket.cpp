/*
 * Wraps IPv4 TCP sockets so that each wait is a bounded poll. Sockets are created non-blocking:
 * connect waits for writability up to a deadline, send loops over partial writes and waits for
 * room, and accept and recv return at once with nothing when nothing is ready. Failures become
 * ESocketError carrying the failing call and the system's text, and EINTR is retried throughout.
 */
#include "tools/daqclient/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Takes the error code as a parameter so that callers can pass errno or the value read from
// SO_ERROR.
[[noreturn]] void ThrowSystemError(const std::string& What, int Error) {
    throw ESocketError(What + ": " + std::strerror(Error));
}

TSocket NewSocket() {
    // SOCK_NONBLOCK makes later calls return EAGAIN instead of blocking; SOCK_CLOEXEC keeps the
    // descriptor out of child processes.
    TSocket Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!Socket.IsOpen()) {
        ThrowSystemError("socket", errno);
    }
    return Socket;
}

// Waits until Socket is ready for Events; false when Deadline passes first.
bool WaitFor(const TSocket& Socket, short Events, TClock::time_point Deadline) {
    // Loops because poll can be interrupted by a signal, or can time out just before Deadline; the
    // clock is checked again before giving up.
    for (;;) {
        pollfd Entry{Socket.Get(), Events, 0};
        const int Ready = ::poll(&Entry, 1, MillisecondsUntil(Deadline));
        if (Ready > 0) {
            return true;
        }
        // A timeout that comes before Deadline polls again with the time that is left.
        if (Ready == 0 && TClock::now() >= Deadline) {
            return false;
        }
        // EINTR falls through to another poll.
        if (Ready < 0 && errno != EINTR) {
            ThrowSystemError("poll", errno);
        }
    }
}

in_addr ResolveIpv4(const std::string& Host) {
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    // Only AF_INET stream results are requested, so the first entry's ai_addr is a sockaddr_in.
    const int Error = ::getaddrinfo(Host.c_str(), nullptr, &Hints, &Found);
    if (Error != 0) {
        throw ESocketError("cannot resolve " + Host + ": " + ::gai_strerror(Error));
    }
    // Takes the first result only, and copies the address out before the list is freed.
    const in_addr Address = reinterpret_cast<const sockaddr_in*>(Found->ai_addr)->sin_addr;
    ::freeaddrinfo(Found);
    return Address;
}

} // namespace

int MillisecondsUntil(TClock::time_point Deadline) {
    // Rounding up keeps poll from waking before Deadline: 1.2 ms left gives 2.
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now());
    // Capped at 2^30 ms to fit poll's int timeout; a deadline that has passed gives 0, so poll
    // only checks readiness.
    return Left.count() > 0 ? static_cast<int>(std::min<std::int64_t>(Left.count(), 1 << 30)) : 0;
}

TSocket ConnectTo(const std::string& Host, std::uint16_t Port, TClock::time_point Deadline) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr = ResolveIpv4(Host);
    Address.sin_port = htons(Port);
    TSocket Socket = NewSocket();
    const std::string Target = Host + ":" + std::to_string(Port);
    // A non-blocking connect normally fails with EINPROGRESS; its outcome is then learned by
    // waiting for writability and reading SO_ERROR.
    if (::connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
        if (errno != EINPROGRESS) {
            ThrowSystemError("cannot connect to " + Target, errno);
        }
        if (!WaitFor(Socket, POLLOUT, Deadline)) {
            throw ESocketError("cannot connect to " + Target + ": no answer in time");
        }
        int Error = 0;
        socklen_t Length = sizeof Error;
        ::getsockopt(Socket.Get(), SOL_SOCKET, SO_ERROR, &Error, &Length);
        // SO_ERROR holds the connect's result, for example ECONNREFUSED when nothing listens on
        // the port.
        if (Error != 0) {
            ThrowSystemError("cannot connect to " + Target, Error);
        }
    }
    // Command lines are small and each waits for its reply: holding them back only delays.
    const int On = 1;
    ::setsockopt(Socket.Get(), IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    return Socket;
}

TSocket ListenOn(std::uint16_t Port) {
    TSocket Socket = NewSocket();
    const int On = 1;
    ::setsockopt(Socket.Get(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_ANY);
    Address.sin_port = htons(Port);
    if (::bind(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
        ThrowSystemError("cannot listen on port " + std::to_string(Port), errno);
    }
    if (::listen(Socket.Get(), SOMAXCONN) != 0) {
        ThrowSystemError("listen", errno);
    }
    return Socket;
}

std::uint16_t LocalPort(const TSocket& Socket) {
    sockaddr_in Bound{};
    socklen_t Length = sizeof Bound;
    if (::getsockname(Socket.Get(), reinterpret_cast<sockaddr*>(&Bound), &Length) != 0) {
        ThrowSystemError("getsockname", errno);
    }
    // Gives the port that the system chose after ListenOn(0).
    return ntohs(Bound.sin_port);
}

TSocket AcceptFrom(const TSocket& Listener) {
    for (;;) {
        TSocket Socket(::accept4(Listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // On EAGAIN the returned socket is not open, which tells the caller that no connection was
        // waiting.
        if (Socket.IsOpen() || errno == EAGAIN || errno == EWOULDBLOCK) {
            return Socket;
        }
        // A connection that was reset while it waited is simply gone.
        if (errno != EINTR && errno != ECONNABORTED) {
            ThrowSystemError("accept", errno);
        }
    }
}

void SendAll(const TSocket& Socket, std::string_view Bytes, TClock::time_point Deadline) {
    while (!Bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t Sent = ::send(Socket.Get(), Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
        if (Sent >= 0) {
            // A partial send drops only what went out: of 100 bytes with 60 sent, 40 remain for
            // the next pass.
            Bytes.remove_prefix(static_cast<std::size_t>(Sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(Socket, POLLOUT, Deadline)) {
                throw ESocketError("the server takes no more bytes");
            }
        } else if (errno != EINTR) {
            ThrowSystemError("send", errno);
        }
    }
}

TReceived ReceiveSome(const TSocket& Socket, std::span<std::uint8_t> Buffer) {
    for (;;) {
        const ssize_t Got = ::recv(Socket.Get(), Buffer.data(), Buffer.size(), 0);
        if (Got > 0) {
            return {static_cast<std::size_t>(Got), false};
        }
        // A reset is reported like an orderly close, so the caller ends the connection instead of
        // failing the run.
        if (Got == 0 || errno == ECONNRESET) {
            return {0, true};
        }
        // Nothing has arrived yet: Count 0 with Closed false.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {0, false};
        }
        if (errno != EINTR) {
            ThrowSystemError("recv", errno);
        }
    }
}
