#include "engine/CommandConnection.h"

#include "engine/EngineErrors.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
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
        throw ENetworkError(ClosedByServer);
}

bool TCommandConnection::Receive(bool Wait) {
    char Chunk[65536];
    while (true) {
        if (!FSocket.IsOpen())
            throw ENetworkError(NotConnected);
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
        if (WaitFor(FSocket.Get(), POLLIN, &FStop, std::chrono::milliseconds(-1)) == wrWoken)
            throw ENetworkError(ClosedByServer);
    }
}

QString TCommandConnection::ReadLn() {
    std::size_t Searched = 0;
    while (true) {
        ThrowIfStopping();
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
    }
}

void TCommandConnection::WriteLn(const QString& Text) {
    QByteArray Bytes = Text.toUtf8();
    Bytes.append("\r\n", 2);
    const char* Data = Bytes.constData();
    std::size_t Left = static_cast<std::size_t>(Bytes.size());
    while (Left > 0) {
        ThrowIfStopping();
        if (!FSocket.IsOpen())
            throw ENetworkError(NotConnected);
        const ssize_t Sent = ::send(FSocket.Get(), Data, Left, MSG_NOSIGNAL);
        if (Sent >= 0) {
            Data += Sent;
            Left -= static_cast<std::size_t>(Sent);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw ENetworkError(SystemErrorText(errno));
        if (WaitFor(FSocket.Get(), POLLOUT, &FStop, std::chrono::milliseconds(-1)) == wrWoken)
            throw ENetworkError(ClosedByServer);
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
        throw ENetworkError(ClosedByServer);
}
