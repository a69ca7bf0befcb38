/*
 * Applies the data-stream faults to outgoing packets. For each packet, Opportunity asks TFaults
 * what fires. BeforePacket then changes the header and the stream-wide state (counter and time
 * shifts, drift, jitter, throttle), or closes the connection. SendPacketBytes corrupts, drops,
 * duplicates, splits, delays, truncates or swaps the bytes and queues them in FPending.
 * FlushPending writes due entries to the connection and arms the shared wake timer for the next
 * one. HoldsTick is asked before each tick; DropPending rewinds the caller's sample position by
 * reference so that discarded samples are produced again.
 */
#include "engine/StreamFaults.h"

#include "common/Exceptions.h"
#include "engine/DataConnection.h"
#include "engine/EngineErrors.h"
#include "engine/Faults.h"
#include "engine/Log.h"
#include "engine/PacketFaults.h"
#include "engine/Settings.h"

#include <QStringBuilder>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

TStreamFaults::TStreamFaults(TFaults& Faults, TLog& Log, TSettings& Settings,
                             TDataConnection& Connection, QTimer& WakeTimer,
                             std::int64_t& SamplesSent, std::int64_t& UnitsSent)
    : FFaults(Faults), FLog(Log), FSettings(Settings), FConnection(Connection),
      FWakeTimer(WakeTimer), FSamplesSent(SamplesSent), FUnitsSent(UnitsSent) {}

void TStreamFaults::Restart(bool Replaying) {
    FReplaying = Replaying;
    FPacketIndex = 0;
    FCounterShift = 0;
    FTimeShift = 0;
    FClock.Reset();
    FJitterId.clear();
    FHeldTickUntil.reset();
    FStallingTruncateId.clear();
    FPending.Clear();
    FSwapped.clear();
    // A timeout armed during the previous transfer must not wake this one.
    FWakeTimer.stop();
    // Reseeding from the seed setting on every restart makes the same seed fire the same faults in
    // each transfer.
    FFaults.Restart(ffData, FSettings.Text(siSeed).toULongLong());
}

void TStreamFaults::SendingStopped() {
    // A packet held for a swap goes out now that no next packet comes; a truncate's stall and a
    // held tick end with the timer.
    for (TPendingWrite& Write : FSwapped)
        FPending.Push(std::move(Write));
    FSwapped.clear();
    FStallingTruncateId.clear();
    FHeldTickUntil.reset();
    // Writes that are not due yet stay queued, and FlushPending arms the wake timer for them.
    FlushPending();
}

bool TStreamFaults::StalledByTruncate() {
    // A truncate that ends in a stall keeps the stream held while its fault is active; once it is
    // removed the id is cleared, so later calls skip the lookup.
    if (FStallingTruncateId.isEmpty())
        return false;
    if (FFaults.IsActive(FStallingTruncateId))
        return true;
    FStallingTruncateId.clear();
    return false;
}

std::optional<std::vector<TFiredFault>>
TStreamFaults::Opportunity(const TPacketPlan& Plan, long double Elapsed, std::int64_t& Index) {
    // Every packet takes an index, whether or not something fires, so fault conditions and log
    // lines count all packets.
    Index = FPacketIndex++;
    // While packets are swapped or throttled, even an untouched packet must go through the queue
    // to keep the order, so it gets an empty list instead of nullopt.
    const bool Held = !FSwapped.empty() || FPending.Throttled();
    if (!FFaults.HasDataFaults() && !Held)
        return std::nullopt;
    std::vector<TFiredFault> Fired;
    if (FFaults.HasDataFaults())
        Fired = FFaults.PacketFirings({.Packet = Index,
                                       .ElapsedMs = static_cast<std::int64_t>(Elapsed * 1000),
                                       .FirstSample = Plan.FirstSample,
                                       .Samples = Plan.SamplesPerBlock,
                                       .Channels = static_cast<std::int64_t>(Plan.Channels)});
    if (Fired.empty() && !Held)
        return std::nullopt;
    return Fired;
}

