/*
 * Checks the parser's fixed markers, the 36-byte wire form of the data header and how
 * GetDataHeader searches a buffer for a header. Test packets come from PlanDataPacket and
 * AppendDataPacket over a two-channel 32fs/32is layout. Headers are compared as the bytes
 * DataHeaderToBytes writes rather than field by field. The GetDataHeader cases move the start
 * marker relative to the buffer's end and check the outcome, the bytes still missing, the
 * position, and whether the caller's header was overwritten.
 */
#include "protocol/Protocol.h"

#include "protocol/PacketWriter.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// The start marker's bytes in order; the stop marker is the same eight bytes reversed.
const TBytes StartMarker = {0, 1, 2, 3, 4, 5, 6, 7};

// The two-channel packet of three samples: 32fs and 32is, sample numbers 300..302.
TBytes WorkedExamplePacket(std::int64_t SamplesSoFar = 300) {
    const TProtocolParser Parser;
    const std::vector<std::string> Types = {"32fs", "32is"};
    TSampleNumbers Source(Types);
    TBytes Packet;
    // Only SamplesAcquiredSoFar follows the argument, so two calls with different values give
    // packets that differ in that field alone.
    AppendDataPacket(Packet, Parser,
                     PlanDataPacket(Parser, Types.size(),
                                    {.FirstSample = 300,
                                     .SamplesInPacket = 3,
                                     .SamplesAcquiredSoFar = SamplesSoFar,
                                     .RelativeTime = 3.0}),
                     Source);
    return Packet;
}

TBytes Concat(std::initializer_list<TBytes> Parts) {
    TBytes Result;
    for (const TBytes& Part : Parts) {
        Result.insert(Result.end(), Part.begin(), Part.end());
    }
    return Result;
}

// Serialises a header so tests compare and print plain bytes instead of the packed struct, whose
// fields may lie misaligned.
TBytes HeaderBytes(const TDataHeader& Header) {
    TBytes Bytes(DataHeaderLength);
    DataHeaderToBytes(Header, Bytes.data());
    return Bytes;
}

