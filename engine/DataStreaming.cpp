#include "engine/DataStreaming.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"
#include "engine/ChannelList.h"
#include "engine/EngineErrors.h"
#include "engine/Log.h"
#include "engine/Settings.h"
#include "engine/TestTransmissions.h"
#include "protocol/PacketWriter.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkInterface>
#include <QStringBuilder>
#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Writes go out in pieces of this size, so memory stays flat whatever the packet size. A piece
// this large makes the system call's cost vanish against the copying, and still stays in the
// caches between encoding and sending.
constexpr std::size_t WriteChunkBytes = 1 << 20;
// The most bytes one tick writes as its packet: a rate beyond what the connection carries would
// otherwise make every tick longer than the one before and hold the main thread.
constexpr std::size_t TickByteBudget = 32u << 20;
// While more is due than that budget, the connection cannot keep up with the rate, and the stream
// catches up in packets of what loopback carries in about a tenth of the send period, and at
// least MinCatchUpBytes: 4 MiB at 5 ms, 20 MiB at 100 ms. The operator's period still sets the
// grain of the stream, and a tick holds the main thread for a fraction of it. Measured on loopback
// with daqclient at 5 ms: packets of 4 MiB carry 10 to 15 % more than packets of 1 MiB, whose
// ticks come so often that their own work shows, and as much as packets of 8 MiB; much larger
// packets hold a client that checks whole packets too long at a time.
constexpr std::size_t CatchUpBytesPerMillisecond = WriteChunkBytes / 5;
constexpr std::size_t MinCatchUpBytes = 4 * WriteChunkBytes;

constexpr std::chrono::milliseconds ConnectTimeout{100};

// The channel lines and their signals as the source of a packet's blocks. A line's data type is
// read when the writer reaches its block, so that a line that is no channel ends the packet there.
class TChannelLineSource final : public TSampleSource {
public:
    TChannelLineSource(const QStringList& Lines, const std::vector<TSignal>& Signals,
                       const TSignalContext& Context)
        : FLines(Lines), FSignals(Signals), FContext(Context) {}

    std::string_view DataType(std::size_t Channel) override {
        FDataType = ChannelFields(FLines[static_cast<qsizetype>(Channel)]).DataType.toStdString();
        return FDataType;
    }

    void Fill(std::size_t Channel, TSampleType Type, std::int64_t FirstSample,
              std::span<std::uint8_t> Dest) override {
        if (Channel < FSignals.size())
            FillSignal(FSignals[Channel], FContext, Channel, Type, FirstSample, Dest);
        else
            TSampleSource::Fill(Channel, Type, FirstSample, Dest);
    }

private:
    const QStringList& FLines;
    const std::vector<TSignal>& FSignals;
    TSignalContext FContext;
    std::string FDataType;
};

// Whether Address (IPv4, dotted) reaches this machine: any loopback address, or one of its
// interfaces'.
// The start of the line logged for each packet of automatic sending.
constexpr QLatin1String PacketLogPrefix("Sent ");
constexpr QLatin1String PacketLogMiddle(" samples (total: ");

bool IsThisMachine(const QString& Address) {
    const QHostAddress Host(Address);
    return Host.isLoopback() || QNetworkInterface::allAddresses().contains(Host);
}

} // namespace

TDataStreaming::TDataStreaming(TSettings& Settings, TLog& Log, TFaults& Faults, QObject* Parent)
    : QObject(Parent), FSettings(Settings), FLog(Log),
      FConnection(
          [this] {
              FLog.Post(QStringLiteral("Data client connected"));
              FSettings.SetState(esDataConnectionOpen, true);
          },
          [this] {
              FLog.Post(QStringLiteral("Data client disconnected"));
              FSettings.SetState(esDataConnectionOpen, false);
          }),
      FStopWatch(false), FStreamFaults(Faults, Log, Settings, FConnection, FFaultTimer,
                                       FTotalSamplesSent, FUnitsSent) {
    FTimerSendData.setTimerType(Qt::PreciseTimer);
    connect(&FTimerSendData, &QTimer::timeout, this, &TDataStreaming::Tick);
    // While no tick tests the connection, this does, so that a client's close is seen (logged,
    // shown) within a send period, and the next startTransfer is not refused.
    connect(&FConnectionWatch, &QTimer::timeout, this, [this] {
        if (!FTimerSendData.isActive() && FConnection.LastKnownOpen())
            FConnection.IsOpen();
    });
    FFaultTimer.setSingleShot(true);
    FFaultTimer.setTimerType(Qt::PreciseTimer);
    connect(&FFaultTimer, &QTimer::timeout, this, [this] {
        if (FTimerSendData.isActive())
            Tick();
        else
            FStreamFaults.FlushPending();
    });
    EnableTestTransmissions(false);
    ApplySendPeriod();
    FConnectionWatch.start();
}

