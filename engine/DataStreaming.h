#pragma once

#include "common/StopWatch.h"
#include "engine/CommandChannel.h"
#include "engine/DataConnection.h"
#include "engine/DriftClock.h"
#include "engine/PendingWrites.h"
#include "protocol/PacketWriter.h"
#include "protocol/Protocol.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <vector>

class TFaults;
class TLog;
class TSettings;
struct TFiredFault;

// The data connection and everything written on it: starting and stopping a transfer for the
// command channel, the send timer whose ticks write the samples that have become due, and the
// three test transmissions. Lives on the main thread; the command channel's worker reaches it only
// through StartTransfer and StopTransfer, which post their share of the work to the main thread as
// queued calls.
//
// Each packet of automatic sending, and the connect of each transfer, is an opportunity for the
// data and connection faults. A packet that no fault meets is written straight from the writer to
// the connection; one that a fault meets is written whole into memory first, changed, and written
// out now or later through the pending writes, which a single-shot timer drains: the main thread
// never sleeps for a fault.
class TDataStreaming : public QObject, public ITransferHandler {
    Q_OBJECT
public:
    TDataStreaming(TSettings& Settings, TLog& Log, TFaults& Faults, QObject* Parent = nullptr);

    TTransferAnswer StartTransfer(const QString& PeerAddress, const QString& PortText,
                                  const TWait& Wait) override;
    TTransferAnswer StopTransfer() override;

    // The port of the command server while it listens (0 otherwise): a transfer to that port on
    // this machine is refused.
    void SetCommandPort(quint16 Port) { FCommandPort = Port; }

    // Starts or stops the send timer.
    void SetSending(bool Active);
    // Sets the send timer's period from the send-period setting.
    void ApplySendPeriod();
    // One tick of the send timer: reconnects if needed and writes the samples that are due.
    void Tick();

    // The test transmissions. Each throws when the data connection is not open or fails.
    void SendGarbage();
    void SendExtremeHeader();
    void SendTestPacket();

    // For the views, without waiting: the connection's target, whether it is open, and the
    // samples counted as sent.
    QString DataTarget() const;
    bool IsDataConnectionOpen() const { return FConnection.LastKnownOpen(); }
    std::int64_t TotalSamplesSent() const { return FTotalSamplesSent; }
    int SendTimerInterval() const { return FTimerSendData.interval(); }

private:
    void EnableTestTransmissions(bool Enable);
    // The connection faults of a startTransfer: whether one says not to connect, and the ms that
    // they delay the connect; each firing logged.
    bool ConnectFaults(const QString& Target, int& DelayMs);
    // A new transfer with automatic sending: the sample count, the packet index and every effect
    // of the data faults start again.
    void RestartStream();
    // Whether a fault keeps this tick from forming a packet: pending writes or a jitter's hold.
    bool HeldByFaults();
    // Writes the samples that are due as one or more packets; returns after at most one
    // TickBudget so that a rate far beyond what the connection carries keeps the main thread
    // responsive (the rest follows at the next tick, as elapsed time says).
    void SendDueSamples(std::int64_t Due);
    // Forms one packet of N samples per channel, numbered from FTotalSamplesSent, for the channel
    // lines given, and writes it (or has the faults that fire at it act on it). A packet that
    // fails part of the way leaves what was written before the failure on the wire. Returns
    // whether its samples count as sent.
    bool SendDataPacket(const QStringList& Lines, std::uint32_t N);
    bool SendFaultedPacket(TPacketPlan& Plan, const QStringList& Lines, std::int64_t Index,
                           const std::vector<TFiredFault>& Fired);
    // Writes what the faults hold back and may go out now; false while something still waits
    // (the timer then comes back for it) or when the connection failed.
    bool FlushPending();
    // Gives up what the faults hold back: the stream goes on from the first sample of it.
    void DropPending();
    void LogFault(const TFiredFault& Fault, const QString& What);
    long double ClockNow();
    void SendDataHeader(const TDataHeader& Header);
    void RequireOpenConnection();

    TSettings& FSettings;
    TLog& FLog;
    TFaults& FFaults;
    TDataConnection FConnection;
    QTimer FTimerSendData;
    QTimer FConnectionWatch;
    QTimer FPendingTimer; // single shot: when held-back bytes or a held tick may go out
    std::atomic<quint16> FCommandPort{0};
    TProtocolParser FParserHelper;
    TStopWatch FStopWatch;
    std::int64_t FTotalSamplesSent = 0; // main thread only
    std::vector<std::uint8_t> FBuffer;  // reused for every write

    // What the data and connection faults have set in motion, main thread only but FNoConnect.
    std::atomic<bool> FNoConnect{false}; // a no-connect fired at the last startTransfer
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
