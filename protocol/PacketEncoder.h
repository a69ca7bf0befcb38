#pragma once

#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Writing packets into a byte buffer. Every function appends to Buffer and leaves what it held;
// callers reuse one buffer and clear it between packets, so that nothing is allocated once it has
// grown to the largest packet.

// The 36 bytes of Header.
void AppendDataHeader(std::vector<std::uint8_t>& Buffer, const TDataHeader& Header);

// The 8 bytes of the stop marker.
void AppendStopMarker(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers);

// How a channel's samples are encoded.
enum TSampleType : std::uint8_t {
    stFloat32, // "32fs": the nearest float, ties to even
    stInt32,   // "32is": the low 32 bits
    stUnknown, // any other data type: no encoding
};

// The encoding a channel's data type names, compared whole (blanks kept) after ASCII lower-casing.
TSampleType SampleTypeOf(std::string_view DataType);

// ASCII letters in lower case, everything else as it is: how a data type is reported.
std::string LowerAscii(std::string_view Text);

// Pieces of a channel block, for writers that send a large packet in bounded chunks: the 4-byte
// sample count, then the samples FirstSample, FirstSample + 1, ... (numbers run modulo 2^64) in
// any number of runs. Type must not be stUnknown (EAssertionFailed).
void AppendSampleCount(std::vector<std::uint8_t>& Buffer, std::uint32_t Count);
void AppendSamples(std::vector<std::uint8_t>& Buffer, TSampleType Type, std::int64_t FirstSample,
                   std::uint32_t Count);

// The largest number of samples per channel whose packet size still fits PacketSize's 32 bits;
// 0 also when not even empty blocks fit. Streaming splits larger amounts over several packets.
std::uint32_t MaxSamplesInPacket(std::size_t Channels);

// What a packet carries besides its channels.
struct TPacketContent {
    // Sample number of the first sample in each block; the samples count up from it.
    std::int64_t FirstSample = 0;
    std::uint32_t SamplesInPacket = 0;
    std::int64_t SamplesAcquiredSoFar = 0;
    double RelativeTime = 0.0;
};

enum TEncodeStatus : std::uint8_t {
    esOk,
    // A channel's type is neither "32fs" nor "32is": the buffer holds the packet up to and
    // including that channel's sample count, to be sent before the failure is reported.
    esUnknownDataType,
    // The packet would not fit PacketSize: nothing was appended.
    esPacketTooLarge,
};

struct TEncodeResult {
    TEncodeStatus Status = esOk;
    std::string ErrorMessage;

    bool Ok() const noexcept { return Status == esOk; }
};

// Appends one whole packet: header, one block per entry of DataTypes, stop marker. Each block holds
// the sample numbers FirstSample, FirstSample + 1, ... encoded by SampleTypeOf the channel's data
// type. Without channels nothing is appended: a packet needs at least one. A failure is reported in
// the result, never thrown.
TEncodeResult AppendDataPacket(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers,
                               std::span<const std::string> DataTypes,
                               const TPacketContent& Content);