TTransferAnswer TDataStreaming::StartTransfer(const QString& PeerAddress, const QString& PortText,
                                              const TWait& Wait) {
    const std::int32_t Port = StrToInt(PortText.toStdString());
    if (Port < 1 || Port > 65535)
        throw EConvertError("port " + std::to_string(Port) +
                            " is out of range: a data port is 1 to 65535");
    if (static_cast<quint16>(Port) == FCommandPort.load() && IsThisMachine(PeerAddress))
        throw ENetworkError(QStringLiteral("port %1 is this emulator's own command port: the data "
                                           "connection would loop back into the command server")
                                .arg(Port));
    const QString Target = PeerAddress + QLatin1Char(':') + QString::number(Port);
    FConnection.SetTarget(PeerAddress, static_cast<std::uint16_t>(Port), ConnectTimeout);
    int DelayMs = 0;
    const bool NoConnect = FStreamFaults.ConnectFaults(Target, DelayMs);
    FNoConnect = NoConnect;
    if (NoConnect) {
        FConnection.Disconnect();
    } else {
        if (DelayMs > 0)
            Wait(DelayMs);
        FConnection.Connect();
    }
    // What follows the reply changes the main thread's state, so it runs there, in one piece and
    // never in the middle of a tick; the worker does not wait for it.
    const bool AutoSend = FSettings.IsOn(siAutoSend);
    return {QStringLiteral("streaming data to ") + Target, [this, AutoSend] {
                if (AutoSend) {
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            RestartStream();
                            FStopWatch.Start();
                            SetSending(true);
                            // The first tick at once; it restores the period.
                            FTimerSendData.setInterval(1);
                        },
                        Qt::QueuedConnection);
                } else {
                    QMetaObject::invokeMethod(
                        this, [this] { EnableTestTransmissions(true); }, Qt::QueuedConnection);
                }
            }};
}

void TDataStreaming::RestartStream() {
    FTotalSamplesSent = 0;
    FUnitsSent = 0;
    FReplayFinished = false;
    FReplay = FSettings.Replay();
    FCounters.StartTransfer(FConnection.BytesWritten());
    FSeed = FSettings.Text(siSeed).toULongLong();
    FStreamFaults.Restart(FReplay != nullptr);
    if (!FReplay)
        return;
    // Checked when set: a number of 0 or more.
    FReplaySpeed = StrToSingle(FSettings.Text(siReplaySpeed).toStdString());
    const auto& Units = FReplay->Stream.Units;
    const auto Span =
        static_cast<long double>(Units.back().Nanoseconds - Units.front().Nanoseconds);
    // The next round follows the last unit after the mean gap; a round that takes no time at all
    // takes a millisecond, so that a loop never makes every later round due at once.
    const long double MeanGap =
        Units.size() > 1 ? Span / static_cast<long double>(Units.size() - 1) : 0;
    FReplayRoundNs = std::max(Span + MeanGap, 1e6L);
    FLog.Post(
        QStringLiteral("Replay of '%1': %2 units (%3 packets, %4 bytes) over %5 s at speed "
                       "%6%7, %8")
            .arg(FReplay->File)
            .arg(Units.size())
            .arg(FReplay->Stream.Packets)
            .arg(FReplay->Stream.Bytes.size())
            .arg(static_cast<double>(FReplay->Duration()), 0, 'f', 3)
            .arg(static_cast<double>(FReplaySpeed))
            .arg(FReplaySpeed == 0 ? QStringLiteral(" (as fast as the connection carries)")
                                   : QString())
            .arg(FSettings.IsOn(siReplayLoop) ? QStringLiteral("looped") : QStringLiteral("once")));
}

TTransferAnswer TDataStreaming::StopTransfer() {
    QMetaObject::invokeMethod(
        this, [this] { SetSending(false); }, Qt::QueuedConnection);
    return {QString(), [this] {
                QMetaObject::invokeMethod(
                    this, [this] { EnableTestTransmissions(false); }, Qt::QueuedConnection);
            }};
}

void TDataStreaming::SetSending(bool Active) {
    if (Active) {
        FTimerSendData.start();
    } else {
        FTimerSendData.stop();
        FStreamFaults.SendingStopped();
    }
    FSettings.SetState(esSendTimerActive, Active);
}

