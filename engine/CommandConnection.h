#pragma once

#include "common/Socket.h"

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

// One accepted command connection, used only by the worker thread that serves it: the socket,
// the received bytes not yet read as lines, and the peer's address. Every blocking call also
// returns when the server raises its stop wake-up; it then fails like a closed connection.
// The socket is read only when no whole line is left in the buffer, so a client that sends faster
// than it is answered is held back by TCP's own flow control, and the buffer never holds more
// than a line and one read, whatever the client does.
class TCommandConnection {
public:
    // The longest line accepted, counted up to its LF (a CR before the LF included).
    static constexpr std::size_t MaxLineLength = 16384;

    TCommandConnection(int Descriptor, const TWakeup& Stop);

    // Reads one line ended by LF; a CR right before the LF is dropped. Bytes 0x80 to 0xFF become
    // U+FFFD. Throws ENetworkError when the connection closes or fails first, and EProtocolError
    // "Max line length exceeded." for a line longer than MaxLineLength.
    QString ReadLn();
    // Writes Text as UTF-8 followed by CR LF, all of it in one piece.
    void WriteLn(const QString& Text);
    // Writes Bytes as they are, all of them in one piece.
    void Write(std::string_view Bytes);
    // Without waiting: true while the connection has not been seen closed, or while received
    // bytes remain unread.
    bool Connected();
    void DiscardInput();
    // Closes the connection; later reads and writes fail.
    void Disconnect();
    // Ends the connection with a reset instead of a close.
    void Abort();
    // Sleeps, but ends early (with ENetworkError) when the server stops.
    void Sleep(int Milliseconds);
    const QString& PeerAddress() const { return FPeerAddress; }
    quint16 PeerPort() const { return FPeerPort; }

private:
    // Waits until the socket holds something and appends one read of it. Returns false at the end
    // of the stream.
    bool Receive();
    void Send(std::initializer_list<std::string_view> Pieces);
    void ThrowIfStopping() const;

    TFileDescriptor FSocket;
    const TWakeup& FStop;
    std::string FInput;
    std::size_t FStart = 0; // where the bytes of FInput not yet read as lines begin
    bool FPeerClosed = false;
    QString FPeerAddress;
    quint16 FPeerPort = 0;
};
