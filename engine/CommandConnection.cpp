#include "engine/CommandConnection.h"

#include "engine/EngineErrors.h"

#include <poll.h>
#include <sys/socket.h>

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
    try {
        SetNonBlocking(FSocket);
        // Each reply line goes out the moment it is formed.
        SetNoDelay(FSocket);
    } catch (const ESocketError& E) {
        throw NetworkError(E);
    }
    FPeerAddress = QString::fromStdString(::PeerAddress(FSocket));
    FPeerPort = ::PeerPort(FSocket);
}

void TCommandConnection::ThrowIfStopping() const {
    if (FStop.IsRaised())
        ShutDownForStop(FSocket.Get());
}

bool TCommandConnection::Receive() {
    std::uint8_t Chunk[65536];
    try {
        while (true) {
            if (!FSocket.IsOpen())
                throw ENetworkError(NotConnected);
            // Waiting first saves a read that would find nothing; the wait also notices a stop.
            if (WaitFor(FSocket.Get(), POLLIN, std::nullopt, &FStop) == wrWoken)
                ShutDownForStop(FSocket.Get());
            const TReceived Got = ReceiveSome(FSocket, Chunk, prIsError);
            if (Got.Count > 0) {
                FInput.append(reinterpret_cast<const char*>(Chunk), Got.Count);
                return true;
            }
            if (Got.Closed) {
                FPeerClosed = true;
                return false;
            }
        }
    } catch (const ESocketError& E) {
        throw NetworkError(E);
    }
}

QString TCommandConnection::ReadLn() {
    std::size_t Searched = FStart;
    // Nothing is handed out after a stop. A wait for input tests for it on the way; without a wait
    // (input already buffered, or the peer gone) it is tested here.
    bool StopTested = false;
    while (true) {
        if (!StopTested && (FStart < FInput.size() || FPeerClosed)) {
            ThrowIfStopping();
            StopTested = true;
        }
        const std::size_t Lf = FInput.find('\n', Searched);
        if (Lf != std::string::npos) {
            if (Lf - FStart > MaxLineLength)
                throw EProtocolError(QStringLiteral("Max line length exceeded."));
            const std::size_t End = (Lf > FStart && FInput[Lf - 1] == '\r') ? Lf - 1 : Lf;
            QString Line = DecodeAscii7(FInput.data() + FStart, End - FStart);
            // Lines are taken off by moving the start, so a long run of lines costs no copying.
            FStart = Lf + 1;
            if (FStart == FInput.size())
                DiscardInput();
            return Line;
        }
        if (FInput.size() - FStart > MaxLineLength)
            throw EProtocolError(QStringLiteral("Max line length exceeded."));
        // The start of a line, at most MaxLineLength bytes, moves to the front before the next
        // read.
        FInput.erase(0, FStart);
        FStart = 0;
        Searched = FInput.size();
        if (FPeerClosed || !Receive()) {
            // A connection closed by the peer is closed here too, so nothing more is sent on it.
            Disconnect();
            throw ENetworkError(ClosedGracefully);
        }
        StopTested = true;
    }
}

void TCommandConnection::WriteLn(const QString& Text) {
    // The text and its line end leave in one system call without being copied together first.
    const QByteArray Bytes = Text.toUtf8();
    Send({std::string_view(Bytes.constData(), static_cast<std::size_t>(Bytes.size())), "\r\n"});
}

void TCommandConnection::Write(std::string_view Bytes) {
    Send({Bytes});
}

void TCommandConnection::Send(std::initializer_list<std::string_view> Pieces) {
    if (!FSocket.IsOpen())
        throw ENetworkError(NotConnected);
    bool Sent = false;
    try {
        Sent = SendAll(FSocket, Pieces, std::nullopt, &FStop);
    } catch (const ESocketError& E) {
        throw NetworkError(E);
    }
    if (!Sent)
        ShutDownForStop(FSocket.Get());
}

bool TCommandConnection::Connected() {
    if (!FSocket.IsOpen())
        return false;
    if (FStart < FInput.size())
        return true;
    // Whether the client has gone, without reading what it sent: that waits in the socket until
    // the next line is read.
    if (!FPeerClosed && PeerHasClosed(FSocket))
        FPeerClosed = true;
    return !FPeerClosed;
}

void TCommandConnection::DiscardInput() {
    FInput.clear();
    FStart = 0;
}

void TCommandConnection::Disconnect() {
    FSocket.Reset();
}

void TCommandConnection::Abort() {
    if (FSocket.IsOpen())
        SetResetOnClose(FSocket);
    Disconnect();
}

void TCommandConnection::Sleep(int Milliseconds) {
    TWaitResult Slept = wrTimeout;
    try {
        Slept =
            WaitFor(FStop.Fd(), POLLIN, TClock::now() + std::chrono::milliseconds(Milliseconds));
    } catch (const ESocketError& E) {
        throw NetworkError(E);
    }
    if (Slept == wrReady)
        ShutDownForStop(FSocket.Get());
}