void TDataStreaming::ApplySendPeriod() {
    const int Interval = StrToInt(FSettings.Text(siSendPeriodMs).toStdString());
    if (FTimerSendData.interval() != Interval)
        FTimerSendData.setInterval(Interval);
    if (FConnectionWatch.interval() != Interval)
        FConnectionWatch.setInterval(Interval);
}

void TDataStreaming::EnableTestTransmissions(bool Enable) {
    FSettings.SetState(esTestTransmissions, Enable);
}

void TDataStreaming::Tick() {
    ApplySendPeriod();
    if (FNoConnect)
        return;
    if (FStreamFaults.StalledByTruncate())
        return;
    try {
        if (!FConnection.IsOpen()) {
            // What a fault held back belongs to the connection that ended: its samples come
            // again on the next one, in whole packets.
            FStreamFaults.DropPending();
            FConnection.Connect();
            ++FCounters.Reconnects;
        }
    } catch (const std::exception& E) {
        FLog.Post(QStringLiteral("failed to reconnect: ") + ErrorText(E));
        return;
    }
    if (FStreamFaults.HoldsTick())
        return;
    try {
        const long double Elapsed = ClockNow();
        if (FReplay) {
            SendDueUnits(Elapsed);
        } else {
            const float Rate = StrToSingle(FSettings.Text(siSampleRate).toStdString());
            const long double Due = Elapsed * static_cast<long double>(Rate);
            constexpr long double Limit = 9223372036854775808.0L; // 2^63
            if (!(Due < Limit && Due > -Limit))
                throw EConvertError("the number of samples due exceeds the 64-bit range");
            SendDueSamples(static_cast<std::int64_t>(Due), Rate);
        }
    } catch (const ENetworkError& E) {
        FLog.Post(QStringLiteral("Auto send data failed (trying to reconnect): ") + ErrorText(E));
        FConnection.Disconnect();
        return;
    } catch (const std::exception& E) {
        FLog.Post(QStringLiteral("Auto send data failed: ") + ErrorText(E));
    }
    FStreamFaults.FlushPending();
}

long double TDataStreaming::ClockNow() {
    return FStreamFaults.Clock(FStopWatch.GetDurationInSeconds(false));
}

void TDataStreaming::SendDueSamples(std::int64_t Due, float Rate) {
    if (Due <= FTotalSamplesSent)
        return;
    const QStringList Lines = FSettings.ActiveChannelLines();
    std::int64_t N = Due - FTotalSamplesSent;
    if (!Lines.isEmpty()) {
        const auto Channels = static_cast<std::size_t>(Lines.size());
        // The samples per channel of a packet of at most Bytes, at least one.
        const auto SamplesWithin = [&](std::size_t Bytes) {
            return std::max<std::int64_t>(
                static_cast<std::int64_t>(SamplesWithinBytes(Channels, Bytes)), 1);
        };
        const std::int64_t Owed = N;
        bool AnotherPacketDue = false;
        if (Owed > SamplesWithin(TickByteBudget)) {
            N = SamplesWithin(CatchUpBytes());
            AnotherPacketDue = Owed - N >= N;
        }
        N = std::min<std::int64_t>(N, MaxSamplesInPacket(Channels));
        if (!SendDataPacket(Lines, static_cast<std::uint32_t>(N), Rate))
            return; // the samples come again in a later packet
        // While another whole packet is due, the next tick follows as soon as the events waiting
        // meanwhile are handled, instead of a whole period later, so the connection never runs
        // dry; that tick sets the selected period again. A smaller rest waits for the next period,
        // so that every packet of the catch-up is a whole one.
        if (AnotherPacketDue)
            FTimerSendData.setInterval(0);
    }
    // Without channels nothing is written, yet the samples count as sent.
    FTotalSamplesSent += N;
    FCounters.CountSent(N, FTotalSamplesSent, !Lines.isEmpty());
    FLog.Post(PacketLogPrefix + QString::number(N) + PacketLogMiddle +
              QString::number(FTotalSamplesSent) + QLatin1Char(')'));
}

bool TDataStreaming::IsPacketLogLine(QStringView Text) {
    return Text.startsWith(PacketLogPrefix) && Text.contains(PacketLogMiddle) &&
           Text.endsWith(QLatin1Char(')'));
}

std::size_t TDataStreaming::CatchUpBytes() const {
    return std::clamp<std::size_t>(CatchUpBytesPerMillisecond *
                                       static_cast<std::size_t>(FTimerSendData.interval()),
                                   MinCatchUpBytes, TickByteBudget);
}

