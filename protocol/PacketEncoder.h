#pragma once

#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Writing packets into a byte buffer. The Append functions add to Buffer and leave what it held;
// callers reuse one buffer and clear it between packets, so that nothing is allocated once it has
// grown to the largest packet. The Encode functions write the same bytes into memory the caller
// has sized, which saves the vector's zero-filling.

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

// Pieces of a channel block, for writers that send a large packet in bounded chunks: the 4-byte
// sample count, then the samples FirstSample, FirstSample + 1, ... (numbers run modulo 2^64) in
// any number of runs. Type must not be stUnknown (EAssertionFailed).
void AppendSampleCount(std::vector<std::uint8_t>& Buffer, std::uint32_t Count);
void AppendSamples(std::vector<std::uint8_t>& Buffer, TSampleType Type, std::int64_t FirstSample,
                   std::uint32_t Count);
// The same samples into the first 4 * Count bytes of Dest, which must hold them
// (EAssertionFailed), for writers that keep a buffer of their own: a vector zero-fills what it
// grows by before the samples overwrite it, which costs about as much as encoding them.
void EncodeSamples(std::span<std::uint8_t> Dest, TSampleType Type, std::int64_t FirstSample,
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
    // The bytes written or appended: the whole packet, or with esUnknownDataType its part up to
    // that channel's sample count.
    std::size_t Length = 0;

    bool Ok() const noexcept { return Status == esOk; }
};

// The bytes of a packet of Channels blocks of Samples samples each: PacketSize + 16. The packet
// must fit PacketSize (see MaxSamplesInPacket).
std::size_t DataPacketLength(std::size_t Channels, std::uint32_t Samples);

// Appends one whole packet: header, one block per entry of DataTypes, stop marker. Each block holds
// the sample numbers FirstSample, FirstSample + 1, ... encoded by SampleTypeOf the channel's data
// type. Without channels nothing is appended: a packet needs at least one. A failure is reported in
// the result, never thrown.
TEncodeResult AppendDataPacket(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers,
                               std::span<const std::string> DataTypes,
                               const TPacketContent& Content);

// The packet that AppendDataPacket appends, written to the start of Dest instead, which must hold
// DataPacketLength bytes for it (EAssertionFailed); the result's Length says how many were written.
TEncodeResult EncodeDataPacket(std::span<std::uint8_t> Dest, const TProtocolParser& Markers,
                               std::span<const std::string> DataTypes,
                               const TPacketContent& Content);