// nullopt leaves the caller to send the packet normally; false means it was not sent (closed
// before it, or truncated); true means it was queued, held or dropped.
std::optional<bool> TStreamFaults::MeetPacket(TPacketPlan& Plan, TSampleSource& Source,
                                              const TProtocolParser& Markers, long double Elapsed) {
    std::int64_t Index = 0;
    const auto Fired = Opportunity(Plan, Elapsed, Index);
    if (!Fired)
        return std::nullopt;
    if (!BeforePacket(Plan, *Fired, Index, !FSettings.IsOn(siNegativeSamplesSoFar), Elapsed))
        return false;
    TPendingWrite Write;
    // The position before this packet is kept, so DropPending can rewind to it if the write never
    // completes.
    Write.FirstSample = FSamplesSent;
    const TWriteResult Result = AppendDataPacket(Write.Bytes, Markers, Plan, Source);
    // An unknown data type gets its own exception; any other failure to form the packet counts as
    // an assertion.
    if (Result.Status == wsUnknownDataType)
        throw EUnknownDataType(Result.ErrorMessage);
    if (!Result.Ok())
        throw EAssertionFailed(Result.ErrorMessage);
    return SendPacketBytes(std::move(Write), Plan, Index, *Fired, [&Source](std::size_t Channel) {
        return SampleTypeOf(Source.DataType(Channel));
    });
}

std::optional<bool>
TStreamFaults::MeetRecordedPacket(std::span<const std::uint8_t> Bytes, TPacketPlan& Plan,
                                  const std::function<TSampleType(std::size_t)>& TypeOf,
                                  bool CounterInHeader, long double Elapsed,
                                  std::int64_t Position) {
    std::int64_t Index = 0;
    const auto Fired = Opportunity(Plan, Elapsed, Index);
    if (!Fired)
        return std::nullopt;
    if (!BeforePacket(Plan, *Fired, Index, CounterInHeader, Elapsed))
        return false;
    TPendingWrite Write;
    Write.FirstSample = Position;
    // The recorded bytes are copied and their header is rewritten from the plan, so counter and
    // time jumps show in replayed packets too.
    Write.Bytes.assign(Bytes.begin(), Bytes.end());
    DataHeaderToBytes(Plan.Header, Write.Bytes.data());
    return SendPacketBytes(std::move(Write), Plan, Index, *Fired, TypeOf);
}

bool TStreamFaults::QueueBehindHeld(std::span<const std::uint8_t> Bytes, std::int64_t Position) {
    // With nothing queued and no throttle the caller writes directly; otherwise the packet is
    // queued, due now, so it cannot overtake the queued ones.
    if (!FPending.Throttled() && FPending.Empty())
        return false;
    TPendingWrite Write;
    Write.Bytes.assign(Bytes.begin(), Bytes.end());
    Write.NotBefore = TClock::now();
    Write.FirstSample = Position;
    FPending.Push(std::move(Write));
    return true;
}

bool TStreamFaults::ConnectFaults(const QString& Target, int& DelayMs) {
    // The connection faults are reseeded on every connect, so each attempt draws its firings
    // afresh.
    FFaults.Restart(ffConnection, FSettings.Text(siSeed).toULongLong());
    bool NoConnect = false;
    for (const TFiredFault& F : FFaults.ConnectFirings()) {
        if (F.Kind == fkNoConnect) {
            NoConnect = true;
            LogFault(F, QStringLiteral("startTransfer to ") % Target %
                            QStringLiteral(" answered without a data connection"));
        } else { // fkConnectDelay: the only other connection kind
            const auto Ms = static_cast<int>(F.Parameters.value(QLatin1String("ms")).toInteger());
            // Delays add to the caller's value: two delays of 100 and 250 ms add 350.
            DelayMs += Ms;
            LogFault(F, QStringLiteral("data connection to ") % Target %
                            QStringLiteral(" opened %1 ms late").arg(Ms));
        }
    }
    return NoConnect;
}

