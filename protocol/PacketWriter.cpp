#include "protocol/PacketWriter.h"

#include "common/Exceptions.h"
#include "common/StringUtils.h"
#include "protocol/SampleLoop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <string_view>

namespace {

constexpr std::uint32_t MaxPacketSize = std::numeric_limits<std::uint32_t>::max();

// PacketSize of Channels blocks of Samples samples each, 28 + M * (4 + 4N): the one place of the
// formula. Nothing when it does not fit the 32-bit field. A multiplication, as a division costs
// more than a small packet's header.
std::optional<std::uint32_t> PacketSizeOf(std::size_t Channels, std::uint32_t Samples) {
    const std::uint64_t BlockLength = CountLength + std::uint64_t{Samples} * SampleLength;
    std::uint64_t BlocksLength = 0;
    if (__builtin_mul_overflow(std::uint64_t{Channels}, BlockLength, &BlocksLength) ||
        BlocksLength > MaxPacketSize - PacketSizeOfHeader) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(PacketSizeOfHeader + BlocksLength);
}

// The bytes a packet occupies: what PacketSize counts, and the start and stop markers around it.
std::uint64_t OccupiedBytes(std::uint32_t PacketSize) {
    return MarkerLength + std::uint64_t{PacketSize} + MarkerLength;
}

// Sample numbers run modulo 2^64, so that no start value overflows.
std::int64_t SampleNumber(std::int64_t First, std::size_t Offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(First) + Offset);
}

// Each sample loop (SampleLoop.h) writes straight into memory that is already sized, with a 64-bit
// index and a 32-bit counter, the form in which both compilers vectorise it, unrolled so that the
// stores and not the loop set the pace.

// Sample numbers that all fit 32 bits: their conversion rounds like the 64-bit one.
SAMPLE_LOOP void WriteFloatsOf32(std::uint8_t* Dest, std::uint32_t First, std::size_t Count) {
    auto Number = First;
#pragma GCC unroll 4
    for (std::size_t J = 0; J < Count; ++J, ++Number) {
        StoreLittleEndian(Dest + J * SampleLength,
                          static_cast<float>(static_cast<std::int32_t>(Number)));
    }
}

SAMPLE_LOOP void FillFloats(std::uint8_t* Dest, float Value, std::size_t Count) {
#pragma GCC unroll 4
    for (std::size_t J = 0; J < Count; ++J) {
        StoreLittleEndian(Dest + J * SampleLength, Value);
    }
}

SAMPLE_LOOP void WriteInt32s(std::uint8_t* Dest, std::uint32_t First, std::size_t Count) {
    auto Number = First;
#pragma GCC unroll 4
    for (std::size_t J = 0; J < Count; ++J, ++Number) {
        StoreLittleEndian(Dest + J * SampleLength, static_cast<std::int32_t>(Number));
    }
}

// Beyond 2^31 in magnitude neighbouring floats lie at least 256 apart, so a run of sample numbers
// becomes long stretches of one float each. Writes the samples from First (at most Count) that
// round to the same float as First; only for |First| below 2^62, so that the neighbouring float
// and the midpoint fit 64 bits.
std::uint32_t WriteFloatStretch(std::uint8_t* Dest, std::int64_t First, std::uint32_t Count) {
    const auto Value = static_cast<float>(First);
    // The float above Value: its bit pattern plus one, or minus one for a negative Value.
    const auto Bits = std::bit_cast<std::uint32_t>(Value);
    const auto Next = std::bit_cast<float>(First > 0 ? Bits + 1 : Bits - 1);
    // Numbers below the midpoint round to Value, those above it to Next; the midpoint itself goes
    // to the neighbour with the even significand, which the conversion decides.
    const auto Low = static_cast<std::int64_t>(Value);
    const std::int64_t Midpoint = Low + (static_cast<std::int64_t>(Next) - Low) / 2;
    const std::int64_t End = static_cast<float>(Midpoint) == Value ? Midpoint + 1 : Midpoint;
    const auto Stretch = static_cast<std::uint32_t>(std::min<std::int64_t>(Count, End - First));
    FillFloats(Dest, Value, Stretch);
    return Stretch;
}

void WriteFloats(std::uint8_t* Dest, std::int64_t First, std::uint32_t Count) {
    constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t StretchLimit = std::int64_t{1} << 62;
    while (Count > 0) {
        std::uint32_t Done = 1;
        if (First >= Int32Min && First <= Int32Max) {
            Done = static_cast<std::uint32_t>(std::min<std::int64_t>(Count, Int32Max - First + 1));
            WriteFloatsOf32(Dest, static_cast<std::uint32_t>(First), Done);
        } else if (First > -StretchLimit && First < StretchLimit) {
            Done = WriteFloatStretch(Dest, First, Count);
        } else {
            StoreLittleEndian(Dest, static_cast<float>(First));
        }
        Dest += std::size_t{Done} * SampleLength;
        First = SampleNumber(First, Done);
        Count -= Done;
    }
}

