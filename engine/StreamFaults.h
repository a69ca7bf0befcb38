#pragma once

#include "common/Socket.h"
#include "engine/DriftClock.h"
#include "engine/PendingWrites.h"
#include "protocol/PacketWriter.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class QTimer;
class TDataConnection;
class TFaults;
class TLog;
class TSettings;
struct TFiredFault;

// What the data and connection faults set in motion on the data connection: the packet index
// they count, the shifts of the jumps, the drifted clock, a jitter's held tick, a truncate's
// stall, a throttle, and the bytes they hold back. Lives on the main thread beside the data
// streaming, which asks it at each opportunity; it never sleeps: what waits, waits as pending
// writes, and WakeTimer brings the streaming back when they may go out.
//
// A packet that a fault meets is written whole into memory first (a replayed packet is copied
// there), changed, cut, repeated or held, and goes out through the pending writes. SamplesSent is
// the streaming's count of samples sent, UnitsSent a replay's count of units sent; the one in use
// goes back to where whatever is given up (a cut packet, bytes held for a connection that ended)
// began, so that it comes again.
class TStreamFaults {
public:
    TStreamFaults(TFaults& Faults, TLog& Log, TSettings& Settings, TDataConnection& Connection,
                  QTimer& WakeTimer, std::int64_t& SamplesSent, std::int64_t& UnitsSent);

    // The connect of a startTransfer (on the command connection's worker): whether a fault says
    // not to connect, and the ms that the faults delay the connect; each firing logged.
    bool ConnectFaults(const QString& Target, int& DelayMs);
    // A new transfer with automatic sending, of generated packets or a replay: every effect ends,
    // the data faults start again.
    void Restart(bool Replaying);
    // The send timer stopped: a held swap goes out, a truncate's stall and a held tick end.
    void SendingStopped();

    // Whether a truncate's stall holds the stream, its reconnects included.
    bool StalledByTruncate();
    // Whether held-back bytes or a jitter keep this tick from forming a packet.
    bool HoldsTick();
    // Writes what may go out now; false while something still waits (the timer comes back for
    // it) or when the connection failed.
    bool FlushPending();
    // Gives up what was held back, for a connection that has ended.
    void DropPending();

    // The clock by which samples are due and stamped, at Elapsed seconds of the transfer.
    long double Clock(long double Elapsed);
    std::int64_t CounterShift() const { return FCounterShift; }
    long double TimeShift() const { return FTimeShift; }

    // The packet of Plan about to be written, Elapsed seconds into the transfer (by the nominal
    // clock): nothing when no fault fires at it and nothing is held (the caller writes it
    // straight); otherwise whether its samples count as sent, the faults having acted on it.
    std::optional<bool> MeetPacket(TPacketPlan& Plan, TSampleSource& Source,
                                   const TProtocolParser& Markers, long double Elapsed);
    // The same for a replayed packet: its Bytes as recorded, Plan made from its header (the
    // shifts of earlier jumps applied), TypeOf the encoding of a channel's samples, Position the
    // units sent before it. CounterInHeader: SamplesAcquiredSoFar follows a counter-jump.
    std::optional<bool> MeetRecordedPacket(std::span<const std::uint8_t> Bytes, TPacketPlan& Plan,
                                           const std::function<TSampleType(std::size_t)>& TypeOf,
                                           bool CounterInHeader, long double Elapsed,
                                           std::int64_t Position);
    // Bytes of a replay that are no packet: queued behind what a throttle holds, so that they do
    // not overtake it; false when nothing is held and the caller writes them straight.
    bool QueueBehindHeld(std::span<const std::uint8_t> Bytes, std::int64_t Position);

private:
    // The firings at the next packet, which takes the next index: none when nothing fires and
    // nothing is held, so that the packet goes straight.
    std::optional<std::vector<TFiredFault>> Opportunity(const TPacketPlan& Plan,
                                                        long double Elapsed, std::int64_t& Index);
    // What the firings do to the packet's header and to the stream from here on, logged; false
    // when a close-data ends the connection before the packet.
    bool BeforePacket(TPacketPlan& Plan, const std::vector<TFiredFault>& Fired, std::int64_t Index,
                      bool CounterInHeader, long double Elapsed);
    // What the firings do to the bytes of the packet in Write; whether its samples count as sent.
    bool SendPacketBytes(TPendingWrite Write, const TPacketPlan& Plan, std::int64_t Index,
                         const std::vector<TFiredFault>& Fired,
                         const std::function<TSampleType(std::size_t)>& TypeOf);
    std::int64_t& Position() { return FReplaying ? FUnitsSent : FSamplesSent; }
    void LogFault(const TFiredFault& Fault, const QString& What);

    TFaults& FFaults;
    TLog& FLog;
    TSettings& FSettings;
    TDataConnection& FConnection;
    QTimer& FWakeTimer;
    std::int64_t& FSamplesSent;
    std::int64_t& FUnitsSent;
    bool FReplaying = false;

    std::int64_t FPacketIndex = 0;
    std::int64_t FCounterShift = 0; // of counter-jumps since the start of the transfer
    long double FTimeShift = 0;     // of time-jumps, in seconds
    TDriftClock FClock;
    QString FJitterId;
    int FJitterMs = 0;
    std::optional<TClock::time_point> FHeldTickUntil; // a jitter holds this tick back
    QString FStallingTruncateId; // nothing goes out while this truncate stays active
    TPendingWrites FPending;
    std::vector<TPendingWrite> FSwapped; // written after the next packet
};