void TStreamFaults::LogFault(const TFiredFault& Fault, const QString& What) {
    FLog.Post(QStringLiteral("Fault ") % Fault.Id % QLatin1Char(' ') % FaultKindName(Fault.Kind) %
              QStringLiteral(": ") % What);
}

bool TStreamFaults::HoldsTick() {
    // A throttle whose fault is no longer active ends before flushing, so the queue drains at full
    // speed.
    if (FPending.Throttled() && !FFaults.IsActive(FPending.ThrottleId()))
        FPending.EndThrottle();
    // While queued writes wait, the tick is held, so new packets cannot get ahead of them.
    if (!FlushPending())
        return true;
    if (FJitterId.isEmpty())
        return false;
    if (FHeldTickUntil) {
        // After a held tick's time has passed, that tick goes on without a new draw; the next tick
        // draws again.
        if (TClock::now() < *FHeldTickUntil)
            return true;
        FHeldTickUntil.reset();
        return false;
    }
    const std::optional<std::uint64_t> Draw = FFaults.Draw(FJitterId);
    // No draw means the jitter fault is gone, so jitter stops.
    if (!Draw) {
        FJitterId.clear();
        return false;
    }
    // The hold is the draw modulo (ms + 1), from 0 to ms: with 20 ms a draw of 47 holds 47 % 21 =
    // 5 ms.
    const auto Hold = static_cast<int>(*Draw % static_cast<std::uint64_t>(FJitterMs + 1));
    if (Hold == 0)
        return false;
    FHeldTickUntil = TClock::now() + std::chrono::milliseconds(Hold);
    // The wake timer retries the tick when the hold ends.
    FWakeTimer.start(Hold);
    return true;
}

