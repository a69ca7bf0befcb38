#pragma once

#include "common/Socket.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// What follows the last byte of a pending write: nothing, the connection's end (FIN or RST), or
// a stall of the stream while a truncate's fault stays active.
enum TAfterWrite { awNothing, awClose, awReset, awStall };

// Bytes that a fault holds back: a packet, or a piece of one, that may go out from NotBefore on.
struct TPendingWrite {
    std::vector<std::uint8_t> Bytes;
    TClock::time_point NotBefore;
    // The stream's count of samples (in a replay, of units) sent before the packet: where the
    // stream goes on when the write does not complete.
    std::int64_t FirstSample = 0;
    TAfterWrite After = awNothing;
    QString FaultId; // the truncate whose stall follows the write
};

// The writes that faults delay, in order, and the throttle that limits how fast they go out. The
// data streaming writes through it on the main thread, which never waits here: Flush writes what
// is due and says when to come back.
class TPendingWrites {
public:
    bool Empty() const { return FWrites.empty(); }
    void Push(TPendingWrite Write) { FWrites.push_back(std::move(Write)); }
    // Forgets every write and ends the throttle.
    void Clear();
    // Forgets every write; a throttle goes on.
    void DropWrites();
    // The least FirstSample of the writes: where the stream goes on when they are given up.
    std::optional<std::int64_t> FirstSample() const;

    // Limits what goes out to BytesPerSecond, until Until (none: until EndThrottle).
    void Throttle(const QString& Id, std::int64_t BytesPerSecond,
                  std::optional<TClock::time_point> Until, TClock::time_point Now);
    void EndThrottle() { FThrottleId.clear(); }
    bool Throttled() const { return !FThrottleId.isEmpty(); }
    const QString& ThrottleId() const { return FThrottleId; }

    struct TFlushed {
        std::optional<TClock::time_point> WakeAt; // when more may go out; none: all written
        TAfterWrite After = awNothing;            // the completed write's, which ends the flush
        QString FaultId;
    };
    // Writes, in order, what may go out by Now. A write whose After is not awNothing ends the
    // flush once its bytes are out and stays queued, so that the caller sees where the stream
    // stands before it clears the rest. Write's exceptions pass through; the write stays queued.
    TFlushed Flush(TClock::time_point Now,
                   const std::function<void(std::span<const std::uint8_t>)>& Write);

private:
    std::deque<TPendingWrite> FWrites;
    std::size_t FWritten = 0; // of the first write's bytes, while the throttle cuts it up
    QString FThrottleId;
    std::int64_t FBytesPerSecond = 0;
    std::optional<TClock::time_point> FThrottleUntil;
    double FCredit = 0; // bytes the throttle allows now
    TClock::time_point FCreditAt;
};
