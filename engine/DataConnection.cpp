#include "engine/DataConnection.h"

#include "engine/EngineErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

TDataConnection::TDataConnection(TEvent OnConnected, TEvent OnDisconnected)
    : FOnConnected(std::move(OnConnected)), FOnDisconnected(std::move(OnDisconnected)) {}

// The program's end closes the connection without the disconnected event.
TDataConnection::~TDataConnection() = default;

void TDataConnection::SetTarget(const QString& Host, std::uint16_t Port,
                                std::chrono::milliseconds ConnectTimeout) {
    std::lock_guard Lock(FTargetLock);
    FHost = Host;
    FPort = Port;
    FConnectTimeout = ConnectTimeout;
}

QString TDataConnection::Host() const {
    std::lock_guard Lock(FTargetLock);
    return FHost;
}

std::uint16_t TDataConnection::Port() const {
    std::lock_guard Lock(FTargetLock);
    return FPort;
}

void TDataConnection::Connect() {
    std::lock_guard Lock(FLock);
    // A connection that the peer has closed no longer counts as open.
    if (IsOpenLocked())
        throw ENetworkError(QStringLiteral("Already connected."));
    QString Host;
    std::uint16_t Port = 0;
    std::chrono::milliseconds ConnectTimeout{0};
    {
        std::lock_guard TargetLock(FTargetLock);
        Host = FHost;
        Port = FPort;
        ConnectTimeout = FConnectTimeout;
    }
    if (Host.isEmpty())
        throw ENetworkError(QStringLiteral("No host to connect to: no transfer was started."));
    if (Port == 0)
        throw ENetworkError(QStringLiteral("No port to connect to."));
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(Port);
    if (::inet_pton(AF_INET, Host.toLatin1().constData(), &Address.sin_addr) != 1)
        throw ENetworkError(QStringLiteral("Not an IPv4 address: ") + Host);

    TFileDescriptor Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!Socket.IsOpen())
        throw ENetworkError(SystemErrorText(errno));
    if (::connect(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), sizeof Address) < 0) {
        if (errno != EINPROGRESS)
            throw ENetworkError(SystemErrorText(errno));
        const auto Timeout =
            ConnectTimeout.count() > 0 ? ConnectTimeout : std::chrono::milliseconds(-1);
        if (WaitFor(Socket.Get(), POLLOUT, nullptr, Timeout) == wrTimeout)
            throw ENetworkError(QStringLiteral("Connect timed out."));
        int Error = 0;
        socklen_t Length = sizeof Error;
        if (::getsockopt(Socket.Get(), SOL_SOCKET, SO_ERROR, &Error, &Length) < 0)
            Error = errno;
        if (Error != 0)
            throw ENetworkError(SystemErrorText(Error));
    }
    // Packets are written whole; nothing is gained by holding back their tails.
    SetNoDelay(Socket.Get());
    FSocket = std::move(Socket);
    FLastKnownOpen = true;
    if (FOnConnected)
        FOnConnected();
}

bool TDataConnection::IsOpen() {
    std::lock_guard Lock(FLock);
    return IsOpenLocked();
}

bool TDataConnection::IsOpenLocked() {
    if (!FSocket.IsOpen())
        return false;
    char Discard[4096];
    while (true) {
        const ssize_t Got = ::recv(FSocket.Get(), Discard, sizeof Discard, MSG_DONTWAIT);
        if (Got > 0)
            continue; // what the client sends on this connection has no meaning
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        CloseLocked(); // end of stream, or reset
        return false;
    }
}

void TDataConnection::Disconnect() {
    std::lock_guard Lock(FLock);
    CloseLocked();
}

void TDataConnection::CloseLocked() {
    if (!FSocket.IsOpen())
        return;
    FSocket.Reset();
    FLastKnownOpen = false;
    if (FOnDisconnected)
        FOnDisconnected();
}

void TDataConnection::Write(std::span<const std::uint8_t> Bytes) {
    std::lock_guard Lock(FLock);
    if (!FSocket.IsOpen())
        throw ENetworkError(QStringLiteral("The data connection is not open."));
    while (!Bytes.empty()) {
        const ssize_t Sent =
            ::send(FSocket.Get(), Bytes.data(), Bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (Sent >= 0) {
            Bytes = Bytes.subspan(static_cast<std::size_t>(Sent));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw ENetworkError(SystemErrorText(errno));
        if (WaitFor(FSocket.Get(), POLLOUT, nullptr, StallTimeout) == wrTimeout)
            throw ENetworkError(
                QStringLiteral("Write stalled: the client has taken no data for %1 s.")
                    .arg(StallTimeout.count() / 1000));
    }
}
