/*
 * Checks a data stream packet by packet across successive connections. Bytes go into a
 * per-connection TPacketReader through Receive, or ReceiveRoom then Received. Each item the reader
 * yields goes through Take: complete packets to CheckPacket, skipped bytes to Stray, and a
 * malformed packet is held until the bytes up to the next start marker are known. CheckPacket
 * keeps the predicted next sample number and the last RelativeTime across connections. It checks
 * the packet's contents through SampleFault and SignalFault. BeginConnection must precede any
 * bytes; EndConnection settles what is left, and every finding lands in FStats.
 */
#include "tools/daqclient/StreamValidator.h"

#include "common/Exceptions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// What is left of a lone header once the reader has dropped its start marker.
constexpr std::size_t LoneHeaderRest = DataHeaderLength - MarkerLength;

// Sample numbers run modulo 2^64 here as in the writer; only a forged header gets near the end.
std::int64_t SampleNumber(std::int64_t First, std::int64_t Offset) {
    // The sum is taken in unsigned arithmetic so that it wraps instead of overflowing: First =
    // INT64_MAX with Offset 1 gives INT64_MIN.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(First) +
                                     static_cast<std::uint64_t>(Offset));
}

// One sample as its channel's type reads it.
std::string SampleText(TSampleType Type, const std::uint8_t* Bytes) {
    // int32 channels print as decimal integers; every other type is read as a float.
    if (Type == stInt32) {
        return std::to_string(LoadLittleEndian<std::int32_t>(Bytes));
    }
    char Text[32];
    // Nine significant digits are enough to tell any two floats apart, so expected and actual
    // never print alike while differing.
    std::snprintf(Text, sizeof Text, "%.9g", static_cast<double>(LoadLittleEndian<float>(Bytes)));
    return Text;
}

// The first sample of a packet as its header gives it; -1 says nothing. Copied out before it
// goes into an optional, which would bind a reference to the misaligned field.
std::optional<std::int64_t> DeclaredFirst(const TDataHeader& Header) {
    const std::int64_t SoFar = Header.SamplesAcquiredSoFar;
    if (SoFar == -1) {
        return std::nullopt;
    }
    return SoFar;
}

} // namespace

TStreamValidator::TStreamValidator(const std::vector<std::string>& DataTypes,
                                   std::vector<TSignal> Signals, TSignalContext Context)
    : FDataTypes(DataTypes), FSignals(std::move(Signals)), FContext(Context) {
    for (const std::string& DataType : DataTypes) {
        FTypes.push_back(SampleTypeOf(DataType));
    }
    // Extra signals are dropped and missing ones default-constructed, so FSignals can be indexed
    // by any channel number.
    FSignals.resize(DataTypes.size());
    FSignalExpected.resize(std::size_t{ChunkSamples} * SampleLength);
    // One chunk buffer per encoding, so counter channels of the same type share one encoding of
    // the expected numbers.
    for (std::vector<std::uint8_t>& Expected : FExpected) {
        Expected.resize(std::size_t{ChunkSamples} * SampleLength);
    }
}

void TStreamValidator::BeginConnection() {
    // Ending first counts the previous connection's leftovers as cut off before its reader is
    // replaced. FNextSample and FLastRelativeTime are kept, so continuity runs on across
    // connections.
    EndConnection();
    FReader.emplace();
    // Problems give Connections - 1 as the current connection's index.
    ++FStats.Connections;
    FPacketsOnConnection = 0;
    FPacketIndex = 0;
}

void TStreamValidator::Receive(std::span<const std::uint8_t> Bytes) {
    std::copy(Bytes.begin(), Bytes.end(), ReceiveRoom(Bytes.size()).begin());
    Received(Bytes.size());
}

std::span<std::uint8_t> TStreamValidator::ReceiveRoom(std::size_t MinBytes) {
    Assert(FReader.has_value(), "bytes received outside a data connection");
    return FReader->Room(MinBytes);
}

void TStreamValidator::Received(std::size_t Count) {
    // ReceiveRoom must have been called on this connection, since this dereferences the reader
    // without a check. Every item the new bytes complete is judged before returning.
    FReader->Commit(Count);
    for (;;) {
        const TReadItem Item = FReader->Next();
        if (Item.Kind == rikNeedMore) {
            return;
        }
        Take(Item);
    }
}