void WriteSamples(std::uint8_t* Dest, TSampleType Type, std::int64_t First, std::uint32_t Count) {
    if (Type == stFloat32) {
        WriteFloats(Dest, First, Count);
    } else {
        WriteInt32s(Dest, static_cast<std::uint32_t>(First), Count);
    }
}

// Samples up to the next cache-line boundary: a vector store that straddles two lines takes
// twice as long, so the bulk of a run starts on a boundary.
std::uint32_t SamplesBeforeCacheLine(const std::uint8_t* Dest, std::uint32_t Count) {
    constexpr std::uintptr_t CacheLine = 64;
    const auto Address = reinterpret_cast<std::uintptr_t>(Dest);
    const std::uintptr_t Gap = (CacheLine - Address % CacheLine) % CacheLine;
    if (Gap % SampleLength != 0) {
        return 0; // no sample ever starts on a boundary
    }
    return std::min<std::uint32_t>(Count, static_cast<std::uint32_t>(Gap / SampleLength));
}

void RequireEncoding(TSampleType Type) {
    if (Type == stUnknown) {
        throw EAssertionFailed("Samples of an unknown data type cannot be encoded");
    }
}

// Whether the writers write Plan: a packet needs a channel, and its blocks must fit PacketSize.
bool Writable(const TPacketPlan& Plan) {
    return Plan.Channels > 0 && PacketSizeOf(Plan.Channels, Plan.SamplesPerBlock).has_value();
}

// What the writers report for a plan they do not write.
TWriteResult Refusal(const TPacketPlan& Plan) {
    if (Plan.Channels == 0) {
        return {};
    }
    return {wsPacketTooLarge, "Packet too large: " + std::to_string(Plan.Channels) +
                                  " channels of " + std::to_string(Plan.SamplesPerBlock) +
                                  " samples do not fit the 32-bit PacketSize (at most " +
                                  std::to_string(MaxSamplesInPacket(Plan.Channels)) +
                                  " samples per channel)"};
}

} // namespace

TSampleType SampleTypeOf(std::string_view DataType) {
    // Both names have four characters, lower-cased once and compared whole: this runs for every
    // block of every packet.
    constexpr std::size_t NameLength = 4;
    if (DataType.size() != NameLength) {
        return stUnknown;
    }
    std::array<char, NameLength> Lower{};
    std::transform(DataType.begin(), DataType.end(), Lower.begin(), AsciiLower<char>);
    const std::string_view Name(Lower.data(), NameLength);
    if (Name == "32fs") {
        return stFloat32;
    }
    if (Name == "32is") {
        return stInt32;
    }
    return stUnknown;
}

void EncodeSampleNumbers(std::span<std::uint8_t> Dest, TSampleType Type, std::int64_t FirstSample,
                         std::uint32_t Count) {
    // Tested before a message is built: this runs for every run of samples.
    RequireEncoding(Type);
    if (Dest.size() < std::size_t{Count} * SampleLength) {
        throw EAssertionFailed("Too little room for the samples");
    }
    const std::uint32_t Head = SamplesBeforeCacheLine(Dest.data(), Count);
    WriteSamples(Dest.data(), Type, FirstSample, Head);
    WriteSamples(Dest.data() + std::size_t{Head} * SampleLength, Type,
                 SampleNumber(FirstSample, Head), Count - Head);
}

std::size_t DataPacketLength(std::size_t Channels, std::uint32_t Samples) {
    const std::optional<std::uint32_t> PacketSize = PacketSizeOf(Channels, Samples);
    Assert(PacketSize.has_value(), "The packet does not fit PacketSize");
    return OccupiedBytes(*PacketSize);
}

std::uint64_t SamplesWithinBytes(std::size_t Channels, std::uint64_t Bytes) {
    Assert(Channels > 0, "Without channels any number of samples fits");
    const std::optional<std::uint32_t> Empty = PacketSizeOf(Channels, 0);
    const std::optional<std::uint32_t> OneSample = PacketSizeOf(Channels, 1);
    if (!Empty || !OneSample || Bytes <= OccupiedBytes(*Empty)) {
        return 0;
    }
    return (Bytes - OccupiedBytes(*Empty)) / (*OneSample - *Empty);
}

