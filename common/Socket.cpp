/*
 * Wraps the POSIX calls for TCP: building socket addresses, creating, connecting, listening on and
 * accepting sockets, and sending and receiving bytes, with failures thrown as ESocketError. Every
 * wait goes through WaitFor, which polls one descriptor and, optionally, the eventfd of a TWakeup,
 * so another thread can cut a SendAll wait short by raising it. Deadlines are absolute TClock time
 * points; MillisecondsUntil turns them into a poll timeout on each pass. New sockets are held in
 * TFileDescriptor, so a throw on any path closes them. ConnectTo and ListenOn combine these steps
 * for the usual IPv4 client and server.
 */
#include "common/Socket.h"

#include "common/Exceptions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A socket address as the system calls take and give it.
union TNativeAddress {
    sockaddr Any;
    sockaddr_in V4;
    sockaddr_in6 V6;
};

// The kernel checks the length against the family, so IPv6 passes the sockaddr_in6 size and every
// other family the sockaddr_in size.
socklen_t NativeLength(const TNativeAddress& Native) {
    return Native.Any.sa_family == AF_INET6 ? sizeof Native.V6 : sizeof Native.V4;
}

// Any family other than ifIpv6 is built as IPv4 from the first 4 bytes of Address; IPv6 takes 16.
// The zeroed union leaves flow info and scope id at 0. The port goes into network order, so 8080
// (0x1F90) is stored as the bytes 1F 90.
TNativeAddress NativeOf(const TSocketAddress& Address) {
    TNativeAddress Native{};
    if (Address.Family == ifIpv6) {
        Native.V6.sin6_family = AF_INET6;
        Native.V6.sin6_port = htons(Address.Port);
        std::memcpy(&Native.V6.sin6_addr, Address.Address.data(), sizeof Native.V6.sin6_addr);
    } else {
        Native.V4.sin_family = AF_INET;
        Native.V4.sin_port = htons(Address.Port);
        std::memcpy(&Native.V4.sin_addr, Address.Address.data(), sizeof Native.V4.sin_addr);
    }
    return Native;
}

// Only the port and the four address bytes, already in network order, are set; Family keeps its
// default.
TSocketAddress Ipv4Address(in_addr Address, std::uint16_t Port) {
    TSocketAddress Result;
    Result.Port = Port;
    std::memcpy(Result.Address.data(), &Address, sizeof Address);
    return Result;
}

void SetOption(const TFileDescriptor& Socket, int Level, int Name, int Value,
               const char* Operation) {
    // The value is passed as an int, the type TCP_NODELAY and SO_RCVBUF take; Operation names the
    // option in the error.
    if (::setsockopt(Socket.Get(), Level, Name, &Value, sizeof Value) != 0) {
        throw ESocketError(Operation, errno);
    }
}

// One send of Pieces: send() for a single piece, sendmsg() for several. Returns the bytes sent,
// 0 when a non-blocking socket takes none without waiting.
std::size_t SendOnce(int Fd, std::span<iovec> Pieces, bool Gather) {
    // EINTR repeats the call. EAGAIN or EWOULDBLOCK means the send buffer is full and gives 0, so
    // the caller can poll. MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of
    // raising SIGPIPE.
    for (;;) {
        ssize_t Sent = 0;
        if (Gather) {
            msghdr Message{};
            Message.msg_iov = Pieces.data();
            Message.msg_iovlen = Pieces.size();
            Sent = ::sendmsg(Fd, &Message, MSG_NOSIGNAL);
        } else {
            Sent = ::send(Fd, Pieces.front().iov_base, Pieces.front().iov_len, MSG_NOSIGNAL);
        }
        if (Sent >= 0) {
            return static_cast<std::size_t>(Sent);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            throw ESocketError("send", errno);
        }
    }
}

} // namespace

// The message reads "<Operation>: <description>", while the operation and the error number stay
// available on their own.
ESocketError::ESocketError(const std::string& Operation, int Error)
    : std::runtime_error(Operation + ": " + SystemErrorText(Error)), FOperation(Operation),
      FError(Error) {}

std::string SystemErrorText(int Error) {
    // strerror() would follow the locale, which the emulator's Qt sets from the environment.
    const char* Description = ::strerrordesc_np(Error);
    // strerrordesc_np gives null for an unknown number, which then reads "error <n>".
    return Description ? Description : "error " + std::to_string(Error);
}

int MillisecondsUntil(TClock::time_point Deadline) {
    // Rounding up keeps a deadline 0.2 ms away from becoming a 0 ms poll that returns at once and
    // spins; 1.3 ms left gives 2. A passed deadline gives 0, and the cap of 2^30 ms keeps a far
    // one within int.
    const auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now());
    return Left.count() > 0 ? static_cast<int>(std::min<std::int64_t>(Left.count(), 1 << 30)) : 0;
}

