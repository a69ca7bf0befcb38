#pragma once

#include "protocol/Protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

enum TReadItemKind : std::uint8_t {
    rikNeedMore,  // nothing whole yet: append more bytes
    rikPacket,    // a complete packet
    rikSkipped,   // bytes that belong to no packet, up to the next start marker
    rikMalformed, // a header whose packet cannot be right; its start marker was dropped
};

// One item of the data stream. Header is set for packets and malformed packets. The views point
// into the reader's buffer and stay valid until the next Append.
struct TReadItem {
    TReadItemKind Kind = rikNeedMore;
    // Bytes of the stream that the reader dropped with this item: the whole packet, the stray
    // bytes, or the 8 bytes of a malformed packet's start marker.
    std::size_t ByteCount = 0;
    TDataHeader Header;
    // Packets only: the number of channels (from PacketSize) and all their blocks.
    std::uint32_t Channels = 0;
    std::span<const std::uint8_t> Blocks;
    // Malformed packets only: what is wrong.
    std::string Problem;

    // The raw samples of one channel's block (4 bytes each, little-endian).
    std::span<const std::uint8_t> Samples(std::uint32_t Channel) const;
    float SampleAsFloat(std::uint32_t Channel, std::uint32_t Index) const;
    std::int32_t SampleAsInt32(std::uint32_t Channel, std::uint32_t Index) const;
};

// Splits the byte stream of a data connection into packets, incrementally: append whatever was
// received, then call Next until it says rikNeedMore. Nothing is dropped until a whole item is
// present, so the items are the same however the stream was cut into pieces.
//
// A packet is checked as its bytes arrive: PacketSize must be at most the limit given and fit
// whole blocks of SamplesInPacket samples, every block's count must equal SamplesInPacket, and the
// stop marker must follow the last block. The first failed check makes the packet malformed: only
// its start marker is dropped, and reading goes on at the next start marker after it, which comes
// with the bytes before it as a skipped item. So a lone header, with no blocks or stop marker
// after it, never swallows the packets behind it: the next packet's start marker lies where the
// lone header's first block count should be, or the header's PacketSize is beyond the limit, and
// the next packet is read whole. A packet cut short after its last complete block (a writer that
// failed part-way) is found out once the bytes where its stop marker belongs have arrived.
//
// Stray bytes are held back until a start marker shows where they end, unless more than
// MaxStrayBytes have piled up; then they are reported at once.
class TPacketReader {
public:
    static constexpr std::uint32_t DefaultMaxPacketSize = 256u * 1024u * 1024u;
    static constexpr std::size_t MaxStrayBytes = 64 * 1024;

    explicit TPacketReader(std::uint32_t MaxPacketSize = DefaultMaxPacketSize);

    void Append(std::span<const std::uint8_t> Bytes);
    // For a receiver that reads straight into the reader's buffer: room for at least MinBytes
    // after the pending bytes (as much as the buffer has), then Commit of what was put there.
    // Room invalidates the items handed out so far, as Append does.
    std::span<std::uint8_t> Room(std::size_t MinBytes);
    void Commit(std::size_t Count);
    TReadItem Next();
    // Bytes received but not yet given out in an item.
    std::size_t PendingBytes() const noexcept { return FEnd - FReadPos; }
    // After Next has said rikNeedMore: the bytes still to come for the packet in hand as its
    // header announces it, or 0 when that is not known. A receiver that reads no more than that
    // leaves the reader empty at the end of each packet, so nothing unfinished has to move.
    std::size_t MissingBytes() const noexcept { return FMissing; }
    // After Next has said rikNeedMore: the header of the packet in hand once all of it has
    // arrived, so that a receiver can tell what a packet cut off by a close claimed to hold.
    const std::optional<TDataHeader>& HeaderInHand() const noexcept { return FHeaderInHand; }

private:
    // Reads the packet whose whole header starts the pending bytes.
    TReadItem ReadPacket(std::span<const std::uint8_t> Data, const TDataHeader& Header);
    TReadItem Drop(TReadItem Item);

    TProtocolParser FParser;
    std::uint32_t FMaxPacketSize;
    // Pending bytes are [FReadPos, FEnd); beyond FEnd is room for the next bytes.
    std::vector<std::uint8_t> FBuffer;
    std::size_t FReadPos = 0;
    std::size_t FEnd = 0;
    std::size_t FMissing = 0;
    std::optional<TDataHeader> FHeaderInHand;
};
