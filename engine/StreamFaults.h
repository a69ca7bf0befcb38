#pragma once

#include "common/Socket.h"
#include "engine/DriftClock.h"
#include "engine/PendingWrites.h"
#include "protocol/PacketWriter.h"

#include <QString>
#include <cstdint>
#include <optional>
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
// A packet that a fault meets is written whole into memory first, changed, cut, repeated or held,
// and goes out through the pending writes. SamplesSent is the streaming's count of samples sent,
// which goes back to the first sample of whatever is given up (a cut packet, bytes held for a
// connection that ended), so that those samples come again.
class TStreamFaults {
public:
    TStreamFaults(TFaults& Faults, TLog& Log, TSettings& Settings, TDataConnection& Connection,
                  QTimer& WakeTimer, std::int64_t& SamplesSent);

    // The connect of a startTransfer (on the command connection's worker): whether a fault says
    // not to connect, and the ms that the faults delay the connect; each firing logged.
    bool ConnectFaults(const QString& Target, int& DelayMs);
    // A new transfer with automatic sending: every effect ends, the data faults start again.
    void Restart();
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

private:
    bool SendFaultedPacket(TPacketPlan& Plan, TSampleSource& Source, const TProtocolParser& Markers,
                           std::int64_t Index, const std::vector<TFiredFault>& Fired,
                           long double Elapsed);
    void LogFault(const TFiredFault& Fault, const QString& What);

    TFaults& FFaults;
    TLog& FLog;
    TSettings& FSettings;
    TDataConnection& FConnection;
    QTimer& FWakeTimer;
    std::int64_t& FSamplesSent;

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