long double TDataStreaming::UnitDue(std::int64_t Position) const {
    const auto& Units = FReplay->Stream.Units;
    const auto Count = static_cast<std::int64_t>(Units.size());
    const TStreamUnit& Unit = Units[static_cast<std::size_t>(Position % Count)];
    const long double Ns = static_cast<long double>(Position / Count) * FReplayRoundNs +
                           static_cast<long double>(Unit.Nanoseconds - Units.front().Nanoseconds);
    return Ns / 1e9L / FReplaySpeed;
}

void TDataStreaming::SendDueUnits(long double Elapsed) {
    const auto& Units = FReplay->Stream.Units;
    const auto Count = static_cast<std::int64_t>(Units.size());
    // As fast as the connection carries: what the saturated stream writes in a tick.
    const std::size_t Budget = FReplaySpeed == 0 ? CatchUpBytes() : TickByteBudget;
    const std::int64_t From = FUnitsSent;
    std::int64_t Packets = 0;
    std::size_t Written = 0;
    // One line for what a tick sent, however many units that was.
    const auto Report = [&] {
        const std::int64_t First = From % Count + 1;
        const std::int64_t Last = (FUnitsSent - 1) % Count + 1;
        if (FUnitsSent == From + 1)
            FLog.Post(QStringLiteral("Replayed unit %1 of %2: %3")
                          .arg(Last)
                          .arg(Count)
                          .arg(Packets > 0 ? QStringLiteral("a packet of %1 bytes").arg(Written)
                                           : QStringLiteral("%1 bytes of no packet").arg(Written)));
        else if (FUnitsSent > From)
            FLog.Post(QStringLiteral("Replayed units %1 to %2 of %3: %4 packets, %5 bytes")
                          .arg(First)
                          .arg(Last)
                          .arg(Count)
                          .arg(Packets)
                          .arg(Written));
    };
    try {
        for (;;) {
            if (FUnitsSent >= Count && !FSettings.IsOn(siReplayLoop)) {
                Report();
                if (!FReplayFinished) {
                    FLog.Post(QStringLiteral("Replay finished: %1 packets, %2 bytes")
                                  .arg(FReplay->Stream.Packets)
                                  .arg(FReplay->Stream.Bytes.size()));
                    // No next packet comes to write a swapped one after.
                    FStreamFaults.SendingStopped();
                }
                FReplayFinished = true;
                return;
            }
            FReplayFinished = false;
            if (FReplaySpeed > 0 && UnitDue(FUnitsSent) > Elapsed)
                break;
            if (Written >= Budget) {
                // The rest as soon as the events waiting meanwhile are handled; that tick sets
                // the selected period again.
                FTimerSendData.setInterval(0);
                break;
            }
            const std::int64_t Position = FUnitsSent;
            const TStreamUnit& Unit = Units[static_cast<std::size_t>(Position % Count)];
            if (!SendUnit(Unit, Position, Elapsed))
                break; // the unit comes again
            FUnitsSent = Position + 1;
            Written += Unit.Length;
            if (Unit.Packet) {
                ++Packets;
                FTotalSamplesSent += Unit.Header.SamplesInPacket;
            }
            FCounters.CountSent(Unit.Packet ? Unit.Header.SamplesInPacket : 0, FTotalSamplesSent,
                                Unit.Packet);
            // What the faults hold back goes out before the next unit is formed.
            if (!FStreamFaults.FlushPending())
                break;
        }
    } catch (...) {
        Report();
        throw;
    }
    Report();
}

