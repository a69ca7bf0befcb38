#pragma once

#include "protocol/PacketReader.h"
#include "protocol/PacketWriter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the validation of a data stream found.
struct TStreamStats {
    std::uint64_t Packets = 0;           // complete packets, those with faults among them
    std::uint64_t SamplesPerChannel = 0; // carried by the complete packets
    std::uint64_t Gaps = 0;              // packets that did not start where the previous one ended
    std::uint64_t MissingSamples = 0;
    std::uint64_t Repeats = 0; // packets that started before the previous one ended
    std::uint64_t RepeatedSamples = 0;
    std::uint64_t MalformedPackets = 0; // broken framing, or contents that break a rule
    std::uint64_t StrayBytes = 0;       // bytes between packets: a text line, a lone header
    std::uint64_t CutOffBytes = 0;      // an incomplete packet where a data connection ended
    std::uint64_t Connections = 0;
    // The first problems in words; the counters count them all.
    std::vector<std::string> Problems;

    bool Valid() const noexcept { return Gaps == 0 && Repeats == 0 && MalformedPackets == 0; }
};

// Checks the packets of a data stream, over any number of successive data connections:
// PacketSize against the channels that getChannels listed, every block's count, the stop marker,
// every sample against its sample number in its channel's encoding, sample numbers continuing
// from packet to packet (across connections too: a packet cut off by a close does not count),
// RelativeTime never decreasing, PacketType 0.
//
// A packet that gives SamplesAcquiredSoFar as -1 does not say its numbers, so they are read from
// its first channel's first sample, which only identifies a "32is" number modulo 2^32 (taken
// nearest to the number continuity predicts) and a "32fs" number up to float rounding.
class TStreamValidator {
public:
    static constexpr std::size_t MaxProblems = 10;

    // The data type of each channel in order, as getChannels lists them.
    explicit TStreamValidator(const std::vector<std::string>& DataTypes);

    // A new data connection: bytes of different connections never form one packet. Ends the
    // current one first.
    void BeginConnection();
    // Bytes received on the current connection, in any pieces.
    void Receive(std::span<const std::uint8_t> Bytes);
    // The same without a copy: room for at least MinBytes to receive into, then the number of
    // bytes put there.
    std::span<std::uint8_t> ReceiveRoom(std::size_t MinBytes);
    void Received(std::size_t Count);
    // The bytes still to come for the packet in hand, 0 when not known (TPacketReader).
    std::size_t MissingBytes() const noexcept { return FReader ? FReader->MissingBytes() : 0; }
    // The current connection is over: what it left incomplete is counted as cut off.
    void EndConnection();

    // True when every byte of the current connection belongs to an item already judged, so that
    // closing it now cuts nothing off.
    bool AtPacketBoundary() const noexcept;
    std::uint64_t PacketsOnConnection() const noexcept { return FPacketsOnConnection; }
    const TStreamStats& Stats() const noexcept { return FStats; }

private:
    struct TMalformed {
        std::string Problem;
        std::uint32_t PacketSize = 0;
        std::uint64_t After = 0; // complete packets before it
    };

    void Take(const TReadItem& Item);
    void CheckPacket(const TReadItem& Item);
    std::int64_t FirstSampleOf(const TReadItem& Item) const;
    // An empty text when every block holds the numbers First, First + 1, ...
    std::string SampleFault(const TReadItem& Item, std::int64_t First);
    std::string ChannelName(std::uint32_t Channel) const;
    // Judges the malformed packet reported last once the Rest of its bytes, up to the next start
    // marker, is known. A lone header is stray bytes, together with what follows it (a text line,
    // say): a header followed at once by the next start marker, or one announcing more than any
    // packet may hold. The rest of any other malformed packet belongs to that packet.
    void SettleMalformed(std::size_t Rest);
    void Problem(std::string Text);

    std::vector<std::string> FDataTypes;
    std::vector<TSampleType> FTypes;
    std::optional<TPacketReader> FReader; // of the current connection
    std::optional<TMalformed> FMalformed;
    std::int64_t FNextSample = 0;
    std::optional<double> FLastRelativeTime;
    std::uint64_t FPacketsOnConnection = 0;
    // Samples compared at a time: what they should be fits the first-level cache.
    static constexpr std::uint32_t ChunkSamples = 4096;
    // What a chunk of samples should be, per encoding (index TSampleType).
    std::array<std::vector<std::uint8_t>, stUnknown> FExpected;
    TStreamStats FStats;
};
