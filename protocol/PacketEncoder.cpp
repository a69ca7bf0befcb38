#include "protocol/PacketEncoder.h"

#include "common/Exceptions.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

constexpr std::uint32_t MaxPacketSize = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t SampleLength = 4;
constexpr std::size_t CountLength = 4;
// Beyond this many channels not even blocks without samples fit.
constexpr std::size_t MaxChannels = (MaxPacketSize - PacketSizeOfHeader) / CountLength;

char AsciiLower(char C) {
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

bool EqualsAsciiLowered(std::string_view Text, std::string_view Lower) {
    return std::equal(Text.begin(), Text.end(), Lower.begin(), Lower.end(),
                      [](char A, char B) { return AsciiLower(A) == B; });
}

// Sample numbers run modulo 2^64, so that no start value overflows.
std::int64_t SampleNumber(std::int64_t First, std::size_t Offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(First) + Offset);
}

// The loops below write each value straight into the sized buffer, with a 64-bit index and a
// 32-bit counter, the form in which both compilers vectorise them.
void WriteFloatSamples(std::uint8_t* Dest, std::int64_t First, std::uint32_t Count) {
    constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();
    if (Count > 0 && First >= Int32Min && First <= Int32Max - (Count - 1)) {
        // All sample numbers fit 32 bits, whose conversion rounds alike and has a vector form.
        auto Value = static_cast<std::uint32_t>(First);
        for (std::size_t J = 0; J < Count; ++J, ++Value) {
            StoreLittleEndian(Dest + J * SampleLength,
                              static_cast<float>(static_cast<std::int32_t>(Value)));
        }
        return;
    }
    for (std::size_t J = 0; J < Count; ++J) {
        StoreLittleEndian(Dest + J * SampleLength, static_cast<float>(SampleNumber(First, J)));
    }
}

void WriteInt32Samples(std::uint8_t* Dest, std::int64_t First, std::uint32_t Count) {
    auto Value = static_cast<std::uint32_t>(First);
    for (std::size_t J = 0; J < Count; ++J, ++Value) {
        StoreLittleEndian(Dest + J * SampleLength, static_cast<std::int32_t>(Value));
    }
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

std::string LowerAscii(std::string_view Text) {
    std::string Result(Text);
    std::transform(Result.begin(), Result.end(), Result.begin(), AsciiLower);
    return Result;
}

void AppendSampleCount(std::vector<std::uint8_t>& Buffer, std::uint32_t Count) {
    const std::size_t Start = Buffer.size();
    Buffer.resize(Start + CountLength);
    StoreLittleEndian(Buffer.data() + Start, Count);
}

void AppendSamples(std::vector<std::uint8_t>& Buffer, TSampleType Type, std::int64_t FirstSample,
                   std::uint32_t Count) {
    Assert(Type != stUnknown, "Samples of an unknown data type cannot be encoded");
    const std::size_t Start = Buffer.size();
    Buffer.resize(Start + std::size_t{Count} * SampleLength);
    if (Type == stFloat32) {
        WriteFloatSamples(Buffer.data() + Start, FirstSample, Count);
    } else {
        WriteInt32Samples(Buffer.data() + Start, FirstSample, Count);
    }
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

TEncodeResult AppendDataPacket(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers,
                               std::span<const std::string> DataTypes,
                               const TPacketContent& Content) {
    const std::size_t Channels = DataTypes.size();
    const std::uint32_t Samples = Content.SamplesInPacket;
    if (Channels == 0) {
        return {};
    }
    if (Channels > MaxChannels || Samples > MaxSamplesInPacket(Channels)) {
        return {esPacketTooLarge, "Packet too large: " + std::to_string(Channels) +
                                      " channels of " + std::to_string(Samples) +
                                      " samples do not fit the 32-bit PacketSize (at most " +
                                      std::to_string(MaxSamplesInPacket(Channels)) +
                                      " samples per channel)"};
    }
    const auto PacketSize = static_cast<std::uint32_t>(
        PacketSizeOfHeader + Channels * (CountLength + std::size_t{Samples} * SampleLength));

    TDataHeader Header;
    Header.StartPacket = Markers.FStartPacket.Int64Value();
    Header.PacketSize = PacketSize;
    Header.PacketType = 0;
    Header.SamplesInPacket = Samples;
    Header.SamplesAcquiredSoFar = Content.SamplesAcquiredSoFar;
    Header.RelativeTime = Content.RelativeTime;
    AppendDataHeader(Buffer, Header);

    for (const std::string& DataType : DataTypes) {
        AppendSampleCount(Buffer, Samples);
        if (Samples == 0) {
            continue;
        }
        const TSampleType Type = SampleTypeOf(DataType);
        if (Type == stUnknown) {
            return {esUnknownDataType, "Unknown data type found: " + LowerAscii(DataType)};
        }
        AppendSamples(Buffer, Type, Content.FirstSample, Samples);
    }
    AppendStopMarker(Buffer, Markers);
    return {};
}