bool TDataStreaming::SendUnit(const TStreamUnit& Unit, std::int64_t Position, long double Elapsed) {
    const std::span<const std::uint8_t> Bytes = FReplay->Stream.UnitBytes(Unit);
    if (!Unit.Packet) {
        if (!FStreamFaults.QueueBehindHeld(Bytes, Position))
            FConnection.Write(Bytes);
        return true;
    }
    // The shifts of the jumps rewrite the header; -1 samples so far stays what it says.
    const bool CounterInHeader = Unit.Header.SamplesAcquiredSoFar != -1;
    TPacketPlan Plan{.Header = Unit.Header,
                     .Channels = Unit.Channels,
                     .SamplesPerBlock = Unit.Header.SamplesInPacket,
                     .FirstSample = Unit.Header.SamplesAcquiredSoFar};
    const std::int64_t CounterShift = FStreamFaults.CounterShift();
    const long double TimeShift = FStreamFaults.TimeShift();
    if (CounterShift != 0) {
        Plan.FirstSample = static_cast<std::int64_t>(static_cast<std::uint64_t>(Plan.FirstSample) +
                                                     static_cast<std::uint64_t>(CounterShift));
        if (CounterInHeader)
            Plan.Header.SamplesAcquiredSoFar = Plan.FirstSample;
    }
    if (TimeShift != 0)
        Plan.Header.RelativeTime += static_cast<double>(TimeShift);
    // A sample's corrupt takes the encoding that getChannels gives the client for that channel.
    const auto TypeOf = [this](std::size_t Channel) {
        const QStringList Lines = FSettings.ActiveChannelLines();
        return Channel < static_cast<std::size_t>(Lines.size())
                   ? SampleTypeOf(ChannelFields(Lines[static_cast<qsizetype>(Channel)])
                                      .DataType.toStdString())
                   : stInt32;
    };
    if (const std::optional<bool> Counted = FStreamFaults.MeetRecordedPacket(
            Bytes, Plan, TypeOf, CounterInHeader, Elapsed, Position))
        return *Counted;
    if (CounterShift == 0 && TimeShift == 0) {
        FConnection.Write(Bytes);
        return true;
    }
    FBuffer.assign(Bytes.begin(), Bytes.end());
    DataHeaderToBytes(Plan.Header, FBuffer.data());
    FConnection.Write(FBuffer);
    return true;
}

bool TDataStreaming::SendDataPacket(const QStringList& Lines, std::uint32_t N, float Rate) {
    // One reading of the stopwatch stamps the packet and tells the faults where it stands.
    const long double Elapsed = FStopWatch.GetDurationInSeconds(false);
    // Sample numbers run modulo 2^64, also when a counter-jump shifts them.
    const auto First =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(FTotalSamplesSent) +
                                  static_cast<std::uint64_t>(FStreamFaults.CounterShift()));
    TPacketPlan Plan =
        PlanDataPacket(FParserHelper, static_cast<std::size_t>(Lines.size()),
                       {.FirstSample = First,
                        .SamplesInPacket = N,
                        .SamplesAcquiredSoFar = FSettings.IsOn(siNegativeSamplesSoFar) ? -1 : First,
                        .RelativeTime = static_cast<double>(FStreamFaults.Clock(Elapsed) +
                                                            FStreamFaults.TimeShift())});
    const std::shared_ptr<const std::vector<TSignal>> Signals = FSettings.ActiveSignals();
    TChannelLineSource Source(Lines, *Signals, {.Seed = FSeed, .Rate = static_cast<double>(Rate)});
    const std::optional<bool> Faulted =
        FStreamFaults.MeetPacket(Plan, Source, FParserHelper, Elapsed);
    if (!Faulted) {
        FBuffer.resize(WriteChunkBytes);
        const TWriteResult Result = WriteDataPacket(
            FBuffer, FParserHelper, Plan, Source,
            [this](std::span<const std::uint8_t> Piece) { FConnection.Write(Piece); });
        if (Result.Status == wsUnknownDataType)
            throw EUnknownDataType(Result.ErrorMessage);
        // SendDueSamples keeps every packet within MaxSamplesInPacket.
        if (!Result.Ok())
            throw EAssertionFailed(Result.ErrorMessage);
    }
    const bool Counted = Faulted.value_or(true);
    if (FPacketObserver && Counted)
        FPacketObserver(TSentPacket(Source, First, N, static_cast<std::size_t>(Lines.size()),
                                    static_cast<double>(Rate)));
    return Counted;
}

void TDataStreaming::RequireOpenConnection() {
    if (!FConnection.IsOpen())
        throw ENetworkError(QStringLiteral("The data connection is not open."));
}

void TDataStreaming::SendDataHeader(const TDataHeader& Header) {
    FBuffer.resize(DataHeaderLength);
    DataHeaderToBytes(Header, FBuffer.data());
    FConnection.Write(FBuffer);
}

void TDataStreaming::SendGarbage() {
    RequireOpenConnection();
    FConnection.Write(GarbageLine());
}

void TDataStreaming::SendExtremeHeader() {
    RequireOpenConnection();
    SendDataHeader(ExtremeHeader(FParserHelper));
}

void TDataStreaming::SendTestPacket() {
    RequireOpenConnection();
    FBuffer.clear();
    AppendTestPacket(FBuffer, FParserHelper);
    FConnection.Write(FBuffer);
}

QString TDataStreaming::DataTarget() const {
    const QString Host = FConnection.Host();
    return Host.isEmpty() ? QString()
                          : Host + QLatin1Char(':') + QString::number(FConnection.Port());
}
