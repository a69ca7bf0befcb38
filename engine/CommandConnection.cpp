#include "engine/CommandConnection.h"

#include "engine/EngineErrors.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const QString ClosedGracefully = QStringLiteral("Connection Closed Gracefully.");
const QString ClosedByServer = QStringLiteral("Connection closed by the server.");
const QString NotConnected = QStringLiteral("Not Connected");

// 7-bit decoding: one character per byte, U+FFFD for every byte from 0x80 up.
QString DecodeAscii7(const char* Bytes, std::size_t Size) {
    QString Line(static_cast<qsizetype>(Size), Qt::Uninitialized);
    QChar* Out = Line.data();
    for (std::size_t I = 0; I < Size; ++I) {
        const auto Byte = static_cast<unsigned char>(Bytes[I]);
        Out[I] = Byte < 0x80 ? QChar(Byte) : QChar(QChar::ReplacementCharacter);
    }
    return Line;
}

// A stop ends the connection as a closing server would: once shut down, it takes no more
// writes, so the failure path's reply cannot reach the client and no write needs to test for a
// stop first.
[[noreturn]] void ShutDownForStop(int Socket) {
    ::shutdown(Socket, SHUT_RDWR);
    throw ENetworkError(ClosedByServer);
}

} // namespace

TCommandConnection::TCommandConnection(int Descriptor, const TWakeup& Stop)
    : FSocket(Descriptor), FStop(Stop) {
    SetNonBlocking(FSocket.Get());
    // Each reply line goes out the moment it is formed.
    SetNoDelay(FSocket.Get());
    FPeerAddress = ::PeerAddress(FSocket.Get());
}

void TCommandConnection::ThrowIfStopping() const {
    if (FStop.IsRaised())
        ShutDownForStop(FSocket.Get());
}

bool TCommandConnection::Receive(bool Wait) {
    char Chunk[65536];
    while (true) {
        if (!FSocket.IsOpen())
            throw ENetworkError(NotConnected);
        // Waiting first saves a read that would find nothing; the wait also notices a stop.
        if (Wait &&
            WaitFor(FSocket.Get(), POLLIN, &FStop, std::chrono::milliseconds(-1)) == wrWoken)
            ShutDownForStop(FSocket.Get());
        const ssize_t Got = ::recv(FSocket.Get(), Chunk, sizeof Chunk, 0);
        if (Got > 0) {
            FInput.append(Chunk, static_cast<std::size_t>(Got));
            return true;
        }
        if (Got == 0) {
            FPeerClosed = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw ENetworkError(SystemErrorText(errno));
        if (!Wait)
            return true;
    }
}

QString TCommandConnection::ReadLn() {
    std::size_t Searched = 0;
    // Nothing is handed out after a stop. A wait for input tests for it on the way; without a wait
    // (input already buffered, or the peer gone) it is tested here.
    bool StopTested = false;
    while (true) {
        if (!StopTested && (!FInput.empty() || FPeerClosed)) {
            ThrowIfStopping();
            StopTested = true;
        }
        const std::size_t Lf = FInput.find('\n', Searched);
        if (Lf != std::string::npos) {
            if (Lf > MaxLineLength)
                throw EProtocolError(QStringLiteral("Max line length exceeded."));
            const std::size_t Length = (Lf > 0 && FInput[Lf - 1] == '\r') ? Lf - 1 : Lf;
            QString Line = DecodeAscii7(FInput.data(), Length);
            FInput.erase(0, Lf + 1);
            return Line;
        }
        if (FInput.size() > MaxLineLength)
            throw EProtocolError(QStringLiteral("Max line length exceeded."));
        Searched = FInput.size();
        if (FPeerClosed || !Receive(true)) {
            // A connection closed by the peer is closed here too, so nothing more is sent on it.
            Disconnect();
            throw ENetworkError(ClosedGracefully);
        }
        StopTested = true;
    }
}

void TCommandConnection::WriteLn(const QString& Text) {
    // The text and its line end leave in one system call without being copied together first.
    QByteArray Bytes = Text.toUtf8();
    char LineEnd[] = {'\r', '\n'};
    iovec Pieces[] = {{Bytes.data(), static_cast<std::size_t>(Bytes.size())},
                      {LineEnd, sizeof LineEnd}};
    std::size_t First = 0;
    while (First < std::size(Pieces)) {
        if (Pieces[First].iov_len == 0) {
            ++First;
            continue;
        }
        if (!FSocket.IsOpen())
            throw ENetworkError(NotConnected);
        msghdr Message{};
        Message.msg_iov = Pieces + First;
        Message.msg_iovlen = std::size(Pieces) - First;
        const ssize_t Sent = ::sendmsg(FSocket.Get(), &Message, MSG_NOSIGNAL);
        if (Sent >= 0) {
            auto Done = static_cast<std::size_t>(Sent);
            while (First < std::size(Pieces) && Done >= Pieces[First].iov_len)
                Done -= Pieces[First++].iov_len;
            if (First < std::size(Pieces)) {
                Pieces[First].iov_base = static_cast<char*>(Pieces[First].iov_base) + Done;
                Pieces[First].iov_len -= Done;
            }
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw ENetworkError(SystemErrorText(errno));
        if (WaitFor(FSocket.Get(), POLLOUT, &FStop, std::chrono::milliseconds(-1)) == wrWoken)
            ShutDownForStop(FSocket.Get());
    }
}

bool TCommandConnection::Connected() {
    if (!FSocket.IsOpen())
        return false;
    if (!FPeerClosed) {
        try {
            Receive(false);
        } catch (const ENetworkError&) {
            FPeerClosed = true;
        }
    }
    return !FPeerClosed || !FInput.empty();
}

void TCommandConnection::Disconnect() {
    FSocket.Reset();
}

void TCommandConnection::Sleep(int Milliseconds) {
    if (WaitFor(FStop.Fd(), POLLIN, nullptr, std::chrono::milliseconds(Milliseconds)) == wrReady)
        ShutDownForStop(FSocket.Get());
}
