#pragma once

#include "common/Socket.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

// The data connection: a TCP connection that the emulator opens back to the command client and
// only writes to. The worker thread of a command connection connects it; the main thread tests it,
// reconnects it and writes to it. A lock keeps those operations from overlapping, so no write ever
// falls inside another and a connect never races a write. The socket is a POSIX one because it is
// used from two threads, which a QTcpSocket does not allow.
class TDataConnection {
public:
    using TEvent = std::function<void()>;

    // A write that makes no progress for this long counts as a failed connection: a client that
    // stops reading must not hold the main thread for ever.
    static constexpr std::chrono::milliseconds StallTimeout{5000};

    // OnConnected runs after a connect succeeds; OnDisconnected when an open connection is closed,
    // by Disconnect or because the open test found the peer gone. Both run on the calling thread.
    TDataConnection(TEvent OnConnected, TEvent OnDisconnected);
    ~TDataConnection();

    void SetTarget(const QString& Host, std::uint16_t Port,
                   std::chrono::milliseconds ConnectTimeout);
    QString Host() const;
    std::uint16_t Port() const;

    // Connects to the target. Throws ENetworkError when already open, when no host or port is set,
    // when the peer refuses, or when the connect timeout (0: none) passes.
    void Connect();
    // Without blocking: whether the connection is open. Reads and drops what the client sent, and
    // closes the connection when the peer has closed or reset it.
    bool IsOpen();
    // Closes the connection if it is open: with an orderly end (FIN), or Abort with a reset (RST).
    void Disconnect();
    void Abort();
    // Whether the connection was open when last connected, tested or written; never waits, so a
    // view may ask at any time.
    bool LastKnownOpen() const { return FLastKnownOpen.load(); }
    // Writes every byte, in as few system calls as the connection allows. Throws ENetworkError
    // when the connection is not open, fails, or stalls for StallTimeout; the connection then
    // stays as it is.
    void Write(std::span<const std::uint8_t> Bytes);
    // Every byte written on any connection since daqemu started; any thread, without waiting.
    std::int64_t BytesWritten() const { return FBytesWritten.load(std::memory_order_relaxed); }

private:
    void CloseLocked();  // FLock held
    bool IsOpenLocked(); // FLock held

    std::mutex FLock; // guards FSocket; held through every operation on the connection
    TEvent FOnConnected;
    TEvent FOnDisconnected;
    TFileDescriptor FSocket;
    // The target has a lock of its own, so a view can read it while a connect is under way.
    mutable std::mutex FTargetLock; // guards FHost, FPort and FConnectTimeout
    QString FHost;
    std::uint16_t FPort = 0;
    std::chrono::milliseconds FConnectTimeout{0};
    std::atomic<bool> FLastKnownOpen{false}; // follows FSocket, readable without FLock
    std::atomic<std::int64_t> FBytesWritten{0};
};
