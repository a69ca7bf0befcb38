/*
 * Wraps blocking IPv4 TCP system calls so that each failing call shown here throws ESocketFailed
 * with the call's name and the errno text. A server calls ListenAny, then LocalPort to learn a
 * port the system picked, then AcceptOne. A client calls ConnectLoopback and may call SetNoDelay.
 * SendAll and ReceiveSome retry when a signal interrupts them, and TLineReader builds lines on top
 * of ReceiveSome. Any bytes received past a line stay in the reader for its next ReadLine.
 */
#include "bench/BenchSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

[[noreturn]] void Fail(const std::string& What) {
    // errno is read here, so nothing that can change it may run between the failing call and Fail.
    throw ESocketFailed(What + ": " + std::strerror(errno));
}

} // namespace

TBenchSocket ListenAny(std::uint16_t Port) {
    TBenchSocket Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (Socket.Get() < 0) {
        Fail("socket");
    }
    const int On = 1;
    ::setsockopt(Socket.Get(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_ANY);
    Address.sin_port = htons(Port);
    if (::bind(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) < 0) {
        Fail("bind");
    }
    if (::listen(Socket.Get(), 8) < 0) {
        Fail("listen");
    }
    return Socket;
}

std::uint16_t LocalPort(const TBenchSocket& Socket) {
    sockaddr_in Address{};
    socklen_t Length = sizeof Address;
    if (::getsockname(Socket.Get(), reinterpret_cast<sockaddr*>(&Address), &Length) < 0) {
        Fail("getsockname");
    }
    return ntohs(Address.sin_port);
}

TBenchSocket AcceptOne(const TBenchSocket& Listener) {
    while (true) {
        // SOCK_CLOEXEC sets close-on-exec on the new descriptor in the same call; the peer's
        // address is not wanted, so both address arguments are null.
        const int Fd = ::accept4(Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd >= 0) {
            return TBenchSocket(Fd);
        }
        // An interrupting signal only retries the accept; any other error throws.
        if (errno != EINTR) {
            Fail("accept");
        }
    }
}

TBenchSocket ConnectLoopback(std::uint16_t Port) {
    TBenchSocket Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (Socket.Get() < 0) {
        Fail("socket");
    }
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(Port);
    if (::connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) < 0) {
        Fail("connect to port " + std::to_string(Port));
    }
    return Socket;
}

void SetNoDelay(const TBenchSocket& Socket) {
    const int On = 1;
    if (::setsockopt(Socket.Get(), IPPROTO_TCP, TCP_NODELAY, &On, sizeof On) < 0) {
        Fail("TCP_NODELAY");
    }
}

void SendAll(const TBenchSocket& Socket, const void* Bytes, std::size_t Count) {
    const auto* Next = static_cast<const char*>(Bytes);
    while (Count > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE, which throws, instead of
        // raising SIGPIPE and ending the process.
        const ssize_t Sent = ::send(Socket.Get(), Next, Count, MSG_NOSIGNAL);
        if (Sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("send");
        }
        // send may take fewer bytes than asked: with Count 10000 and 6000 sent, the next call
        // sends the last 4000.
        Next += Sent;
        Count -= static_cast<std::size_t>(Sent);
    }
}

std::size_t ReceiveSome(const TBenchSocket& Socket, void* Buffer, std::size_t Count) {
    while (true) {
        const ssize_t Got = ::recv(Socket.Get(), Buffer, Count, 0);
        // A return of 0 means the peer closed; it is handed back for the caller to judge.
        if (Got >= 0) {
            return static_cast<std::size_t>(Got);
        }
        if (errno != EINTR) {
            Fail("recv");
        }
    }
}

std::string TLineReader::ReadLine() {
    while (true) {
        // The search starts at FSearched, the part of FInput already known to hold no LF, so each
        // byte is scanned once even when a line arrives in many chunks.
        const std::size_t Lf = FInput.find('\n', FSearched);
        if (Lf != std::string::npos) {
            // With FInput "ab\r\ncd", Lf is 3 and Length is 2, so the line is "ab" and "cd" stays
            // for the next call.
            const std::size_t Length = (Lf > 0 && FInput[Lf - 1] == '\r') ? Lf - 1 : Lf;
            std::string Line = FInput.substr(0, Length);
            FInput.erase(0, Lf + 1);
            FSearched = 0;
            return Line;
        }
        FSearched = FInput.size();
        char Chunk[4096];
        const std::size_t Got = ReceiveSome(FSocket, Chunk, sizeof Chunk);
        // The end of the stream throws, and any partial line in FInput is dropped with the reader.
        if (Got == 0) {
            throw ESocketFailed("the connection ended before a whole line");
        }
        FInput.append(Chunk, Got);
    }
}

std::uint64_t ParseCount(std::string_view Name, std::string_view Text) {
    std::uint64_t Value = 0;
    const char* End = Text.data() + Text.size();
    const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
    // Stop != End rejects trailing text such as "12x"; from_chars rejects a sign on an unsigned
    // value and fails on values above 2^64-1.
    if (Text.empty() || Error != std::errc() || Stop != End) {
        throw std::invalid_argument(std::string(Name) + " takes a whole number, not '" +
                                    std::string(Text) + "'");
    }
    return Value;
}
