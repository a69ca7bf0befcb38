#pragma once

#include "common/ConvertUtilsBasic.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A data packet for M channels of N samples each; every number is little-endian:
//
//   offset               size       field
//   -------------------  ---------  --------------------------------------------------------
//   0                    8          StartPacket: start marker 00 01 02 03 04 05 06 07
//   8                    4          PacketSize (u32) = 28 + M * (4 + 4N)
//   12                   4          PacketType (u32) = 0
//   16                   4          SamplesInPacket (u32) = N
//   20                   8          SamplesAcquiredSoFar (i64): samples per channel before
//                                   this packet, or -1
//   28                   8          RelativeTime (double): seconds since the transfer started
//   -------------------  ---------  -------------------------------------------- end of header
//   36 + k * (4 + 4N)    4          block k: sample count (i32) = N
//   40 + k * (4 + 4N)    4N         block k: N samples, "32fs" float or "32is" int32
//   36 + M * (4 + 4N)    8          stop marker 07 06 05 04 03 02 01 00
//
// PacketSize counts the bytes between the two markers, so a packet occupies PacketSize + 16 bytes.
//
// The record is packed, so SamplesAcquiredSoFar and RelativeTime lie misaligned: read and write the
// fields by value, never bind a reference or a pointer to one.
#pragma pack(push, 1)
struct TDataHeader {
    std::int64_t StartPacket = 0;
    std::uint32_t PacketSize = 0;
    std::uint32_t PacketType = 0;
    std::uint32_t SamplesInPacket = 0;
    std::int64_t SamplesAcquiredSoFar = 0;
    double RelativeTime = 0.0;
};
#pragma pack(pop)

constexpr std::size_t MarkerLength = 8;
constexpr std::size_t DataHeaderLength = 36;
// A block's sample count, and each of its samples.
constexpr std::size_t CountLength = 4;
constexpr std::size_t SampleLength = 4;
// The header bytes that PacketSize counts: all but the start marker.
constexpr std::uint32_t PacketSizeOfHeader = DataHeaderLength - MarkerLength;

static_assert(sizeof(TDataHeader) == DataHeaderLength);
static_assert(offsetof(TDataHeader, StartPacket) == 0);
static_assert(offsetof(TDataHeader, PacketSize) == 8);
static_assert(offsetof(TDataHeader, PacketType) == 12);
static_assert(offsetof(TDataHeader, SamplesInPacket) == 16);
static_assert(offsetof(TDataHeader, SamplesAcquiredSoFar) == 20);
static_assert(offsetof(TDataHeader, RelativeTime) == 28);

// The wire form of a header: DataHeaderLength bytes at Dest / from Source. StartPacket travels as
// the marker bytes it holds; every other field is little-endian on any host.
void DataHeaderToBytes(const TDataHeader& Header, std::uint8_t* Dest);
TDataHeader DataHeaderFromBytes(const std::uint8_t* Source);

// Dest becomes a copy of Source.
void ToByteArray(std::vector<std::uint8_t>& Dest, std::span<const std::uint8_t> Source);

// Result of looking for a header in received bytes.
struct TParseResult {
    // Bytes still needed before a whole header could be present; 0 when one was found.
    std::uint16_t NoOfMissingBytes = 0;
    TTokenSearchResult ResultType = tssNotFound;
    // Where the start marker begins in the buffer: read as StartPos() after tssFound and as
    // PossibleStartPos() after tssFoundPossibleStart.
    std::int64_t Position = 0;

    std::int64_t StartPos() const noexcept { return Position; }
    std::int64_t PossibleStartPos() const noexcept { return Position; }
};

// Holder of the packet markers for every writer, and finder of headers in received bytes. Never
// changed after construction, so any number of threads may use one parser at once.
class TProtocolParser {
public:
    TProtocolParser();
    virtual ~TProtocolParser() = default;

    // Finds the first start marker in RawBuffer and copies the 36 header bytes from there into
    // DataHeader when they are all present (tssFound). Otherwise reports where a header may begin
    // (tssFoundPossibleStart, also for a marker cut off by the end of the buffer) or that none is
    // there (tssNotFound, 36 bytes missing), and leaves DataHeader alone. Bytes before the marker
    // are skipped; the header's values are not judged.
    TParseResult GetDataHeader(std::span<const std::uint8_t> RawBuffer,
                               TDataHeader& DataHeader) const;

    TBitConv64 FStartPacket;
    std::vector<std::uint8_t> FStartPacketBytes;
    TBitConv64 FStopPacket;
    std::vector<std::uint8_t> FStopPacketBytes;
};
