/*
 * Checks that TPacketReader splits a byte stream into items (whole packets, skipped stray runs and
 * malformed starts) and gives the same items however the stream is cut into appends. Test packets
 * come from the writer's AppendDataPacket with TSampleNumbers, so reader and writer are held to
 * one layout. That layout is a 36-byte header, then per channel a 4-byte count and 4 bytes per
 * sample, then an 8-byte stop marker. Describe turns each item into one string so whole item lists
 * compare at once, and ReadInPieces appends a stream piece by piece, draining the items after each
 * append.
 */
#include "protocol/PacketReader.h"

#include "protocol/PacketWriter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;
using TTypes = std::vector<std::string>;

const TProtocolParser Markers;

// One complete packet with a channel per entry of Types, whose samples are the sample numbers
// counting up from Content.FirstSample.
TBytes Packet(const TTypes& Types, const TPacketContent& Content) {
    TBytes Bytes;
    TSampleNumbers Source(Types);
    AppendDataPacket(Bytes, Markers, PlanDataPacket(Markers, Types.size(), Content), Source);
    return Bytes;
}

// Two channels of three samples from 300: 36 header bytes, two blocks of 4 + 3 × 4 bytes and the
// stop marker, 76 bytes in all with PacketSize 60.
TBytes WorkedExample() {
    return Packet({"32fs", "32is"}, {.FirstSample = 300,
                                     .SamplesInPacket = 3,
                                     .SamplesAcquiredSoFar = 300,
                                     .RelativeTime = 3.0});
}

TBytes HeaderOnly(const TDataHeader& Header) {
    TBytes Bytes(DataHeaderLength);
    DataHeaderToBytes(Header, Bytes.data());
    return Bytes;
}

// A bare header; when its PacketSize promises blocks, the reader takes them from whatever bytes
// follow, in these tests the next packet.
TBytes LoneHeader(std::uint32_t PacketSize, std::uint32_t Samples) {
    TDataHeader Header;
    Header.StartPacket = Markers.FStartPacket.Int64Value();
    Header.PacketSize = PacketSize;
    Header.SamplesInPacket = Samples;
    return HeaderOnly(Header);
}

// The header with extreme values of the manual test transmissions.
TBytes ExtremeHeader() {
    TDataHeader Header;
    Header.StartPacket = Markers.FStartPacket.Int64Value();
    // Far above the default limit of 268435456 bytes, so the reader reports the start marker as
    // malformed and then skips the other 28 header bytes.
    Header.PacketSize = 2147483636;
    Header.PacketType = 2147483635;
    Header.SamplesInPacket = 2147483634;
    Header.SamplesAcquiredSoFar = std::numeric_limits<std::int64_t>::max() - 777;
    Header.RelativeTime = static_cast<double>(2958465.99999L - 888.88L);
    return HeaderOnly(Header);
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
    TBytes Result;
    for (const TBytes& Part : Parts) {
        Result.insert(Result.end(), Part.begin(), Part.end());
    }
    return Result;
}

// Everything an item says, as one comparable line.
std::string Describe(const TReadItem& Item) {
    switch (Item.Kind) {
    case rikNeedMore:
        return "need more";
    case rikSkipped:
        return "skipped " + std::to_string(Item.ByteCount);
    case rikMalformed:
        return "malformed " + std::to_string(Item.ByteCount) + ": " + Item.Problem;
    case rikPacket:
        break;
    }
    std::string Text = "packet " + std::to_string(Item.ByteCount) + ": " +
                       std::to_string(Item.Channels) + " x " +
                       std::to_string(Item.Header.SamplesInPacket) + " from " +
                       std::to_string(Item.Header.SamplesAcquiredSoFar) + " at " +
                       std::to_string(Item.Header.RelativeTime) + " blocks";
    for (const std::uint8_t Byte : Item.Blocks) {
        Text += ' ';
        Text += std::to_string(Byte);
    }
    return Text;
}

std::vector<std::string> Drain(TPacketReader& Reader) {
    std::vector<std::string> Items;
    for (TReadItem Item = Reader.Next(); Item.Kind != rikNeedMore; Item = Reader.Next()) {
        Items.push_back(Describe(Item));
    }
    return Items;
}

// Feeds Stream in pieces of at most Piece bytes, after a first piece of First bytes.
std::vector<std::string> ReadInPieces(const TBytes& Stream, std::size_t First, std::size_t Piece,
                                      TPacketReader Reader = TPacketReader()) {
    std::vector<std::string> Items;
    std::size_t Pos = 0;
    std::size_t Length = First;
    while (Pos < Stream.size()) {
        Length = std::min(Length, Stream.size() - Pos);
        Reader.Append(std::span(Stream).subspan(Pos, Length));
        Pos += Length;
        Length = Piece;
        // Items are drained after every append, so a packet split across several appends must come
        // out exactly as if it had been appended whole.
        for (std::string& Item : Drain(Reader)) {
            Items.push_back(std::move(Item));
        }
    }
    // Every test stream ends on a complete item, so nothing may stay buffered.
    EXPECT_EQ(Reader.PendingBytes(), 0u);
    return Items;
}

