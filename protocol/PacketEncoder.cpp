#include "protocol/PacketEncoder.h"

#include "common/Exceptions.h"
#include "common/StringUtils.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <string_view>

namespace {

constexpr std::uint32_t MaxPacketSize = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t SampleLength = 4;
constexpr std::size_t CountLength = 4;
// Beyond this many channels not even blocks without samples fit.
constexpr std::size_t MaxChannels = (MaxPacketSize - PacketSizeOfHeader) / CountLength;

bool EqualsAsciiLowered(std::string_view Text, std::string_view Lower) {
    if (Text.size() != Lower.size()) {
        return false;
    }
    for (std::size_t I = 0; I < Text.size(); ++I) {
        if (AsciiLower(Text[I]) != Lower[I]) {
            return false;
        }
    }
    return true;
}

// Sample numbers run modulo 2^64, so that no start value overflows.
std::int64_t SampleNumber(std::int64_t First, std::size_t Offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(First) + Offset);
}

// The sample loops are compiled for several instruction sets and the loader picks the widest the
// processor offers, so AVX2 and AVX-512 machines fill 32 or 64 bytes per instruction while the
// binary still runs on any x86-64. Each writes straight into memory that is already sized, with a
// 64-bit index and a 32-bit counter, the form in which both compilers vectorise it, unrolled so
// that the stores and not the loop set the pace.
// ThreadSanitizer instruments the function with which the loader picks a clone, and the loader
// calls it before the sanitizer's runtime is set up: a TSan build keeps the plain loops.
#if defined(__SANITIZE_THREAD__)
#define SAMPLE_LOOP
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SAMPLE_LOOP
#endif
#endif
#if defined(__x86_64__) && defined(__has_attribute) && !defined(SAMPLE_LOOP)
#if __has_attribute(target_clones)
#define SAMPLE_LOOP __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
#endif
#ifndef SAMPLE_LOOP
#define SAMPLE_LOOP
#endif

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

// Whether the blocks fit PacketSize; a multiplication, as a division costs more than a small
// packet's header.
bool FitsPacketSize(std::size_t Channels, std::uint32_t Samples) {
    const std::uint64_t BlockLength = CountLength + std::uint64_t{Samples} * SampleLength;
    std::uint64_t BlocksLength = 0;
    return !__builtin_mul_overflow(std::uint64_t{Channels}, BlockLength, &BlocksLength) &&
           BlocksLength <= MaxPacketSize - PacketSizeOfHeader;
}

std::optional<TEncodeResult> RefuseTooLarge(std::size_t Channels, std::uint32_t Samples) {
    if (FitsPacketSize(Channels, Samples)) {
        return std::nullopt;
    }
    return TEncodeResult{
        esPacketTooLarge,
        "Packet too large: " + std::to_string(Channels) + " channels of " +
            std::to_string(Samples) + " samples do not fit the 32-bit PacketSize (at most " +
            std::to_string(MaxSamplesInPacket(Channels)) + " samples per channel)"};
}

} // namespace

TSampleType SampleTypeOf(std::string_view DataType) {
    if (EqualsAsciiLowered(DataType, "32fs")) {
        return stFloat32;
    }
    if (EqualsAsciiLowered(DataType, "32is")) {
        return stInt32;
    }
    return stUnknown;
}

void AppendSampleCount(std::vector<std::uint8_t>& Buffer, std::uint32_t Count) {
    const std::size_t Start = Buffer.size();
    Buffer.resize(Start + CountLength);
    StoreLittleEndian(Buffer.data() + Start, Count);
}

void AppendSamples(std::vector<std::uint8_t>& Buffer, TSampleType Type, std::int64_t FirstSample,
                   std::uint32_t Count) {
    RequireEncoding(Type);
    const std::size_t Start = Buffer.size();
    Buffer.resize(Start + std::size_t{Count} * SampleLength);
    EncodeSamples(std::span(Buffer).subspan(Start), Type, FirstSample, Count);
}