bool TStreamFaults::FlushPending() {
    if (FPending.Empty())
        return true;
    const TClock::time_point Now = TClock::now();
    try {
        const TPendingWrites::TFlushed Flushed = FPending.Flush(
            Now, [this](std::span<const std::uint8_t> Bytes) { FConnection.Write(Bytes); });
        if (Flushed.WakeAt) {
            // Rounding up keeps the timer from firing before the write is due: 2.3 ms left gives 3
            // ms.
            FWakeTimer.start(static_cast<int>(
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
        // A failed write is handled like a close: the queue is dropped so its samples come again
        // on reconnect.
        FLog.Post(QStringLiteral("Auto send data failed (trying to reconnect): ") + ErrorText(E));
        DropPending();
        FConnection.Disconnect();
        return false;
    }
}

void TStreamFaults::DropPending() {
    // The position is only moved back, to the earliest sample of any held or queued write: from
    // 1000, with a swapped write at 800 and a queued one at 600, it becomes 600.
    std::int64_t& Sent = Position();
    for (const TPendingWrite& Write : FSwapped)
        Sent = std::min(Sent, Write.FirstSample);
    if (const std::optional<std::int64_t> First = FPending.FirstSample())
        Sent = std::min(Sent, *First);
    FSwapped.clear();
    FPending.DropWrites();
}

namespace {

std::int64_t Whole(const TFiredFault& F, const char* Name) {
    // A missing or non-numeric parameter reads as 0.
    return F.Parameters.value(QLatin1String(Name)).toInteger();
}

} // namespace

bool TStreamFaults::BeforePacket(TPacketPlan& Plan, const std::vector<TFiredFault>& Fired,
                                 std::int64_t Index, bool CounterInHeader, long double Elapsed) {
    const TClock::time_point Now = TClock::now();
    // Changes are applied before logging, so the log text shows the packet's shifted first sample.
    const auto Samples = static_cast<std::int64_t>(Plan.SamplesPerBlock);
    // First what changes this packet's header and the stream from here on.
    for (const TFiredFault& F : Fired) {
        switch (F.Kind) {
        case fkCounterJump: {
            const std::int64_t Shift = Whole(F, "samples");
            FCounterShift += Shift;
            // Adding through unsigned arithmetic wraps instead of overflowing a signed value; a
            // shift of -200 takes 1000 to 800.
            Plan.FirstSample = static_cast<std::int64_t>(
                static_cast<std::uint64_t>(Plan.FirstSample) + static_cast<std::uint64_t>(Shift));
            // The header's counter follows only when the counter is carried in the header.
            if (CounterInHeader)
                Plan.Header.SamplesAcquiredSoFar = Plan.FirstSample;
            break;
        }
        case fkTimeJump: {
            const std::int64_t Ms = Whole(F, "ms");
            FTimeShift += static_cast<long double>(Ms) / 1000;
            // The current packet's time moves at once, 250 ms adding 0.25 s; FTimeShift keeps the
            // total.
            Plan.Header.RelativeTime += static_cast<double>(Ms) / 1000;
            break;
        }
        case fkDrift:
            FClock.AddDrift(F.Id, F.Parameters.value(QLatin1String("ppm")).toDouble(), Elapsed);
            break;
        case fkJitter:
            FJitterId = F.Id;
            FJitterMs = static_cast<int>(Whole(F, "ms"));
            break;
        case fkThrottle: {
            const std::int64_t Ms = Whole(F, "ms");
            // A zero ms throttle has no end time and lasts until its fault is removed.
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
    return true;
}

bool TStreamFaults::SendPacketBytes(TPendingWrite Write, const TPacketPlan& Plan,
                                    std::int64_t Index, const std::vector<TFiredFault>& Fired,
                                    const std::function<TSampleType(std::size_t)>& TypeOf) {
    const TClock::time_point Now = TClock::now();
    const QString Packet =
        PacketText(Index, Plan.FirstSample, static_cast<std::int64_t>(Plan.SamplesPerBlock));
    // Without a stall the write is due at once.
    Write.NotBefore = Now;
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
                            CorruptPacket(Write.Bytes, Plan, F.Parameters,
                                          TypeOf(static_cast<std::size_t>(Channel))));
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
            // Several stalls do not add up; the longest one decides.
            Write.NotBefore = std::max(Write.NotBefore, Now + std::chrono::milliseconds(Ms));
            LogFault(F, Packet % QStringLiteral(" held back for %1 ms").arg(Ms));
            break;
        }
        default:
            break;
        }
    }
    // A dropped packet is neither queued nor rewound; it counts as handled, like a sent one.
    if (Drop)
        return true;
    for (const TFiredFault& F : Fired) {
        if (F.Kind != fkTruncate)
            continue;
        const std::size_t Length = Write.Bytes.size();
        // Without a bytes parameter half the packet is kept, and never more than its length: a
        // 1000-byte packet is cut to 500.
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
        // Only the first truncate counts. Copies, pieces and swaps do not apply to a truncated
        // packet, and false tells the caller it was cut.
        FPending.Push(std::move(Write));
        return false;
    }
    std::vector<TPendingWrite> Writes;
    for (int Copy = 0; Copy < Copies; ++Copy) {
        const std::size_t Length = Write.Bytes.size();
        for (std::int64_t Piece = 0; Piece < Pieces; ++Piece) {
            // Piece bounds are Length*i/Pieces, so 10 bytes in 3 pieces give 0–3, 3–6 and 6–10,
            // each one gap after the last.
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
        // The next copy starts one gap after the previous copy's last piece.
        Write.NotBefore = Writes.back().NotBefore + std::chrono::milliseconds(GapMs);
    }
    if (Swap) {
        // Swapped writes wait in FSwapped and follow the next packet that is not swapped.
        for (TPendingWrite& W : Writes)
            FSwapped.push_back(std::move(W));
        return true;
    }
    for (TPendingWrite& W : Writes)
        FPending.Push(std::move(W));
    // The held packets go out behind this one, which makes the swap.
    for (TPendingWrite& W : FSwapped)
        FPending.Push(std::move(W));
    FSwapped.clear();
    return true;
}

long double TStreamFaults::Clock(long double Elapsed) {
    // Without drift, the elapsed time passes unchanged. Otherwise FClock adjusts it by the drifts
    // whose faults are still active.
    if (!FClock.Drifting())
        return Elapsed;
    return FClock.Read(Elapsed, [this](const QString& Id) { return FFaults.IsActive(Id); });
}