// Non-blocking, so that Raise's write to a counter at its maximum fails at once instead of
// blocking; close-on-exec keeps it out of child processes.
TWakeup::TWakeup() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!FFd.IsOpen()) {
        throw ESocketError("cannot create a wake-up", errno);
    }
}

void TWakeup::Raise() {
    FRaised.store(true, std::memory_order_release);
    const std::uint64_t One = 1;
    // The counter only has to become non-zero; a full counter is raised already.
    [[maybe_unused]] const ssize_t Written = ::write(FFd.Get(), &One, sizeof One);
}

TWaitResult WaitFor(int Fd, short Events, std::optional<TClock::time_point> Deadline,
                    const TWakeup* Wakeup) {
    // The second entry is the wakeup's eventfd; without a wakeup only the first entry is polled,
    // so its -1 is never looked at.
    pollfd Polled[2] = {{Fd, Events, 0}, {Wakeup ? Wakeup->Fd() : -1, POLLIN, 0}};
    for (;;) {
        // No deadline waits without limit (-1). The timeout is recomputed on each pass, so a retry
        // after EINTR waits only for the time left.
        const int Ready =
            ::poll(Polled, Wakeup ? 2 : 1, Deadline ? MillisecondsUntil(*Deadline) : -1);
        if (Ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ESocketError("poll", errno);
        }
        // A raised wakeup wins over a ready socket. Its counter is not read here, so it stays
        // raised and later waits also return wrWoken at once.
        if (Wakeup && Polled[1].revents != 0) {
            return wrWoken;
        }
        if (Ready > 0) {
            return wrReady;
        }
        // poll gave 0: the clock decides, since poll may return a little before the deadline;
        // otherwise poll again.
        if (Deadline && TClock::now() >= *Deadline) {
            return wrTimeout;
        }
    }
}

TSocketAddress TSocketAddress::AnyIpv4(std::uint16_t Port) {
    return Ipv4Address(in_addr{htonl(INADDR_ANY)}, Port);
}

TSocketAddress TSocketAddress::LoopbackIpv4(std::uint16_t Port) {
    return Ipv4Address(in_addr{htonl(INADDR_LOOPBACK)}, Port);
}

TSocketAddress TSocketAddress::LoopbackIpv6(std::uint16_t Port) {
    TSocketAddress Result;
    Result.Family = ifIpv6;
    Result.Port = Port;
    std::memcpy(Result.Address.data(), &in6addr_loopback, sizeof in6addr_loopback);
    return Result;
}

std::optional<TSocketAddress> TSocketAddress::ParseIpv4(const std::string& Text,
                                                        std::uint16_t Port) {
    in_addr Address{};
    if (::inet_pton(AF_INET, Text.c_str(), &Address) != 1) {
        return std::nullopt;
    }
    return Ipv4Address(Address, Port);
}

TSocketAddress TSocketAddress::ResolveIpv4(const std::string& Host, std::uint16_t Port) {
    addrinfo Hints{};
    Hints.ai_family = AF_INET;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    // Only IPv4 stream results are asked for, and the first is used. getaddrinfo reports its own
    // codes, not errno, so gai_strerror gives the text.
    const int Error = ::getaddrinfo(Host.c_str(), nullptr, &Hints, &Found);
    if (Error != 0) {
        throw ESocketError("cannot resolve " + Host + ": " + ::gai_strerror(Error));
    }
    const in_addr Address = reinterpret_cast<const sockaddr_in*>(Found->ai_addr)->sin_addr;
    ::freeaddrinfo(Found);
    return Ipv4Address(Address, Port);
}