void TStreamValidator::EndConnection() {
    if (!FReader) {
        return;
    }
    const std::size_t Rest = FReader->PendingBytes();
    // Pending bytes behind a held malformed packet are its tail. Otherwise they are a packet the
    // close cut off, reported with the header's numbers when the reader already has a header.
    if (FMalformed) {
        SettleMalformed(Rest);
    } else if (Rest > 0) {
        FStats.CutOffBytes += Rest;
        const std::optional<TDataHeader>& Header = FReader->HeaderInHand();
        Problem(pkCutOff, Header ? DeclaredFirst(*Header) : std::nullopt,
                Header ? std::optional(std::uint64_t{Header->SamplesInPacket}) : std::nullopt,
                "the connection ended after " + std::to_string(Rest) + " bytes of it");
    }
    FReader.reset();
}

bool TStreamValidator::AtPacketBoundary() const noexcept {
    return FReader && FReader->PendingBytes() == 0 && !FMalformed;
}

void TStreamValidator::Take(const TReadItem& Item) {
    switch (Item.Kind) {
    case rikPacket:
        // A packet straight after a held malformed one means that one had no bytes left.
        SettleMalformed(0);
        CheckPacket(Item);
        break;
    case rikSkipped:
        if (FMalformed) {
            SettleMalformed(Item.ByteCount);
        } else {
            Stray(Item.ByteCount);
        }
        break;
    case rikMalformed:
        // A new malformed header settles the previous one with no rest before taking its place.
        SettleMalformed(0);
        FMalformed = TMalformed{Item.Problem, Item.Header};
        break;
    case rikNeedMore:
        break;
    }
}

void TStreamValidator::SettleMalformed(std::size_t Rest) {
    if (!FMalformed) {
        return;
    }
    // A rest equal to a header less its marker means nothing but the header came before the next
    // marker. That, or an impossible PacketSize, makes the marker and rest stray bytes. For
    // example, a lone header counts DataHeaderLength stray bytes.
    if (Rest == LoneHeaderRest ||
        FMalformed->Header.PacketSize > TPacketReader::DefaultMaxPacketSize) {
        Stray(MarkerLength + Rest);
    } else {
        ++FStats.MalformedPackets;
        Problem(pkMalformed, DeclaredFirst(FMalformed->Header),
                std::uint64_t{FMalformed->Header.SamplesInPacket}, FMalformed->Problem);
        // A real malformed packet takes a packet index, like a complete one.
        ++FPacketIndex;
    }
    FMalformed.reset();
}

void TStreamValidator::Stray(std::uint64_t Count) {
    FStats.StrayBytes += Count;
    // The bytes between two packets are one problem, however many pieces the reader made of them.
    // Nothing else can be listed at the same place in between.
    TStreamProblem* const Last = FStats.Problems.empty() ? nullptr : &FStats.Problems.back();
    // Pieces merge only while the last listed problem is a stray one at this connection and packet
    // index. For example, 10 and then 5 bytes with no packet between become one problem saying 15
    // bytes.
    const bool SameRun = Last && Last->Kind == pkStray &&
                         Last->Connection == FStats.Connections - 1 && Last->Packet == FPacketIndex;
    FStrayRun = SameRun ? FStrayRun + Count : Count;
    std::string Detail = std::to_string(FStrayRun) + " bytes that belong to no packet";
    if (SameRun) {
        Last->Detail = std::move(Detail);
    } else {
        Problem(pkStray, std::nullopt, std::nullopt, std::move(Detail));
    }
}