TEST(TProtocolParserTest, HoldsBothMarkersInBothForms) {
    const TProtocolParser Parser;
    EXPECT_EQ(Parser.FStartPacketBytes, StartMarker);
    EXPECT_EQ(Parser.FStopPacketBytes, (TBytes{7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(std::equal(Parser.FStartPacketBytes.begin(), Parser.FStartPacketBytes.end(),
                           Parser.FStartPacket.Bytes().begin()));
    EXPECT_TRUE(std::equal(Parser.FStopPacketBytes.begin(), Parser.FStopPacketBytes.end(),
                           Parser.FStopPacket.Bytes().begin()));
    // Only on little-endian hosts do the bytes 00 01 .. 07 read as the integer 0x0706050403020100.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(Parser.FStartPacket.Int64Value(), 0x0706050403020100);
        EXPECT_EQ(Parser.FStopPacket.Int64Value(), 0x0001020304050607);
    }
}

TEST(ToByteArrayTest, ReplacesWhatDestHeld) {
    TBytes Dest = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const TBytes Source = {1, 2, 3};
    // ToByteArray replaces Dest outright: ten bytes become three, and an empty source leaves it
    // empty.
    ToByteArray(Dest, Source);
    EXPECT_EQ(Dest, Source);
    ToByteArray(Dest, {});
    EXPECT_TRUE(Dest.empty());
}

TEST(DataHeaderBytesTest, WireFormIsLittleEndianWithTheMarkerFirst) {
    const TProtocolParser Parser;
    TDataHeader Header;
    Header.StartPacket = Parser.FStartPacket.Int64Value();
    Header.PacketSize = 0x11223344;
    Header.PacketType = 5;
    Header.SamplesInPacket = 0xA0B0C0D0;
    Header.SamplesAcquiredSoFar = -1;
    Header.RelativeTime = 3.0;
    // Offsets: the marker at 0..7, PacketSize at 8..11 as 44 33 22 11, PacketType at 12..15,
    // SamplesInPacket at 16..19, SamplesAcquiredSoFar -1 as eight FF at 20..27, and 3.0 as the
    // double 0x4008000000000000 at 28..35, 36 bytes in all.
    const TBytes Expected = {0,    1,    2,    3,    4,    5,    6,    7,    0x44,
                             0x33, 0x22, 0x11, 5,    0,    0,    0,    0xD0, 0xC0,
                             0xB0, 0xA0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                             0xFF, 0,    0,    0,    0,    0,    0,    0x08, 0x40};
    const TBytes Bytes = HeaderBytes(Header);
    EXPECT_EQ(Bytes, Expected);
    // Reading the bytes back and writing them again must give the same 36 bytes.
    EXPECT_EQ(HeaderBytes(DataHeaderFromBytes(Bytes.data())), Expected);
}

struct TGetDataHeaderCase {
    std::string Name;
    TBytes Buffer;
    TTokenSearchResult ResultType;
    // How many bytes a header still lacks from Position: 36 minus what the buffer holds from
    // there, or the full 36 when no marker start is seen.
    std::uint16_t NoOfMissingBytes;
    std::int64_t Position;
    // Where the copied header starts in Buffer; -1 when DataHeader must stay untouched.
    std::int64_t HeaderFrom;
};

TEST(GetDataHeaderTest, Outcomes) {
    const TBytes Packet = WorkedExamplePacket();
    const TBytes Garbage = {'g', 'a', 'r', 'b', 'a', 'g', 'e', '\r', '\n'};
    // 100 filler bytes whose last three are the marker's first three, 0 1 2, at 97..99.
    TBytes EndsWithPartialMarker(100, 0xAA);
    std::copy(StartMarker.begin(), StartMarker.begin() + 3, EndsWithPartialMarker.end() - 3);
    // A header at 70000 followed by 64 filler bytes, so the reported position exceeds what 16 bits
    // hold.
    TBytes FarMarker(70100, 0xAA);
    std::copy(Packet.begin(), Packet.begin() + 36, FarMarker.begin() + 70000);

    // Traces: 35 header bytes after 9 of garbage leave 1 missing at position 9; a lone 00 at index
    // 1 counts as a possible start with 35 missing; a prefix that breaks off, as 0 1 2 9, counts
    // as nothing found.
    const std::vector<TGetDataHeaderCase> Cases = {
        {"one header alone", TBytes(Packet.begin(), Packet.begin() + 36), tssFound, 0, 0, 0},
        {"worked example packet", Packet, tssFound, 0, 0, 0},
        {"garbage line, then a packet", Concat({Garbage, Packet}), tssFound, 0, 9, 9},
        {"first 20 bytes of a packet", TBytes(Packet.begin(), Packet.begin() + 20),
         tssFoundPossibleStart, 16, 0, -1},
        {"three marker bytes end 100 bytes", EndsWithPartialMarker, tssFoundPossibleStart, 33, 97,
         -1},
        {"marker 36 bytes before the end",
         Concat({Garbage, TBytes(Packet.begin(), Packet.begin() + 36)}), tssFound, 0, 9, 9},
        {"marker 35 bytes before the end",
         Concat({Garbage, TBytes(Packet.begin(), Packet.begin() + 35)}), tssFoundPossibleStart, 1,
         9, -1},
        {"one marker byte at the end", TBytes{0xAA, 0}, tssFoundPossibleStart, 35, 1, -1},
        {"empty", {}, tssNotFound, 36, 0, -1},
        {"no 00 byte at all", TBytes(50, 0xAA), tssNotFound, 36, 0, -1},
        {"marker broken off inside", TBytes{0, 1, 2, 9, 0xAA}, tssNotFound, 36, 0, -1},
        {"two packets give the first", Concat({Packet, WorkedExamplePacket(1234)}), tssFound, 0, 0,
         0},
        {"marker at 70000", FarMarker, tssFound, 0, 70000, 70000},
    };
    const TProtocolParser Parser;
    for (const auto& Case : Cases) {
        TDataHeader Untouched;
        // PacketType 0xDEADBEEF differs from the 0 the packets carry, so a Header left unwritten
        // is told apart from one overwritten.
        Untouched.PacketType = 0xDEADBEEF;
        TDataHeader Header = Untouched;
        const TParseResult Result = Parser.GetDataHeader(Case.Buffer, Header);
        EXPECT_EQ(Result.ResultType, Case.ResultType) << Case.Name;
        EXPECT_EQ(Result.NoOfMissingBytes, Case.NoOfMissingBytes) << Case.Name;
        EXPECT_EQ(Result.Position, Case.Position) << Case.Name;
        // A found header must equal the 36 buffer bytes at HeaderFrom; otherwise Header must keep
        // its earlier bytes.
        const TBytes Expected = Case.HeaderFrom < 0
                                    ? HeaderBytes(Untouched)
                                    : TBytes(Case.Buffer.begin() + Case.HeaderFrom,
                                             Case.Buffer.begin() + Case.HeaderFrom + 36);
        EXPECT_EQ(HeaderBytes(Header), Expected) << Case.Name;
    }
}

TEST(GetDataHeaderTest, FoundHeaderReadsAsFields) {
    const TProtocolParser Parser;
    TDataHeader Header;
    const TParseResult Result = Parser.GetDataHeader(WorkedExamplePacket(), Header);
    ASSERT_EQ(Result.ResultType, tssFound);
    EXPECT_EQ(Result.StartPos(), 0);
    // Copies: the packed fields may lie misaligned, so no reference may bind to them.
    const std::int64_t StartPacket = Header.StartPacket;
    const std::uint32_t PacketSize = Header.PacketSize;
    const std::uint32_t PacketType = Header.PacketType;
    const std::uint32_t SamplesInPacket = Header.SamplesInPacket;
    const std::int64_t SamplesAcquiredSoFar = Header.SamplesAcquiredSoFar;
    const double RelativeTime = Header.RelativeTime;
    EXPECT_EQ(StartPacket, Parser.FStartPacket.Int64Value());
    // 60 = the 36-byte header plus 3 samples of 2 channels at 4 bytes each.
    EXPECT_EQ(PacketSize, 60u);
    EXPECT_EQ(PacketType, 0u);
    EXPECT_EQ(SamplesInPacket, 3u);
    EXPECT_EQ(SamplesAcquiredSoFar, 300);
    EXPECT_EQ(RelativeTime, 3.0);
}

} // namespace