TFileDescriptor NewTcpSocket(TIpFamily Family, TBlockingMode Mode) {
    // Close-on-exec is set together with creation, so no child started in between inherits the
    // socket.
    TFileDescriptor Socket(
        ::socket(Family == ifIpv6 ? AF_INET6 : AF_INET,
                 SOCK_STREAM | SOCK_CLOEXEC | (Mode == bmNonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!Socket.IsOpen()) {
        throw ESocketError("socket", errno);
    }
    return Socket;
}

bool Connect(const TFileDescriptor& Socket, const TSocketAddress& Address,
             std::optional<TClock::time_point> Deadline, const std::string& What) {
    const TNativeAddress Native = NativeOf(Address);
    // A blocking socket finishes or fails here; a non-blocking one reports EINPROGRESS and goes on
    // connecting in the background.
    if (::connect(Socket.Get(), &Native.Any, NativeLength(Native)) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        throw ESocketError(What, errno);
    }
    // Writability means the attempt has ended, well or not; a timeout returns false with the
    // attempt still pending.
    if (WaitFor(Socket.Get(), POLLOUT, Deadline) == wrTimeout) {
        return false;
    }
    int Error = 0;
    socklen_t Length = sizeof Error;
    // SO_ERROR holds the outcome of the background connect, such as ECONNREFUSED; 0 means
    // connected.
    if (::getsockopt(Socket.Get(), SOL_SOCKET, SO_ERROR, &Error, &Length) != 0) {
        Error = errno;
    }
    if (Error != 0) {
        throw ESocketError(What, Error);
    }
    return true;
}

void Listen(const TFileDescriptor& Socket, const TSocketAddress& Address, int Backlog,
            TAddressReuse Reuse, const std::string& What) {
    if (Reuse == arReuseAddress) {
        // Without it the listener still works, only a port in use a moment ago may be refused.
        const int On = 1;
        ::setsockopt(Socket.Get(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    }
    const TNativeAddress Native = NativeOf(Address);
    // A failed bind, such as a port in use, throws with What so that the message names the
    // address.
    if (::bind(Socket.Get(), &Native.Any, NativeLength(Native)) != 0) {
        throw ESocketError(What, errno);
    }
    if (::listen(Socket.Get(), Backlog) != 0) {
        throw ESocketError("listen", errno);
    }
}

TFileDescriptor Accept(const TFileDescriptor& Listener, TBlockingMode Mode) {
    // accept4 sets these flags on the new socket itself; it takes no O_NONBLOCK from the listener.
    const int Flags = SOCK_CLOEXEC | (Mode == bmNonBlocking ? SOCK_NONBLOCK : 0);
    for (;;) {
        TFileDescriptor Socket(::accept4(Listener.Get(), nullptr, nullptr, Flags));
        // On a non-blocking listener with nothing pending, the returned descriptor is not open;
        // callers test IsOpen.
        if (Socket.IsOpen() || errno == EAGAIN || errno == EWOULDBLOCK) {
            return Socket;
        }
        // A connection that was reset while it waited is simply gone.
        if (errno != EINTR && errno != ECONNABORTED) {
            throw ESocketError("accept", errno);
        }
    }
}

// After binding port 0, this gives the port the system picked.
std::uint16_t LocalPort(const TFileDescriptor& Socket) {
    TNativeAddress Bound{};
    socklen_t Length = sizeof Bound;
    if (::getsockname(Socket.Get(), &Bound.Any, &Length) != 0) {
        throw ESocketError("getsockname", errno);
    }
    return ntohs(Bound.Any.sa_family == AF_INET6 ? Bound.V6.sin6_port : Bound.V4.sin_port);
}

std::string PeerAddress(const TFileDescriptor& Socket) {
    TNativeAddress Peer{};
    socklen_t Length = sizeof Peer;
    // Only IPv4 peers are written as text; a failure or an IPv6 peer gives an empty string.
    if (::getpeername(Socket.Get(), &Peer.Any, &Length) != 0 || Peer.Any.sa_family != AF_INET) {
        return {};
    }
    char Text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &Peer.V4.sin_addr, Text, sizeof Text);
    return Text;
}

std::uint16_t PeerPort(const TFileDescriptor& Socket) {
    TNativeAddress Peer{};
    socklen_t Length = sizeof Peer;
    if (::getpeername(Socket.Get(), &Peer.Any, &Length) != 0) {
        // 0 when the socket has no peer or the call fails.
        return 0;
    }
    return ntohs(Peer.Any.sa_family == AF_INET6 ? Peer.V6.sin6_port : Peer.V4.sin_port);
}

void SetNonBlocking(const TFileDescriptor& Socket) {
    // O_NONBLOCK is added to the current status flags, so the others are kept.
    const int Flags = ::fcntl(Socket.Get(), F_GETFL, 0);
    if (Flags < 0 || ::fcntl(Socket.Get(), F_SETFL, Flags | O_NONBLOCK) < 0) {
        throw ESocketError("fcntl", errno);
    }
}

void SetNoDelay(const TFileDescriptor& Socket) {
    SetOption(Socket, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY");
}

void SetResetOnClose(const TFileDescriptor& Socket) noexcept {
    // Linger on with a zero timeout makes close() drop unsent data and send a reset instead of a
    // normal shutdown; a failure is ignored.
    const linger Immediately{1, 0};
    ::setsockopt(Socket.Get(), SOL_SOCKET, SO_LINGER, &Immediately, sizeof Immediately);
}

void SetReceiveBuffer(const TFileDescriptor& Socket, int Bytes) {
    SetOption(Socket, SOL_SOCKET, SO_RCVBUF, Bytes, "setsockopt SO_RCVBUF");
}

std::size_t SendSome(const TFileDescriptor& Socket, std::string_view Bytes) {
    // Returns what one send took, possibly fewer than Bytes.size(), or 0 when the buffer is full;
    // the rest is the caller's to send.
    iovec Piece{const_cast<char*>(Bytes.data()), Bytes.size()};
    return SendOnce(Socket.Get(), {&Piece, 1}, false);
}

bool SendAll(const TFileDescriptor& Socket, std::initializer_list<std::string_view> Pieces,
             std::optional<TClock::time_point> Deadline, const TWakeup* Wakeup) {
    // Empty pieces are dropped so that a zero-length entry never stalls the loop; with all pieces
    // empty, nothing is sent and true is returned.
    std::array<iovec, 4> Left{};
    Assert(Pieces.size() <= Left.size(), "SendAll takes at most four pieces");
    std::size_t First = 0;
    std::size_t End = 0;
    for (const std::string_view Piece : Pieces) {
        if (!Piece.empty()) {
            Left[End++] = {const_cast<char*>(Piece.data()), Piece.size()};
        }
    }
    while (First < End) {
        std::size_t Sent =
            SendOnce(Socket.Get(), std::span(Left).subspan(First, End - First), Pieces.size() > 1);
        if (Sent == 0) {
            // A full buffer waits for room; a timeout or a raised wakeup returns false, possibly
            // after part of the data went out.
            if (WaitFor(Socket.Get(), POLLOUT, Deadline, Wakeup) != wrReady) {
                return false;
            }
            continue;
        }
        // Drops the pieces the send finished and advances into the first unfinished one: pieces of
        // 3 and 5 bytes with 4 sent drop the first (1 of Sent left), and the second starts 1 byte
        // further on with 4 bytes left.
        while (First < End && Sent >= Left[First].iov_len) {
            Sent -= Left[First++].iov_len;
        }
        if (First < End) {
            Left[First].iov_base = static_cast<char*>(Left[First].iov_base) + Sent;
            Left[First].iov_len -= Sent;
        }
    }
    return true;
}

TReceived ReceiveSome(const TFileDescriptor& Socket, std::span<std::uint8_t> Buffer,
                      TPeerReset Reset) {
    for (;;) {
        // Bytes come back with closed false; recv 0 (an orderly shutdown), or a reset under
        // prIsClose, gives closed true; an empty non-blocking queue gives 0 and false.
        const ssize_t Got = ::recv(Socket.Get(), Buffer.data(), Buffer.size(), 0);
        if (Got > 0) {
            return {static_cast<std::size_t>(Got), false};
        }
        if (Got == 0 || (errno == ECONNRESET && Reset == prIsClose)) {
            return {0, true};
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {0, false};
        }
        // Any other error, a reset included when Reset is not prIsClose, throws; EINTR retries.
        if (errno != EINTR) {
            throw ESocketError("recv", errno);
        }
    }
}

bool PeerHasClosed(const TFileDescriptor& Socket) {
    for (;;) {
        std::uint8_t Byte = 0;
        // MSG_PEEK leaves the byte queued for the next read, and MSG_DONTWAIT keeps even a
        // blocking socket from waiting, so waiting data and no data both mean still open.
        const ssize_t Got = ::recv(Socket.Get(), &Byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (Got > 0) {
            return false;
        }
        if (Got == 0) {
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            return true; // reset, or otherwise broken: nothing more will come
        }
    }
}

TFileDescriptor ConnectTo(const std::string& Host, std::uint16_t Port,
                          TClock::time_point Deadline) {
    // Resolving takes no deadline; only the connect waits until Deadline. The socket stays
    // non-blocking afterwards.
    const TSocketAddress Address = TSocketAddress::ResolveIpv4(Host, Port);
    TFileDescriptor Socket = NewTcpSocket(ifIpv4, bmNonBlocking);
    const std::string What = "cannot connect to " + Host + ":" + std::to_string(Port);
    if (!Connect(Socket, Address, Deadline, What)) {
        throw ESocketError(What + ": no answer in time");
    }
    // Command lines are small and each waits for its reply: holding them back only delays.
    SetNoDelay(Socket);
    return Socket;
}

TFileDescriptor ListenOn(std::uint16_t Port) {
    // A non-blocking listener on every IPv4 interface with the system's largest backlog, so Accept
    // returns an unopened descriptor when no connection waits.
    TFileDescriptor Socket = NewTcpSocket(ifIpv4, bmNonBlocking);
    Listen(Socket, TSocketAddress::AnyIpv4(Port), SOMAXCONN, arReuseAddress,
           "cannot listen on port " + std::to_string(Port));
    return Socket;
}