void EncodeSamples(std::span<std::uint8_t> Dest, TSampleType Type, std::int64_t FirstSample,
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

void AppendDataHeader(std::vector<std::uint8_t>& Buffer, const TDataHeader& Header) {
    const std::size_t Start = Buffer.size();
    Buffer.resize(Start + DataHeaderLength);
    DataHeaderToBytes(Header, Buffer.data() + Start);
}

void AppendStopMarker(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers) {
    Buffer.insert(Buffer.end(), Markers.FStopPacketBytes.begin(), Markers.FStopPacketBytes.end());
}

std::uint32_t MaxSamplesInPacket(std::size_t Channels) {
    if (Channels == 0) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    if (Channels > MaxChannels) {
        return 0;
    }
    const std::size_t BlockLength = (MaxPacketSize - PacketSizeOfHeader) / Channels;
    return static_cast<std::uint32_t>((BlockLength - CountLength) / SampleLength);
}

std::size_t DataPacketLength(std::size_t Channels, std::uint32_t Samples) {
    return DataHeaderLength + Channels * (CountLength + std::size_t{Samples} * SampleLength) +
           MarkerLength;
}

TEncodeResult EncodeDataPacket(std::span<std::uint8_t> Dest, const TProtocolParser& Markers,
                               std::span<const std::string> DataTypes,
                               const TPacketContent& Content) {
    const std::size_t Channels = DataTypes.size();
    const std::uint32_t Samples = Content.SamplesInPacket;
    if (Channels == 0) {
        return {};
    }
    if (auto Refused = RefuseTooLarge(Channels, Samples)) {
        return std::move(*Refused);
    }
    if (Dest.size() < DataPacketLength(Channels, Samples)) {
        throw EAssertionFailed("Too little room for the packet");
    }

    TDataHeader Header;
    Header.StartPacket = Markers.FStartPacket.Int64Value();
    Header.PacketSize = static_cast<std::uint32_t>(
        PacketSizeOfHeader + Channels * (CountLength + std::size_t{Samples} * SampleLength));
    Header.PacketType = 0;
    Header.SamplesInPacket = Samples;
    Header.SamplesAcquiredSoFar = Content.SamplesAcquiredSoFar;
    Header.RelativeTime = Content.RelativeTime;
    DataHeaderToBytes(Header, Dest.data());

    std::size_t Length = DataHeaderLength;
    for (const std::string& DataType : DataTypes) {
        StoreLittleEndian(Dest.data() + Length, Samples);
        Length += CountLength;
        if (Samples == 0) {
            continue;
        }
        const TSampleType Type = SampleTypeOf(DataType);
        if (Type == stUnknown) {
            return {esUnknownDataType, "Unknown data type found: " + LowerAscii(DataType), Length};
        }
        EncodeSamples(Dest.subspan(Length), Type, Content.FirstSample, Samples);
        Length += std::size_t{Samples} * SampleLength;
    }
    std::copy(Markers.FStopPacketBytes.begin(), Markers.FStopPacketBytes.end(),
              Dest.data() + Length);
    return {esOk, {}, Length + MarkerLength};
}

TEncodeResult AppendDataPacket(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers,
                               std::span<const std::string> DataTypes,
                               const TPacketContent& Content) {
    const std::size_t Channels = DataTypes.size();
    if (Channels == 0) {
        return {};
    }
    if (auto Refused = RefuseTooLarge(Channels, Content.SamplesInPacket)) {
        return std::move(*Refused);
    }
    const std::size_t Start = Buffer.size();
    Buffer.resize(Start + DataPacketLength(Channels, Content.SamplesInPacket));
    TEncodeResult Result =
        EncodeDataPacket(std::span(Buffer).subspan(Start), Markers, DataTypes, Content);
    Buffer.resize(Start + Result.Length);
    return Result;
}
