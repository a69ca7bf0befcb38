#pragma once

#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The one writer of data packets (the layout is in Protocol.h): the emulator's stream and test
// packet, daqclient's expected samples, the tests and the benchmark all write through it.
//
// A packet is written in two steps, so that whatever decides about a packet can come between
// them: PlanDataPacket sets every header field from the blocks, then WriteDataPacket (in chunks, to
// a sink) or AppendDataPacket (whole, to a vector) writes the header as the plan holds it and the
// blocks, whose data types and samples a TSampleSource gives block by block.

// How a channel's samples are encoded.
enum TSampleType : std::uint8_t {
    stFloat32, // "32fs": the nearest float, ties to even
    stInt32,   // "32is": the low 32 bits
    stUnknown, // any other data type: no encoding
};

// The encoding a channel's data type names, compared whole (blanks kept) after ASCII lower-casing.
TSampleType SampleTypeOf(std::string_view DataType);

// The sample numbers FirstSample, FirstSample + 1, ... (numbers run modulo 2^64) encoded as Type
// into the first SampleLength * Count bytes of Dest, which must hold them, and Type must not be
// stUnknown (EAssertionFailed).
void EncodeSampleNumbers(std::span<std::uint8_t> Dest, TSampleType Type, std::int64_t FirstSample,
                         std::uint32_t Count);

// The bytes of a packet of Channels blocks of Samples samples each: PacketSize + 16. The packet
// must fit PacketSize (see MaxSamplesInPacket).
std::size_t DataPacketLength(std::size_t Channels, std::uint32_t Samples);

// The most samples per channel of a packet of Channels blocks that occupies at most Bytes; 0 when
// not even empty blocks fit. Channels must not be 0.
std::uint64_t SamplesWithinBytes(std::size_t Channels, std::uint64_t Bytes);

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

// A packet ready to be written: the header as it goes out, and the blocks that follow it. A field
// of Header changed after planning goes out changed; the blocks are written as the other fields
// say, whatever the header claims.
struct TPacketPlan {
    TDataHeader Header;
    std::size_t Channels = 0;
    // Each block's count, and the samples it holds.
    std::uint32_t SamplesPerBlock = 0;
    std::int64_t FirstSample = 0;
};

// The plan of a packet of Channels blocks that carry Content: the start marker, the PacketSize of
// those blocks (0 when they do not fit it: the writers refuse them), PacketType 0 and Content's
// fields.
TPacketPlan PlanDataPacket(const TProtocolParser& Markers, std::size_t Channels,
                           const TPacketContent& Content);

// Where a packet's blocks come from. The writer asks for each block's data type when it reaches
// that block, writes the count and has the samples filled in place, in one run or several (one per
// chunk the block spans), in order.
class TSampleSource {
public:
    virtual ~TSampleSource() = default;

    // The data type of Channel, as getChannels lists it; the view stays valid until the next call.
    virtual std::string_view DataType(std::size_t Channel) = 0;

    // Fills all of Dest, Dest.size() / SampleLength samples, with the samples of Channel from
    // sample number FirstSample on, encoded as Type (never stUnknown). By default the sample
    // numbers themselves.
    virtual void Fill(std::size_t Channel, TSampleType Type, std::int64_t FirstSample,
                      std::span<std::uint8_t> Dest);
};

// The sample numbers on channels of the given data types.
class TSampleNumbers final : public TSampleSource {
public:
    explicit TSampleNumbers(std::span<const std::string> DataTypes) : FDataTypes(DataTypes) {}

    std::string_view DataType(std::size_t Channel) override { return FDataTypes[Channel]; }

private:
    std::span<const std::string> FDataTypes;
};

// Takes the bytes of a packet as the writer hands them over, in order.
using TPacketSink = std::function<void(std::span<const std::uint8_t>)>;

enum TWriteStatus : std::uint8_t {
    wsOk,
    // A channel's type is neither "32fs" nor "32is" while the blocks hold samples: the packet
    // stops after that channel's sample count, and what was written up to there went out.
    wsUnknownDataType,
    // The blocks would not fit PacketSize: nothing was written.
    wsPacketTooLarge,
};

struct TWriteResult {
    TWriteStatus Status = wsOk;
    std::string ErrorMessage;
    // The bytes written: the whole packet, or with wsUnknownDataType its part up to that channel's
    // sample count.
    std::size_t Length = 0;

    bool Ok() const noexcept { return Status == wsOk; }
};

// Writes the packet of Plan into Chunk from its start, handing what Chunk holds to Sink whenever
// the next count, run of samples or stop marker does not fit in what is left of it, and once more
// when the packet ends. So memory stays flat for a packet of any size, every piece but the last
// falls short of a whole chunk by less than a marker, and no piece holds bytes of two packets.
// Chunk must hold at least a header (EAssertionFailed).
//
// The packet is the header, one block per channel (the count SamplesPerBlock, then the samples
// Source fills, numbered from FirstSample), the stop marker. Without channels nothing is written:
// a packet needs at least one. A failure is reported in the result; an exception that Sink throws
// passes through untouched, one that Source throws passes through once the bytes written before it
// have gone to Sink.
TWriteResult WriteDataPacket(std::span<std::uint8_t> Chunk, const TProtocolParser& Markers,
                             const TPacketPlan& Plan, TSampleSource& Source,
                             const TPacketSink& Sink);

// The packet that WriteDataPacket writes, appended whole to Buffer, which keeps what it held;
// nothing is appended when it is refused. Callers reuse one buffer and clear it between packets,
// so that nothing is allocated once it has grown to the largest packet.
TWriteResult AppendDataPacket(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers,
                              const TPacketPlan& Plan, TSampleSource& Source);