std::optional<std::int64_t> TStreamValidator::FirstSampleOf(const TReadItem& Item) const {
    const std::optional<std::int64_t> Declared = DeclaredFirst(Item.Header);
    // The header's number wins. A sample is read only when the packet has samples, the channel
    // count fits, and the first channel carries the counter; otherwise nothing is returned and
    // CheckPacket assumes continuity.
    if (Declared || Item.Header.SamplesInPacket == 0 || Item.Channels != FTypes.size() ||
        FSignals.front().Form != sfCounter) {
        return Declared;
    }
    if (FTypes.front() == stInt32) {
        // The number with these low 32 bits that lies nearest to the prediction.
        const auto Low = static_cast<std::uint32_t>(Item.SampleAsInt32(0, 0));
        // The low-32 difference read as signed lies in [-2^31, 2^31). For example, prediction
        // 4294967301 and Low 3 give offset -2 and sample 4294967299.
        const auto Offset =
            static_cast<std::int32_t>(Low - static_cast<std::uint32_t>(FNextSample));
        return SampleNumber(FNextSample, Offset);
    }
    if (FTypes.front() == stFloat32) {
        const float Value = Item.SampleAsFloat(0, 0);
        // Beyond 2^24 floats round: the prediction stands as long as it encodes to this value.
        if (Value == static_cast<float>(FNextSample)) {
            return FNextSample;
        }
        // The negated test also rejects NaN and infinities. The bound keeps the conversion within
        // int64.
        if (!(std::fabs(Value) < 9.0e18F)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(Value);
    }
    return std::nullopt;
}

void TStreamValidator::CheckPacket(const TReadItem& Item) {
    ++FStats.Packets;
    ++FPacketsOnConnection;
    const std::uint32_t Count = Item.Header.SamplesInPacket;
    FStats.SamplesPerChannel += Count;

    // Continuity goes on from the prediction where the packet does not say its numbers.
    const std::optional<std::int64_t> Read = FirstSampleOf(Item);
    // Without a number the prediction is used, so neither a gap nor a repeat can be found.
    const std::int64_t First = Read.value_or(FNextSample);
    if (First > FNextSample) {
        ++FStats.Gaps;
        // For example, prediction 100 and First 150 report 50 missing, "samples 100 to 149".
        const std::uint64_t Missing =
            static_cast<std::uint64_t>(First) - static_cast<std::uint64_t>(FNextSample);
        FStats.MissingSamples += Missing;
        Problem(pkGap, FNextSample, Missing,
                "samples " + std::to_string(FNextSample) + " to " + std::to_string(First - 1) +
                    " missing");
    } else if (First < FNextSample) {
        ++FStats.Repeats;
        // The count is capped at the packet's own samples. For example, prediction 100, First 40
        // and Count 20 give 20, not 60.
        const std::uint64_t Repeated = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(FNextSample) - static_cast<std::uint64_t>(First), Count);
        FStats.RepeatedSamples += Repeated;
        Problem(pkRepeat, First, Repeated,
                "it starts at sample " + std::to_string(First) + " but samples up to " +
                    std::to_string(FNextSample - 1) + " were received");
    }
    // The prediction moves to this packet's end even after a repeat, so it can go back. In the
    // example above it becomes 60.
    FNextSample = SampleNumber(First, Count);

    // Only the first fault found is reported per packet. RelativeTime is checked only when nothing
    // else is wrong, but it is recorded from every packet.
    std::string Fault;
    const std::uint32_t PacketType = Item.Header.PacketType;
    const double RelativeTime = Item.Header.RelativeTime;
    if (PacketType != 0) {
        Fault = "PacketType is " + std::to_string(PacketType) + ", not 0";
    } else if (Item.Channels != FTypes.size()) {
        Fault = "PacketSize " + std::to_string(Item.Header.PacketSize) + " makes " +
                std::to_string(Item.Channels) + " blocks of " + std::to_string(Count) +
                " samples, but getChannels listed " + std::to_string(FTypes.size()) + " channels";
    } else {
        Fault = SampleFault(Item, First);
    }
    if (Fault.empty() && FLastRelativeTime && RelativeTime < *FLastRelativeTime) {
        Fault = "RelativeTime " + std::to_string(RelativeTime) +
                " is earlier than the previous packet's " + std::to_string(*FLastRelativeTime);
    }
    FLastRelativeTime = RelativeTime;
    if (!Fault.empty()) {
        ++FStats.MalformedPackets;
        // Read rather than First, so the first sample is given only where the packet actually
        // tells it.
        Problem(pkMalformed, Read, Count, Fault);
    }
    // Incremented after the problems, so they carry this packet's index.
    ++FPacketIndex;
}