std::uint32_t MaxSamplesInPacket(std::size_t Channels) {
    if (Channels == 0) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(SamplesWithinBytes(Channels, OccupiedBytes(MaxPacketSize)));
}

TPacketPlan PlanDataPacket(const TProtocolParser& Markers, std::size_t Channels,
                           const TPacketContent& Content) {
    TPacketPlan Plan;
    Plan.Header.StartPacket = Markers.FStartPacket.Int64Value();
    Plan.Header.PacketSize = PacketSizeOf(Channels, Content.SamplesInPacket).value_or(0);
    Plan.Header.PacketType = 0;
    Plan.Header.SamplesInPacket = Content.SamplesInPacket;
    Plan.Header.SamplesAcquiredSoFar = Content.SamplesAcquiredSoFar;
    Plan.Header.RelativeTime = Content.RelativeTime;
    Plan.Channels = Channels;
    Plan.SamplesPerBlock = Content.SamplesInPacket;
    Plan.FirstSample = Content.FirstSample;
    return Plan;
}

void TSampleSource::Fill(std::size_t /*Channel*/, TSampleType Type, std::int64_t FirstSample,
                         std::span<std::uint8_t> Dest) {
    EncodeSampleNumbers(Dest, Type, FirstSample,
                        static_cast<std::uint32_t>(Dest.size() / SampleLength));
}

TWriteResult WriteDataPacket(std::span<std::uint8_t> Chunk, const TProtocolParser& Markers,
                             const TPacketPlan& Plan, TSampleSource& Source,
                             const TPacketSink& Sink) {
    if (!Writable(Plan)) {
        return Refusal(Plan);
    }
    Assert(Chunk.size() >= DataHeaderLength, "A chunk must hold a packet's header");
    std::size_t Used = 0;
    std::size_t HandedOver = 0;
    const auto HandOver = [&] {
        Sink(Chunk.first(Used));
        HandedOver += Used;
        Used = 0;
    };
    const auto MakeRoom = [&](std::size_t Bytes) {
        if (Chunk.size() - Used < Bytes) {
            HandOver();
        }
    };
    // What Source throws ends the packet: what was written before it goes out first.
    const auto FromSource = [&](const auto& Call) {
        try {
            return Call();
        } catch (...) {
            HandOver();
            throw;
        }
    };

    DataHeaderToBytes(Plan.Header, Chunk.data());
    Used = DataHeaderLength;
    const std::uint32_t Samples = Plan.SamplesPerBlock;
    for (std::size_t Channel = 0; Channel < Plan.Channels; ++Channel) {
        const std::string_view DataType = FromSource([&] { return Source.DataType(Channel); });
        const TSampleType Type = SampleTypeOf(DataType);
        MakeRoom(CountLength);
        StoreLittleEndian(Chunk.data() + Used, Samples);
        Used += CountLength;
        if (Type == stUnknown && Samples > 0) {
            std::string Message = "Unknown data type found: " + LowerAscii(DataType);
            HandOver();
            return {wsUnknownDataType, std::move(Message), HandedOver};
        }
        for (std::uint32_t Done = 0; Done < Samples;) {
            MakeRoom(SampleLength);
            const auto Run = static_cast<std::uint32_t>(
                std::min<std::size_t>(Samples - Done, (Chunk.size() - Used) / SampleLength));
            FromSource([&] {
                Source.Fill(Channel, Type, SampleNumber(Plan.FirstSample, Done),
                            Chunk.subspan(Used, std::size_t{Run} * SampleLength));
            });
            Used += std::size_t{Run} * SampleLength;
            Done += Run;
        }
    }
    MakeRoom(MarkerLength);
    std::copy(Markers.FStopPacketBytes.begin(), Markers.FStopPacketBytes.end(),
              Chunk.data() + Used);
    Used += MarkerLength;
    HandOver();
    return {wsOk, {}, HandedOver};
}

TWriteResult AppendDataPacket(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers,
                              const TPacketPlan& Plan, TSampleSource& Source) {
    if (!Writable(Plan)) {
        return Refusal(Plan);
    }
    const std::size_t Start = Buffer.size();
    Buffer.resize(Start + DataPacketLength(Plan.Channels, Plan.SamplesPerBlock));
    // The buffer holds the whole packet, so the writer hands over what it wrote in one piece, also
    // when it fails part of the way: the buffer keeps just that. Shrinking moves nothing.
    return WriteDataPacket(std::span(Buffer).subspan(Start), Markers, Plan, Source,
                           [&Buffer, Start](std::span<const std::uint8_t> Written) {
                               Buffer.resize(Start + Written.size());
                           });
}