std::vector<std::string> ReadWhole(const TBytes& Stream, TPacketReader Reader = TPacketReader()) {
    return ReadInPieces(Stream, Stream.size(), Stream.size(), std::move(Reader));
}

TEST(TPacketReaderTest, RecordedStreamGivesTheSameItemsHoweverItIsSplit) {
    const TBytes Garbage = {'g', 'a', 'r', 'b', 'a', 'g', 'e', '\r', '\n'};
    const TBytes Second = Packet({"32FS", "32is", "32is"}, {.FirstSample = 1000,
                                                            .SamplesInPacket = 5,
                                                            .SamplesAcquiredSoFar = -1,
                                                            .RelativeTime = 0.25});
    const TBytes Stream = Concat({Garbage, WorkedExample(), ExtremeHeader(), Second});

    // Each packet is expected as it reads when alone, so the test also checks that its neighbours
    // in the stream do not change it.
    const std::vector<std::string> Items = {
        "skipped 9",
        ReadWhole(WorkedExample()).at(0),
        "malformed 8: PacketSize 2147483636 exceeds the limit of 268435456 bytes",
        "skipped 28",
        ReadWhole(Second).at(0),
    };
    // 36 + 3 × (4 + 5 × 4) + 8 = 116 bytes, and a SamplesAcquiredSoFar of -1 passes through
    // unchanged.
    EXPECT_EQ(Items[4].substr(0, 38), "packet 116: 3 x 5 from -1 at 0.250000 ");
    EXPECT_EQ(ReadWhole(Stream), Items);

    for (std::size_t Split = 0; Split <= Stream.size(); ++Split) {
        EXPECT_EQ(ReadInPieces(Stream, Split, Stream.size()), Items) << "split at " << Split;
    }
    EXPECT_EQ(ReadInPieces(Stream, 1, 1), Items) << "byte by byte";
}

TEST(TPacketReaderTest, PacketGivesItsSamples) {
    TPacketReader Reader;
    Reader.Append(WorkedExample());
    const TReadItem Item = Reader.Next();
    ASSERT_EQ(Item.Kind, rikPacket);
    EXPECT_EQ(Item.ByteCount, 76u);
    EXPECT_EQ(Item.Channels, 2u);
    EXPECT_EQ(std::uint32_t{Item.Header.PacketSize}, 60u);
    for (std::uint32_t J = 0; J < 3; ++J) {
        EXPECT_EQ(Item.SampleAsFloat(0, J), 300.0f + static_cast<float>(J));
        EXPECT_EQ(Item.SampleAsInt32(1, J), 300 + static_cast<std::int32_t>(J));
    }
    // Samples gives one channel's sample bytes without its count: 3 samples × 4 bytes.
    EXPECT_EQ(Item.Samples(1).size(), 12u);
    EXPECT_EQ(Reader.Next().Kind, rikNeedMore);
    EXPECT_EQ(Reader.PendingBytes(), 0u);
}

// A receiver that reads straight into the reader and no further than MissingBytes says finds the
// reader empty after each packet, and receives the next one at the front of the buffer again.
TEST(TPacketReaderTest, MissingBytesLeadsAReceiverToTheEndOfEachPacket) {
    const TBytes Stream = WorkedExample(); // 36 bytes of header, 76 in all
    TPacketReader Reader;
    const std::uint8_t* Start = Reader.Room(Stream.size()).data();
    const auto Receive = [&](std::size_t From, std::size_t Count) {
        std::copy_n(Stream.begin() + static_cast<std::ptrdiff_t>(From), Count,
                    Reader.Room(Count).begin());
        Reader.Commit(Count);
        return Reader.Next().Kind;
    };
    EXPECT_EQ(Receive(0, 20), rikNeedMore);
    EXPECT_EQ(Reader.MissingBytes(), 16u) << "the rest of the header";
    EXPECT_EQ(Receive(20, 26), rikNeedMore);
    // Once the 36-byte header is complete, 46 bytes received leave 76 − 46 of the packet.
    EXPECT_EQ(Reader.MissingBytes(), 30u) << "the rest of the packet";
    EXPECT_EQ(Receive(46, 30), rikPacket);
    EXPECT_EQ(Reader.Next().Kind, rikNeedMore);
    EXPECT_EQ(Reader.MissingBytes(), 0u) << "no packet in hand";
    // With nothing left pending, the next room starts at the front of the buffer again.
    EXPECT_EQ(Reader.Room(1).data(), Start);
}

