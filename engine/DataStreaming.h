#pragma once

#include "common/StopWatch.h"
#include "engine/CommandChannel.h"
#include "engine/DataConnection.h"
#include "engine/ReplayFile.h"
#include "engine/SentPacket.h"
#include "engine/StreamFaults.h"
#include "engine/TrafficCounters.h"
#include "protocol/Protocol.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class TFaults;
class TLog;
class TSettings;

// The data connection and everything written on it: starting and stopping a transfer for the
// command channel, the send timer whose ticks write the samples that have become due, and the
// three test transmissions. Lives on the main thread; the command channel's worker reaches it only
// through StartTransfer and StopTransfer, which post their share of the work to the main thread as
// queued calls.
//
// Each packet of automatic sending, and the connect of each transfer, is an opportunity for the
// data and connection faults (TStreamFaults). A packet that no fault meets is written straight
// from the writer to the connection.
//
// With a recording to replay when a transfer starts (replay-file), automatic sending sends the
// recording's units instead of generated packets, each when the transfer's clock reaches its
// recorded time over replay-speed; its packets are opportunities of the data faults as well.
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
    // Any thread, without waiting.
    const TTransferCounters& Counters() const { return FCounters; }
    std::int64_t BytesWritten() const { return FConnection.BytesWritten(); }

    // Has Observer learn of every generated packet that counts as sent (none: an empty one). A
    // replay's packets are not generated and not shown to it.
    void SetPacketObserver(TPacketObserver Observer) { FPacketObserver = std::move(Observer); }

    // Whether Text (a log line without its time stamp) is the line logged for each packet of
    // automatic sending, so that a view can leave those out.
    static bool IsPacketLogLine(QStringView Text);

private:
    void EnableTestTransmissions(bool Enable);
    // A new transfer with automatic sending: the sample count and the faults' effects start
    // again.
    void RestartStream();
    // Writes the samples that are due as one or more packets; returns after at most one
    // TickBudget so that a rate far beyond what the connection carries keeps the main thread
    // responsive (the rest follows at the next tick, as elapsed time says).
    void SendDueSamples(std::int64_t Due, float Rate);
    // Forms one packet of N samples per channel, numbered from FTotalSamplesSent, for the channel
    // lines given and their signals at Rate, and writes it (or has the faults that fire at it act
    // on it). A packet that fails part of the way leaves what was written before the failure on
    // the wire. Returns whether its samples count as sent.
    bool SendDataPacket(const QStringList& Lines, std::uint32_t N, float Rate);
    // The bytes one tick writes while the connection cannot keep up.
    std::size_t CatchUpBytes() const;
    // Replay: sends the units that are due at Elapsed seconds of the transfer, as many as one tick
    // may write.
    void SendDueUnits(long double Elapsed);
    // Writes the unit at Position (units sent before it, over every round), or has the faults act
    // on it; returns whether it counts as sent.
    bool SendUnit(const TStreamUnit& Unit, std::int64_t Position, long double Elapsed);
    // The transfer's second at which the unit at Position is due.
    long double UnitDue(std::int64_t Position) const;
    // The transfer's clock now, as the faults make it run.
    long double ClockNow();
    void SendDataHeader(const TDataHeader& Header);
    void RequireOpenConnection();

    TSettings& FSettings;
    TLog& FLog;
    TDataConnection FConnection;
    QTimer FTimerSendData;
    QTimer FConnectionWatch;
    std::atomic<quint16> FCommandPort{0};
    TProtocolParser FParserHelper;
    TStopWatch FStopWatch;
    std::int64_t FTotalSamplesSent = 0; // main thread only
    std::uint64_t FSeed = 0;            // of noise signals: the seed at the start of the transfer
    std::vector<std::uint8_t> FBuffer;  // reused for every write
    TTransferCounters FCounters;        // written on the main thread only
    TPacketObserver FPacketObserver;    // main thread only

    // The replay of the current transfer (none: generated packets), main thread only: taken with
    // its speed when the transfer starts.
    std::shared_ptr<const TReplay> FReplay;
    long double FReplaySpeed = 1;
    long double FReplayRoundNs = 0; // from a round's first unit to the next round's
    std::int64_t FUnitsSent = 0;    // over every round
    bool FReplayFinished = false;

    std::atomic<bool> FNoConnect{false}; // a no-connect fired at the last startTransfer
    QTimer FFaultTimer; // single shot: when bytes a fault held back, or a held tick, may go out
    TStreamFaults FStreamFaults;
};