std::string TStreamValidator::SampleFault(const TReadItem& Item, std::int64_t First) {
    // Caller has matched Item.Channels to FTypes, and this rejection keeps every FExpected index
    // below stUnknown.
    for (std::uint32_t Channel = 0; Channel < Item.Channels; ++Channel) {
        if (FTypes[Channel] == stUnknown) {
            return ChannelName(Channel) + ": a data type without an encoding";
        }
    }
    // Chunk by chunk, so that what the samples should be is encoded once per type for all
    // channels and stays in the cache while they are compared with it.
    const std::uint32_t Count = Item.Header.SamplesInPacket;
    // For example, 10000 samples make chunks of 4096, 4096 and 1808.
    for (std::uint32_t Start = 0; Start < Count; Start += ChunkSamples) {
        const std::uint32_t Length = std::min(ChunkSamples, Count - Start);
        const std::int64_t ChunkFirst = SampleNumber(First, Start);
        // Reset per chunk, so each type is encoded at most once per chunk and reused by every
        // counter channel of that type.
        std::array<bool, stUnknown> Encoded{};
        for (std::uint32_t Channel = 0; Channel < Item.Channels; ++Channel) {
            if (FSignals[Channel].Form != sfCounter) {
                std::string Fault = SignalFault(Item, Channel, First, Start, Length);
                if (!Fault.empty()) {
                    return Fault;
                }
                continue;
            }
            const TSampleType Type = FTypes[Channel];
            const std::span<std::uint8_t> Expected(FExpected[Type]);
            if (!Encoded[Type]) {
                EncodeSampleNumbers(Expected, Type, ChunkFirst, Length);
                Encoded[Type] = true;
            }
            const std::span<const std::uint8_t> Actual = Item.Samples(Channel).subspan(
                std::size_t{Start} * SampleLength, std::size_t{Length} * SampleLength);
            // Whole-chunk comparison first; the search for the differing sample runs only on a
            // mismatch.
            if (std::memcmp(Actual.data(), Expected.data(), Actual.size()) == 0) {
                continue;
            }
            const auto Differs = std::mismatch(Actual.begin(), Actual.end(), Expected.begin());
            // The first differing byte is rounded down to its sample's start. With 4-byte samples,
            // a difference at byte 13 gives Offset 12 and Index Start + 3.
            const std::size_t Offset = static_cast<std::size_t>(Differs.first - Actual.begin()) /
                                       SampleLength * SampleLength;
            const std::size_t Index = Start + Offset / SampleLength;
            return ChannelName(Channel) + ": sample " + std::to_string(Index) + " is " +
                   SampleText(Type, Actual.data() + Offset) + ", expected " +
                   SampleText(Type, Expected.data() + Offset) + " for sample number " +
                   std::to_string(SampleNumber(First, static_cast<std::int64_t>(Index)));
        }
    }
    return {};
}

std::string TStreamValidator::SignalFault(const TReadItem& Item, std::uint32_t Channel,
                                          std::int64_t First, std::uint32_t Start,
                                          std::uint32_t Length) {
    const TSampleType Type = FTypes[Channel];
    const TSignal& Signal = FSignals[Channel];
    const std::int64_t ChunkFirst = SampleNumber(First, Start);
    const std::span<std::uint8_t> Expected =
        std::span(FSignalExpected).first(std::size_t{Length} * SampleLength);
    FillSignal(Signal, FContext, Channel, Type, ChunkFirst, Expected);
    const std::span<const std::uint8_t> Actual = Item.Samples(Channel).subspan(
        std::size_t{Start} * SampleLength, std::size_t{Length} * SampleLength);
    if (std::memcmp(Actual.data(), Expected.data(), Actual.size()) == 0) {
        return {};
    }
    // Only the samples that differ from the generator's are judged by their form's tolerance.
    for (std::uint32_t J = 0; J < Length; ++J) {
        const std::size_t Offset = std::size_t{J} * SampleLength;
        if (std::memcmp(Actual.data() + Offset, Expected.data() + Offset, SampleLength) == 0) {
            continue;
        }
        const std::int64_t K = SampleNumber(ChunkFirst, J);
        std::array<std::uint8_t, SampleLength> Wanted{};
        // SampleAccepted applies the signal's tolerance and writes the value it wanted into Wanted
        // for the message.
        if (SampleAccepted(Signal, FContext, Channel, Type, K, Actual.data() + Offset,
                           Wanted.data())) {
            continue;
        }
        // Start + J is the index within the channel's block, and K is that sample's number.
        return ChannelName(Channel) + ": sample " + std::to_string(Start + J) + " is " +
               SampleText(Type, Actual.data() + Offset) + ", expected " +
               SampleText(Type, Wanted.data()) + " for sample number " + std::to_string(K);
    }
    return {};
}

std::string TStreamValidator::ChannelName(std::uint32_t Channel) const {
    // Channels are numbered from 1 here, unlike the 0-based connection and packet indices in
    // problems.
    return "channel " + std::to_string(Channel + 1) + " (" + FDataTypes[Channel] + ")";
}

void TStreamValidator::Problem(TProblemKind Kind, std::optional<std::int64_t> FirstSample,
                               std::optional<std::uint64_t> Samples, std::string Detail) {
    // Beyond MaxProblems details are dropped, while the counters in FStats keep counting.
    if (FStats.Problems.size() < MaxProblems) {
        FStats.Problems.push_back(
            {Kind, FStats.Connections - 1, FPacketIndex, FirstSample, Samples, std::move(Detail)});
    }
}
