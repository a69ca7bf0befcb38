#pragma once

#include "protocol/PacketReader.h"
#include "protocol/PacketWriter.h"
#include "protocol/Signals.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What a problem is about. The first five are found in the stream, the others by the checks of a
// run as a whole (TStreamSummary).
enum TProblemKind : std::uint8_t {
    pkGap,
    pkRepeat,
    pkMalformed,
    pkStray,
    pkCutOff,
    pkEmpty, // no complete packet
    pkRate,  // too low, or no number to check it against
    pkGreeting,
    pkError, // what ended the run early
};

// One problem and where it shows, so that it can be matched with what the server did.
struct TStreamProblem {
    TProblemKind Kind = pkGap;
    // The data connection, counted from 0, and the packet on it: counted from 0 over every packet
    // received on that connection, complete or malformed; for stray or cut-off bytes the index
    // the next packet would have. Empty for the checks of a run.
    std::optional<std::uint64_t> Connection = std::nullopt;
    std::optional<std::uint64_t> Packet = std::nullopt;
    // The samples concerned, first and how many: those missing for a gap, those repeated for a
    // repeat, and for a malformed or cut-off packet those its header announces (the first one
    // only where its numbers are known).
    std::optional<std::int64_t> FirstSample = std::nullopt;
    std::optional<std::uint64_t> Samples = std::nullopt;
    std::string Detail; // what is wrong, in one line
};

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
    // The first problems; the counters count them all.
    std::vector<TStreamProblem> Problems;

    bool Valid() const noexcept { return Gaps == 0 && Repeats == 0 && MalformedPackets == 0; }
};

// Checks the packets of a data stream, over any number of successive data connections:
// PacketSize against the channels that getChannels listed, every block's count, the stop marker,
// every sample against its sample number in its channel's encoding, sample numbers continuing
// from packet to packet (across connections too: a packet cut off by a close does not count),
// RelativeTime never decreasing, PacketType 0.
//
// A channel with a signal other than the counter is checked against that signal instead
// (SampleAccepted): its samples are first compared with what the same generator writes, and only
// a sample that differs is judged by the tolerance of its form.
//
// A packet that gives SamplesAcquiredSoFar as -1 does not say its numbers, so they are read from
// its first channel's first sample, which only identifies a "32is" number modulo 2^32 (taken
// nearest to the number continuity predicts) and a "32fs" number up to float rounding; where the
// first channel carries another signal, continuity is assumed.
class TStreamValidator {
public:
    static constexpr std::size_t MaxProblems = 10;

    // The data type of each channel in order, as getChannels lists them, and what they carry
    // (channel i the signal i; the counter where there is none).
    TStreamValidator(const std::vector<std::string>& DataTypes, std::vector<TSignal> Signals = {},
                     TSignalContext Context = {});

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
        TDataHeader Header;
    };

    void Take(const TReadItem& Item);
    void CheckPacket(const TReadItem& Item);
    // The number of the first sample as the header gives it, or where that is -1 as the first
    // channel's first sample carries it; nothing where neither tells.
    std::optional<std::int64_t> FirstSampleOf(const TReadItem& Item) const;
    // An empty text when every block holds the samples numbered First, First + 1, ...
    std::string SampleFault(const TReadItem& Item, std::int64_t First);
    // The same for the chunk of Channel's block from Start on, of a channel with a signal.
    std::string SignalFault(const TReadItem& Item, std::uint32_t Channel, std::int64_t First,
                            std::uint32_t Start, std::uint32_t Length);
    std::string ChannelName(std::uint32_t Channel) const;
    // Judges the malformed packet reported last once the Rest of its bytes, up to the next start
    // marker, is known. A lone header is stray bytes, together with what follows it (a text line,
    // say): a header followed at once by the next start marker, or one announcing more than any
    // packet may hold. The rest of any other malformed packet belongs to that packet.
    void SettleMalformed(std::size_t Rest);
    void Stray(std::uint64_t Count);
    // A problem at the packet in hand, or for stray and cut-off bytes before the next one.
    void Problem(TProblemKind Kind, std::optional<std::int64_t> FirstSample,
                 std::optional<std::uint64_t> Samples, std::string Detail);

    std::vector<std::string> FDataTypes;
    std::vector<TSampleType> FTypes;
    std::vector<TSignal> FSignals; // one per channel
    TSignalContext FContext;
    std::vector<std::uint8_t> FSignalExpected; // what a chunk of a signal's samples should be
    std::optional<TPacketReader> FReader;      // of the current connection
    std::optional<TMalformed> FMalformed;
    std::int64_t FNextSample = 0;
    std::optional<double> FLastRelativeTime;
    std::uint64_t FPacketsOnConnection = 0; // complete ones
    // Packets received on the current connection, complete or malformed: the index of the next.
    std::uint64_t FPacketIndex = 0;
    // The bytes of the stray problem listed last, while no packet has followed them.
    std::uint64_t FStrayRun = 0;
    // Samples compared at a time: what they should be fits the first-level cache.
    static constexpr std::uint32_t ChunkSamples = 4096;
    // What a chunk of samples should be, per encoding (index TSampleType).
    std::array<std::vector<std::uint8_t>, stUnknown> FExpected;
    TStreamStats FStats;
};