TEST(TPacketReaderTest, MalformedPacketsResynchroniseAtTheNextStartMarker) {
    const TBytes Good = WorkedExample();
    const std::string GoodItem = ReadWhole(Good).at(0);

    TBytes BadCount = Good;
    // Offset 36 + 16 = 52 is the second block's count.
    BadCount[52] = 4;
    TBytes BadStop = Good;
    BadStop.back() = 0xAA;
    // The unknown type makes the writer stop after the second block's count, 56 bytes into a
    // packet whose header announces three channels.
    const TBytes CutShort = Packet({"32fs", "bad", "32is"}, {.SamplesInPacket = 3});

    struct TCase {
        std::string Name;
        TBytes Stream;
        std::vector<std::string> Items;
    };
    // Each malformed item covers only the 8-byte start marker; the rest of the bad packet is then
    // skipped up to Good's marker, so 36 − 8 = 28, 76 − 8 = 68 and 56 − 8 = 48 bytes are skipped.
    // With LoneHeader(60, 3), block 1's count is read from Good's first four bytes. PacketSize 60
    // in the worked packet is 28 header bytes plus 2 × 16; 61 leaves 33 bytes, no whole number of
    // 16-byte blocks, and 20 is below 28. In CutShort, block 3's count lands 12 bytes into Good,
    // on its PacketType of 0.
    const std::vector<TCase> Cases = {
        {"lone header with a plausible size",
         Concat({LoneHeader(60, 3), Good}),
         {"malformed 8: block 1 holds 50462976 samples, the header says 3", "skipped 28",
          GoodItem}},
        {"PacketSize that fits no whole blocks",
         Concat({LoneHeader(61, 3), Good}),
         {"malformed 8: PacketSize 61 does not fit blocks of 3 samples", "skipped 28", GoodItem}},
        {"PacketSize below the header's",
         Concat({LoneHeader(20, 0), Good}),
         {"malformed 8: PacketSize 20 does not fit blocks of 0 samples", "skipped 28", GoodItem}},
        {"second block's count differs",
         Concat({BadCount, Good}),
         {"malformed 8: block 2 holds 4 samples, the header says 3", "skipped 68", GoodItem}},
        {"stop marker missing",
         Concat({BadStop, Good}),
         {"malformed 8: no stop marker after the 2 blocks announced", "skipped 68", GoodItem}},
        {"writer failed after a block count",
         Concat({CutShort, Good, Good}),
         {"malformed 8: block 3 holds 0 samples, the header says 3", "skipped 48", GoodItem,
          GoodItem}},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(ReadWhole(Case.Stream), Case.Items) << Case.Name;
        EXPECT_EQ(ReadInPieces(Case.Stream, 1, 1), Case.Items) << Case.Name << ", byte by byte";
    }
}

TEST(TPacketReaderTest, PacketSizeBeyondTheLimitIsMalformed) {
    // 36 + 3 × 44 + 8 = 176 bytes with PacketSize 160, above the reader's limit of 100; after the
    // 8-byte malformed start the other 168 bytes are skipped.
    const TBytes Large = Packet({"32fs", "32is", "32is"}, {.SamplesInPacket = 10});
    const TBytes Small = WorkedExample();
    EXPECT_EQ(
        ReadWhole(Concat({Large, Small}), TPacketReader(100)),
        (std::vector<std::string>{"malformed 8: PacketSize 160 exceeds the limit of 100 bytes",
                                  "skipped 168", ReadWhole(Small).at(0)}));
}

TEST(TPacketReaderTest, HeaderWithoutChannelsIsAnEmptyPacket) {
    // PacketSize 28 covers only the header after its start marker, so no block fits and the packet
    // has zero channels: 36 + 8 = 44 bytes.
    TBytes Stream = LoneHeader(28, 7);
    Stream.insert(Stream.end(), Markers.FStopPacketBytes.begin(), Markers.FStopPacketBytes.end());
    TPacketReader Reader;
    Reader.Append(Stream);
    const TReadItem Item = Reader.Next();
    EXPECT_EQ(Item.Kind, rikPacket);
    EXPECT_EQ(Item.Channels, 0u);
    EXPECT_EQ(Item.ByteCount, 44u);
}

TEST(TPacketReaderTest, StrayBytesWaitForAMarkerUnlessTooMany) {
    TPacketReader Reader;
    // Without a start marker, stray bytes wait in the reader instead of being reported at once.
    Reader.Append(TBytes(1000, 0xAA));
    EXPECT_EQ(Reader.Next().Kind, rikNeedMore);
    EXPECT_EQ(Reader.PendingBytes(), 1000u);

    Reader.Append(TBytes(TPacketReader::MaxStrayBytes, 0xAA));
    Reader.Append(TBytes{0, 1, 2});
    const TReadItem Item = Reader.Next();
    EXPECT_EQ(Item.Kind, rikSkipped);
    EXPECT_EQ(Item.ByteCount, 1000u + TPacketReader::MaxStrayBytes);
    EXPECT_EQ(Reader.Next().Kind, rikNeedMore);
    // The three trailing bytes stay pending; they must match the start of WorkedExample, since its
    // remainder from the fourth byte completes the packet.
    EXPECT_EQ(Reader.PendingBytes(), 3u);

    const TBytes Good = WorkedExample();
    Reader.Append(std::span(Good).subspan(3));
    EXPECT_EQ(Drain(Reader), ReadWhole(Good));
}

} // namespace
