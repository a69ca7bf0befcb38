#include "engine/DataStreaming.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"
#include "engine/ChannelList.h"
#include "engine/EngineErrors.h"
#include "engine/Faults.h"
#include "engine/Log.h"
#include "engine/PacketFaults.h"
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

// The channel lines as the source of a packet's blocks. A line's data type is read when the writer
// reaches its block, so that a line that is no channel ends the packet there.
class TChannelLineSource final : public TSampleSource {
public:
    explicit TChannelLineSource(const QStringList& Lines) : FLines(Lines) {}

    std::string_view DataType(std::size_t Channel) override {
        FDataType = ChannelFields(FLines[static_cast<qsizetype>(Channel)]).DataType.toStdString();
        return FDataType;
    }

private:
    const QStringList& FLines;
    std::string FDataType;
};

// Whether Address (IPv4, dotted) reaches this machine: any loopback address, or one of its
// interfaces'.
bool IsThisMachine(const QString& Address) {
    const QHostAddress Host(Address);
    return Host.isLoopback() || QNetworkInterface::allAddresses().contains(Host);
}

} // namespace

TDataStreaming::TDataStreaming(TSettings& Settings, TLog& Log, TFaults& Faults, QObject* Parent)
    : QObject(Parent), FSettings(Settings), FLog(Log), FFaults(Faults),
      FConnection(
          [this] {
              FLog.Post(QStringLiteral("Data client connected"));
              FSettings.SetState(esDataConnectionOpen, true);
          },
          [this] {
              FLog.Post(QStringLiteral("Data client disconnected"));
              FSettings.SetState(esDataConnectionOpen, false);
          }),
      FStopWatch(false) {
    FTimerSendData.setTimerType(Qt::PreciseTimer);
    connect(&FTimerSendData, &QTimer::timeout, this, &TDataStreaming::Tick);
    // While no tick tests the connection, this does, so that a client's close is seen (logged,
    // shown) within a send period, and the next startTransfer is not refused.
    connect(&FConnectionWatch, &QTimer::timeout, this, [this] {
        if (!FTimerSendData.isActive() && FConnection.LastKnownOpen())
            FConnection.IsOpen();
    });
    FPendingTimer.setSingleShot(true);
    FPendingTimer.setTimerType(Qt::PreciseTimer);
    connect(&FPendingTimer, &QTimer::timeout, this, [this] {
        if (FTimerSendData.isActive())
            Tick();
        else
            FlushPending();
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
    const bool NoConnect = ConnectFaults(Target, DelayMs);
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

bool TDataStreaming::ConnectFaults(const QString& Target, int& DelayMs) {
    FFaults.Restart(ffConnection, FSettings.Text(siSeed).toULongLong());
    bool NoConnect = false;
    for (const TFiredFault& F : FFaults.ConnectFirings()) {
        if (F.Kind == fkNoConnect) {
            NoConnect = true;
            LogFault(F, QStringLiteral("startTransfer to ") % Target %
                            QStringLiteral(" answered without a data connection"));
        } else { // fkConnectDelay: the only other connection kind
            const auto Ms = static_cast<int>(F.Parameters.value(QLatin1String("ms")).toInteger());
            DelayMs += Ms;
            LogFault(F, QStringLiteral("data connection to ") % Target %
                            QStringLiteral(" opened %1 ms late").arg(Ms));
        }
    }
    return NoConnect;
}

void TDataStreaming::RestartStream() {
    FTotalSamplesSent = 0;
    FPacketIndex = 0;
    FCounterShift = 0;
    FTimeShift = 0;
    FClock.Reset();
    FJitterId.clear();
    FHeldTickUntil.reset();
    FStallingTruncateId.clear();
    FPending.Clear();
    FSwapped.clear();
    FPendingTimer.stop();
    FFaults.Restart(ffData, FSettings.Text(siSeed).toULongLong());
}

void TDataStreaming::LogFault(const TFiredFault& Fault, const QString& What) {
    FLog.Post(QStringLiteral("Fault ") % Fault.Id % QLatin1Char(' ') % FaultKindName(Fault.Kind) %
              QStringLiteral(": ") % What);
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
        // A packet held for a swap goes out now that no next packet comes; a truncate's stall
        // and a held tick end with the timer.
        for (TPendingWrite& Write : FSwapped)
            FPending.Push(std::move(Write));
        FSwapped.clear();
        FStallingTruncateId.clear();
        FHeldTickUntil.reset();
        FlushPending();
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
    if (!FStallingTruncateId.isEmpty()) {
        if (FFaults.IsActive(FStallingTruncateId))
            return;
        FStallingTruncateId.clear();
    }
    try {
        if (!FConnection.IsOpen()) {
            // What a fault held back belongs to the connection that ended: its samples come
            // again on the next one, in whole packets.
            DropPending();
            FConnection.Connect();
        }
    } catch (const std::exception& E) {
        FLog.Post(QStringLiteral("failed to reconnect: ") + ErrorText(E));
        return;
    }
    if (HeldByFaults())
        return;
    try {
        const long double Elapsed = ClockNow();
        const float Rate = StrToSingle(FSettings.Text(siSampleRate).toStdString());
        const long double Due = Elapsed * static_cast<long double>(Rate);
        constexpr long double Limit = 9223372036854775808.0L; // 2^63
        if (!(Due < Limit && Due > -Limit))
            throw EConvertError("the number of samples due exceeds the 64-bit range");
        SendDueSamples(static_cast<std::int64_t>(Due));
    } catch (const ENetworkError& E) {
        FLog.Post(QStringLiteral("Auto send data failed (trying to reconnect): ") + ErrorText(E));
        FConnection.Disconnect();
        return;
    } catch (const std::exception& E) {
        FLog.Post(QStringLiteral("Auto send data failed: ") + ErrorText(E));
    }
    FlushPending();
}

long double TDataStreaming::ClockNow() {
    const long double Elapsed = FStopWatch.GetDurationInSeconds(false);
    if (!FClock.Drifting())
        return Elapsed;
    return FClock.Read(Elapsed, [this](const QString& Id) { return FFaults.IsActive(Id); });
}

bool TDataStreaming::HeldByFaults() {
    if (FPending.Throttled() && !FFaults.IsActive(FPending.ThrottleId()))
        FPending.EndThrottle();
    if (!FlushPending())
        return true;
    if (FJitterId.isEmpty())
        return false;
    if (FHeldTickUntil) {
        if (TClock::now() < *FHeldTickUntil)
            return true;
        FHeldTickUntil.reset();
        return false;
    }
    const std::optional<std::uint64_t> Draw = FFaults.Draw(FJitterId);
    if (!Draw) {
        FJitterId.clear();
        return false;
    }
    const auto Hold = static_cast<int>(*Draw % static_cast<std::uint64_t>(FJitterMs + 1));
    if (Hold == 0)
        return false;
    FHeldTickUntil = TClock::now() + std::chrono::milliseconds(Hold);
    FPendingTimer.start(Hold);
    return true;
}

bool TDataStreaming::FlushPending() {
    if (FPending.Empty())
        return true;
    const TClock::time_point Now = TClock::now();
    try {
        const TPendingWrites::TFlushed Flushed = FPending.Flush(
            Now, [this](std::span<const std::uint8_t> Bytes) { FConnection.Write(Bytes); });
        if (Flushed.WakeAt) {
            FPendingTimer.start(static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(*Flushed.WakeAt - Now).count()));
            return false;
        }
        if (Flushed.After == awNothing)
            return true;
        // The end of a truncated packet: its samples, and those of what waits behind it, come
        // again.
        DropPending();
        if (Flushed.After == awStall)
            FStallingTruncateId = Flushed.FaultId;
        else if (Flushed.After == awReset)
            FConnection.Abort();
        else
            FConnection.Disconnect();
        return false;
    } catch (const ENetworkError& E) {
        FLog.Post(QStringLiteral("Auto send data failed (trying to reconnect): ") + ErrorText(E));
        DropPending();
        FConnection.Disconnect();
        return false;
    }
}

void TDataStreaming::DropPending() {
    for (const TPendingWrite& Write : FSwapped)
        FTotalSamplesSent = std::min(FTotalSamplesSent, Write.FirstSample);
    if (const std::optional<std::int64_t> First = FPending.FirstSample())
        FTotalSamplesSent = std::min(FTotalSamplesSent, *First);
    FSwapped.clear();
    FPending.DropWrites();
}

void TDataStreaming::SendDueSamples(std::int64_t Due) {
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
            const std::size_t CatchUpBytes = std::clamp<std::size_t>(
                CatchUpBytesPerMillisecond * static_cast<std::size_t>(FTimerSendData.interval()),
                MinCatchUpBytes, TickByteBudget);
            N = SamplesWithin(CatchUpBytes);
            AnotherPacketDue = Owed - N >= N;
        }
        N = std::min<std::int64_t>(N, MaxSamplesInPacket(Channels));
        if (!SendDataPacket(Lines, static_cast<std::uint32_t>(N)))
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
    FLog.Post(QStringLiteral("Sent %1 samples (total: %2)").arg(N).arg(FTotalSamplesSent));
}

bool TDataStreaming::SendDataPacket(const QStringList& Lines, std::uint32_t N) {
    // Sample numbers run modulo 2^64, also when a counter-jump shifts them.
    const auto First = static_cast<std::int64_t>(static_cast<std::uint64_t>(FTotalSamplesSent) +
                                                 static_cast<std::uint64_t>(FCounterShift));
    TPacketPlan Plan =
        PlanDataPacket(FParserHelper, static_cast<std::size_t>(Lines.size()),
                       {.FirstSample = First,
                        .SamplesInPacket = N,
                        .SamplesAcquiredSoFar = FSettings.IsOn(siNegativeSamplesSoFar) ? -1 : First,
                        .RelativeTime = static_cast<double>(ClockNow() + FTimeShift)});
    const std::int64_t Index = FPacketIndex++;
    if (FFaults.HasDataFaults() || !FSwapped.empty() || FPending.Throttled()) {
        std::vector<TFiredFault> Fired;
        if (FFaults.HasDataFaults())
            Fired = FFaults.PacketFirings({.Packet = Index,
                                           .ElapsedMs = FStopWatch.GetDurationInMs(false),
                                           .FirstSample = First,
                                           .Samples = N,
                                           .Channels = Lines.size()});
        if (!Fired.empty() || !FSwapped.empty() || FPending.Throttled())
            return SendFaultedPacket(Plan, Lines, Index, Fired);
    }
    TChannelLineSource Source(Lines);
    FBuffer.resize(WriteChunkBytes);
    const TWriteResult Result =
        WriteDataPacket(FBuffer, FParserHelper, Plan, Source,
                        [this](std::span<const std::uint8_t> Piece) { FConnection.Write(Piece); });
    if (Result.Status == wsUnknownDataType)
        throw EUnknownDataType(Result.ErrorMessage);
    // SendDueSamples keeps every packet within MaxSamplesInPacket.
    if (!Result.Ok())
        throw EAssertionFailed(Result.ErrorMessage);
    return true;
}

bool TDataStreaming::SendFaultedPacket(TPacketPlan& Plan, const QStringList& Lines,
                                       std::int64_t Index, const std::vector<TFiredFault>& Fired) {
    const auto Whole = [](const TFiredFault& F, const char* Name) {
        return F.Parameters.value(QLatin1String(Name)).toInteger();
    };
    const TClock::time_point Now = TClock::now();
    const auto Samples = static_cast<std::int64_t>(Plan.SamplesPerBlock);
    // First what changes this packet's header and the stream from here on.
    for (const TFiredFault& F : Fired) {
        switch (F.Kind) {
        case fkCounterJump: {
            const std::int64_t Shift = Whole(F, "samples");
            FCounterShift += Shift;
            Plan.FirstSample = static_cast<std::int64_t>(
                static_cast<std::uint64_t>(Plan.FirstSample) + static_cast<std::uint64_t>(Shift));
            if (!FSettings.IsOn(siNegativeSamplesSoFar))
                Plan.Header.SamplesAcquiredSoFar = Plan.FirstSample;
            break;
        }
        case fkTimeJump: {
            const std::int64_t Ms = Whole(F, "ms");
            FTimeShift += static_cast<long double>(Ms) / 1000;
            Plan.Header.RelativeTime += static_cast<double>(Ms) / 1000;
            break;
        }
        case fkDrift:
            FClock.AddDrift(F.Id, F.Parameters.value(QLatin1String("ppm")).toDouble(),
                            FStopWatch.GetDurationInSeconds(false));
            break;
        case fkJitter:
            FJitterId = F.Id;
            FJitterMs = static_cast<int>(Whole(F, "ms"));
            break;
        case fkThrottle: {
            const std::int64_t Ms = Whole(F, "ms");
            FPending.Throttle(
                F.Id, Whole(F, "bytes-per-second"),
                Ms > 0 ? std::optional(Now + std::chrono::milliseconds(Ms)) : std::nullopt, Now);
            break;
        }
        default:
            break;
        }
    }
    const QString Packet = PacketText(Index, Plan.FirstSample, Samples);
    for (const TFiredFault& F : Fired) {
        switch (F.Kind) {
        case fkCounterJump:
            LogFault(F, Packet % QStringLiteral(": sample numbers shifted by %1 from here on")
                                     .arg(Whole(F, "samples")));
            break;
        case fkTimeJump:
            LogFault(F, Packet % QStringLiteral(": RelativeTime shifted by %1 ms from here on")
                                     .arg(Whole(F, "ms")));
            break;
        case fkDrift:
            LogFault(F, Packet %
                            QStringLiteral(": the clock runs %1 ppm %2 from here on")
                                .arg(std::abs(F.Parameters.value(QLatin1String("ppm")).toDouble()))
                                .arg(F.Parameters.value(QLatin1String("ppm")).toDouble() > 0
                                         ? QStringLiteral("fast")
                                         : QStringLiteral("slow")));
            break;
        case fkJitter:
            LogFault(F, Packet % QStringLiteral(": each tick held back by up to %1 ms from here on")
                                     .arg(Whole(F, "ms")));
            break;
        case fkThrottle:
            LogFault(F, Packet % QStringLiteral(": the stream limited to %1 bytes/s %2")
                                     .arg(Whole(F, "bytes-per-second"))
                                     .arg(Whole(F, "ms") > 0
                                              ? QStringLiteral("for %1 ms").arg(Whole(F, "ms"))
                                              : QStringLiteral("until removed")));
            break;
        default:
            break;
        }
    }
    // A close before the packet: its samples come again on the next connection.
    for (const TFiredFault& F : Fired) {
        if (F.Kind != fkCloseData)
            continue;
        const QString How = F.Parameters.value(QLatin1String("how")).toString();
        LogFault(F, QStringLiteral("data connection ended by a ") % How %
                        QStringLiteral(" before ") % Packet);
        DropPending();
        if (How == QLatin1String("reset"))
            FConnection.Abort();
        else
            FConnection.Disconnect();
        return false;
    }
    // The packet whole in memory, for the faults that change it, cut it, hold it or repeat it.
    TChannelLineSource Source(Lines);
    TPendingWrite Write;
    Write.NotBefore = Now;
    Write.FirstSample = FTotalSamplesSent;
    const TWriteResult Result = AppendDataPacket(Write.Bytes, FParserHelper, Plan, Source);
    if (Result.Status == wsUnknownDataType)
        throw EUnknownDataType(Result.ErrorMessage);
    if (!Result.Ok())
        throw EAssertionFailed(Result.ErrorMessage);
    bool Drop = false;
    bool Swap = false;
    int Copies = 1;
    std::int64_t Pieces = 1;
    std::int64_t GapMs = 0;
    for (const TFiredFault& F : Fired) {
        switch (F.Kind) {
        case fkCorrupt: {
            const std::int64_t Channel = Whole(F, "channel");
            LogFault(F, Packet % QStringLiteral(": ") %
                            CorruptPacket(
                                Write.Bytes, Plan, F.Parameters,
                                SampleTypeOf(Source.DataType(static_cast<std::size_t>(Channel)))));
            break;
        }
        case fkDropPacket:
            Drop = true;
            LogFault(F, Packet % QStringLiteral(" not sent"));
            break;
        case fkDuplicatePacket:
            ++Copies;
            LogFault(F, Packet % QStringLiteral(" sent twice"));
            break;
        case fkSwapPackets:
            Swap = true;
            LogFault(F, Packet % QStringLiteral(" held back until after the next packet"));
            break;
        case fkSplit:
            Pieces = Whole(F, "pieces");
            GapMs = Whole(F, "gap-ms");
            LogFault(
                F, Packet %
                       QStringLiteral(" split into %1 writes %2 ms apart").arg(Pieces).arg(GapMs));
            break;
        case fkStall: {
            const std::int64_t Ms = Whole(F, "ms");
            Write.NotBefore = std::max(Write.NotBefore, Now + std::chrono::milliseconds(Ms));
            LogFault(F, Packet % QStringLiteral(" held back for %1 ms").arg(Ms));
            break;
        }
        default:
            break;
        }
    }
    if (Drop)
        return true;
    for (const TFiredFault& F : Fired) {
        if (F.Kind != fkTruncate)
            continue;
        const std::size_t Length = Write.Bytes.size();
        const auto Bytes = std::min<std::size_t>(F.Parameters.contains(QLatin1String("bytes"))
                                                     ? static_cast<std::size_t>(Whole(F, "bytes"))
                                                     : Length / 2,
                                                 Length);
        const QString Then = F.Parameters.value(QLatin1String("then")).toString();
        Write.Bytes.resize(Bytes);
        Write.After = Then == QLatin1String("reset")   ? awReset
                      : Then == QLatin1String("stall") ? awStall
                                                       : awClose;
        Write.FaultId = F.Id;
        LogFault(F, Packet % QStringLiteral(" cut after %1 of %2 bytes, then a %3")
                                 .arg(Bytes)
                                 .arg(Length)
                                 .arg(Then));
        FPending.Push(std::move(Write));
        return false;
    }
    std::vector<TPendingWrite> Writes;
    for (int Copy = 0; Copy < Copies; ++Copy) {
        const std::size_t Length = Write.Bytes.size();
        for (std::int64_t Piece = 0; Piece < Pieces; ++Piece) {
            const std::size_t From =
                Length * static_cast<std::size_t>(Piece) / static_cast<std::size_t>(Pieces);
            const std::size_t To =
                Length * static_cast<std::size_t>(Piece + 1) / static_cast<std::size_t>(Pieces);
            TPendingWrite& Part = Writes.emplace_back();
            Part.Bytes.assign(Write.Bytes.begin() + static_cast<std::ptrdiff_t>(From),
                              Write.Bytes.begin() + static_cast<std::ptrdiff_t>(To));
            Part.NotBefore = Write.NotBefore + std::chrono::milliseconds(GapMs * Piece);
            Part.FirstSample = Write.FirstSample;
        }
        Write.NotBefore = Writes.back().NotBefore + std::chrono::milliseconds(GapMs);
    }
    if (Swap) {
        for (TPendingWrite& W : Writes)
            FSwapped.push_back(std::move(W));
        return true;
    }
    for (TPendingWrite& W : Writes)
        FPending.Push(std::move(W));
    for (TPendingWrite& W : FSwapped)
        FPending.Push(std::move(W));
    FSwapped.clear();
    return true;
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
