/*
 * Keeps one outgoing TCP connection to an IPv4 target and writes bytes to it. SetTarget stores the
 * host, port and connect timeout under their own lock. Connect copies them and opens a
 * non-blocking socket, and the events fire as a socket opens and closes. Connect, IsOpen,
 * Disconnect, Abort and Write serialise on FLock. IsOpen also reads off and drops whatever the
 * peer sent, and closes the socket once the peer is gone.
 */
#include "engine/DataConnection.h"

#include "engine/EngineErrors.h"

#include <poll.h>

TDataConnection::TDataConnection(TEvent OnConnected, TEvent OnDisconnected)
    : FOnConnected(std::move(OnConnected)), FOnDisconnected(std::move(OnDisconnected)) {}

// The program's end closes the connection without the disconnected event.
TDataConnection::~TDataConnection() = default;

// Only stores the target; it takes effect at the next Connect. FTargetLock is separate from FLock,
// so this, Host and Port never wait behind a Write that is stalled while holding FLock.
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
    // Copies the target while FTargetLock is held, so a concurrent SetTarget cannot mix an old
    // host with a new port. The locks are always taken as FLock, then FTargetLock.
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
    const std::optional<TSocketAddress> Address =
        TSocketAddress::ParseIpv4(Host.toLatin1().toStdString(), Port);
    if (!Address)
        throw ENetworkError(QStringLiteral("Not an IPv4 address: ") + Host);

    TFileDescriptor Socket;
    try {
        Socket = NewTcpSocket(ifIpv4, bmNonBlocking);
        std::optional<TClock::time_point> Deadline;
        // A zero or negative timeout sets no deadline; the connect then waits as long as ::Connect
        // does.
        if (ConnectTimeout.count() > 0)
            Deadline = TClock::now() + ConnectTimeout;
        if (!::Connect(Socket, *Address, Deadline))
            throw ENetworkError(QStringLiteral("Connect timed out."));
        // Packets are written whole; nothing is gained by holding back their tails.
        SetNoDelay(Socket);
    } catch (const ESocketError& E) {
        throw NetworkError(E);
    }
    // FSocket changes only once connecting and no-delay have both succeeded, so a failed Connect
    // leaves it closed.
    FSocket = std::move(Socket);
    FLastKnownOpen = true;
    // The event runs with FLock still held.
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
    std::uint8_t Discard[4096];
    try {
        // Keeps reading until nothing is pending (Count 0, not Closed: still open) or the stream
        // has ended.
        while (true) {
            const TReceived Got = ReceiveSome(FSocket, Discard, prIsClose);
            if (Got.Closed)
                break;
            if (Got.Count == 0)
                return true;
            // What the client sends on this connection has no meaning.
        }
    } catch (const ESocketError&) {
        // A failed read ends the connection too.
    }
    CloseLocked(); // end of stream, reset or failure
    return false;
}

void TDataConnection::Disconnect() {
    std::lock_guard Lock(FLock);
    CloseLocked();
}

void TDataConnection::Abort() {
    std::lock_guard Lock(FLock);
    if (FSocket.IsOpen())
        SetResetOnClose(FSocket);
    CloseLocked();
}

// The early return makes OnDisconnected fire once per opened socket, whichever of Disconnect,
// Abort or IsOpen closes it.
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
    try {
        // The stall timeout starts again with every wait: only a write that makes no progress
        // fails.
        while (!Bytes.empty()) {
            const std::size_t Sent =
                SendSome(FSocket, {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()});
            Bytes = Bytes.subspan(Sent);
            // Counted chunk by chunk, so bytes already sent stay counted when a later wait fails.
            FBytesWritten.fetch_add(static_cast<std::int64_t>(Sent), std::memory_order_relaxed);
            // Only a send that takes nothing waits. A 10000 ms StallTimeout would report "10 s",
            // because the division is integer.
            if (Sent == 0 &&
                WaitFor(FSocket.Get(), POLLOUT, TClock::now() + StallTimeout) == wrTimeout)
                throw ENetworkError(
                    QStringLiteral("Write stalled: the client has taken no data for %1 s.")
                        .arg(StallTimeout.count() / 1000));
        }
    } catch (const ESocketError& E) {
        throw NetworkError(E);
    }
}
