#pragma once

#include "common/Socket.h"

#include <QString>
#include <string>

// One accepted command connection, used only by the worker thread that serves it: the socket,
// the received bytes not yet read as lines, and the peer's address. Every blocking call also
// returns when the server raises its stop wake-up; it then fails like a closed connection.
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
    // Without waiting: true while the connection has not been seen closed, or while received
    // bytes remain unread.
    bool Connected();
    void DiscardInput() { FInput.clear(); }
    // Closes the connection; later reads and writes fail.
    void Disconnect();
    // Sleeps, but ends early (with ENetworkError) when the server stops.
    void Sleep(int Milliseconds);
    const QString& PeerAddress() const { return FPeerAddress; }

private:
    // Appends what the socket holds now; with Wait, first waits until it holds something.
    // Returns false at the end of the stream.
    bool Receive(bool Wait);
    void ThrowIfStopping() const;

    TFileDescriptor FSocket;
    const TWakeup& FStop;
    std::string FInput;
    bool FPeerClosed = false;
    QString FPeerAddress;
};
