// daqclient's checks of a data stream, fed with streams built byte for byte: each fault must be
// found and counted once, and nothing else may be reported, however the bytes are split.

#include "tools/daqclient/StreamValidator.h"

#include "protocol/PacketWriter.h"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

const std::vector<std::string> TwoChannels{"32fs", "32is"};
const TProtocolParser Markers;

// A whole packet of the samples First, First + 1, ... on every channel of Types.
TBytes Packet(std::int64_t First, std::uint32_t Count, std::int64_t SoFar, double Time,
              const std::vector<std::string>& Types = TwoChannels) {
    TBytes Bytes;
    TSampleNumbers Source(Types);
    const TWriteResult Result = AppendDataPacket(
        Bytes, Markers, PlanDataPacket(Markers, Types.size(), {First, Count, SoFar, Time}), Source);
    EXPECT_TRUE(Result.Ok()) << Result.ErrorMessage;
    return Bytes;
}

TBytes Packet(std::int64_t First, std::uint32_t Count) {
    return Packet(First, Count, First, static_cast<double>(First) / 1000.0);
}

TBytes Join(std::initializer_list<TBytes> Pieces) {
    TBytes Bytes;
    for (const TBytes& Piece : Pieces) {
        Bytes.insert(Bytes.end(), Piece.begin(), Piece.end());
    }
    return Bytes;
}

TBytes FirstBytes(const TBytes& Bytes, std::size_t Count) {
    return {Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Count)};
}

TBytes WithByte(TBytes Bytes, std::size_t Offset, std::uint8_t Value) {
    Bytes.at(Offset) = Value;
    return Bytes;
}

TBytes WithHeader(TBytes Bytes, void (*Change)(TDataHeader&)) {
    TDataHeader Header = DataHeaderFromBytes(Bytes.data());
    Change(Header);
    DataHeaderToBytes(Header, Bytes.data());
    return Bytes;
}

// What a writer that fails on the second channel's data type leaves behind: the header, the first
// block and the second block's count.
TBytes CutAfterSecondCount(std::int64_t First, std::uint32_t Count) {
    return FirstBytes(Packet(First, Count), DataHeaderLength + (4 + 4 * std::size_t{Count}) + 4);
}

const TBytes Garbage{'g', 'a', 'r', 'b', 'a', 'g', 'e', '\r', '\n'};

// A header whose every field is close to its largest value, with nothing after it.
TBytes LoneHeader() {
    TDataHeader Header;
    Header.StartPacket = Markers.FStartPacket.Int64Value();
    Header.PacketSize = 2147483636;
    Header.PacketType = 2147483635;
    Header.SamplesInPacket = 2147483634;
    Header.SamplesAcquiredSoFar = 9223372036854775030;
    Header.RelativeTime = 2957577.11999;
    TBytes Bytes(DataHeaderLength);
    DataHeaderToBytes(Header, Bytes.data());
    return Bytes;
}

struct TCounts {
    std::uint64_t Packets = 0;
    std::uint64_t SamplesPerChannel = 0;
    std::uint64_t Gaps = 0;
    std::uint64_t MissingSamples = 0;
    std::uint64_t Repeats = 0;
    std::uint64_t RepeatedSamples = 0;
    std::uint64_t MalformedPackets = 0;
    std::uint64_t StrayBytes = 0;
    std::uint64_t CutOffBytes = 0;

    bool operator==(const TCounts&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TCounts& C) {
    return Out << "{packets " << C.Packets << ", samples " << C.SamplesPerChannel << ", gaps "
               << C.Gaps << "/" << C.MissingSamples << ", repeats " << C.Repeats << "/"
               << C.RepeatedSamples << ", malformed " << C.MalformedPackets << ", stray "
               << C.StrayBytes << ", cut off " << C.CutOffBytes << "}";
}

TCounts CountsOf(const TStreamStats& Stats) {
    return {Stats.Packets,          Stats.SamplesPerChannel, Stats.Gaps,
            Stats.MissingSamples,   Stats.Repeats,           Stats.RepeatedSamples,
            Stats.MalformedPackets, Stats.StrayBytes,        Stats.CutOffBytes};
}

struct TStreamCase {
    std::string Name;
    std::vector<TBytes> Connections; // the bytes of each data connection in turn
    TCounts Expected;
    std::vector<std::string> Types = TwoChannels;
};

void PrintTo(const TStreamCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

std::vector<TStreamCase> StreamCases() {
    const TBytes Fine = Packet(0, 3);
    return {
        {"ContinuousPackets", {Join({Packet(0, 1), Packet(1, 1), Packet(2, 5)})}, {3, 7}},
        {"LetterCaseOfTheTypes",
         {Join({Packet(0, 2, 0, 0.0, {"32FS", "32Is"}), Packet(2, 2, 2, 0.1, {"32FS", "32Is"})})},
         {2, 4},
         {"32FS", "32Is"}},
        {"Gap", {Join({Packet(0, 3), Packet(5, 2)})}, {2, 5, 1, 2}},
        {"FirstPacketLate", {Packet(4, 2)}, {1, 2, 1, 4}},
        {"Repeat", {Join({Packet(0, 3), Packet(1, 3)})}, {2, 6, 0, 0, 1, 2}},
        {"WrongSampleInTheSecondChannel",
         {WithByte(Fine, DataHeaderLength + 16 + 4 + 4 * 2, 9)},
         {.Packets = 1, .SamplesPerChannel = 3, .MalformedPackets = 1}},
        {"FloatChannelCarryingIntegers",
         {Packet(0, 3, 0, 0.0, {"32is", "32is"})},
         {.Packets = 1, .SamplesPerChannel = 3, .MalformedPackets = 1}},
        {"MoreBlocksThanChannels",
         {Packet(0, 2, 0, 0.0, {"32fs", "32is", "32is"})},
         {.Packets = 1, .SamplesPerChannel = 2, .MalformedPackets = 1}},
        {"PacketTypeNotZero",
         {WithHeader(Fine, [](TDataHeader& H) { H.PacketType = 1; })},
         {.Packets = 1, .SamplesPerChannel = 3, .MalformedPackets = 1}},
        {"RelativeTimeGoingBack",
         {Join({Packet(0, 1, 0, 2.0), Packet(1, 1, 1, 1.0)})},
         {.Packets = 2, .SamplesPerChannel = 2, .MalformedPackets = 1}},
        {"MissingStopMarker",
         {Join({WithByte(Fine, Fine.size() - 1, 7), Packet(3, 1)})},
         {.Packets = 1,
          .SamplesPerChannel = 1,
          .Gaps = 1,
          .MissingSamples = 3,
          .MalformedPackets = 1}},
        {"TestTextAndLoneHeaderAreStrayBytes",
         {Join({Garbage, Packet(0, 1), LoneHeader(), Garbage, Packet(1, 2)})},
         {.Packets = 2, .SamplesPerChannel = 3, .StrayBytes = 9 + 36 + 9}},
        {"LoneHeaderEndingTheStream",
         {Join({Packet(0, 1), LoneHeader()})},
         {.Packets = 1, .SamplesPerChannel = 1, .StrayBytes = 36}},
        {"HeaderWithoutBlocks",
         {Join({Packet(0, 1), FirstBytes(Packet(1, 1), DataHeaderLength), Packet(1, 1)})},
         {.Packets = 2, .SamplesPerChannel = 2, .StrayBytes = 36}},
        {"FailedPacketsRepeatTheirNumbersUntilOneIsWhole",
         {Join({Packet(0, 2), CutAfterSecondCount(2, 1), CutAfterSecondCount(2, 3), Packet(2, 4)})},
         {.Packets = 2, .SamplesPerChannel = 6, .MalformedPackets = 2}},
        {"NegativeSoFarReadFromTheSamples",
         {Join({Packet(0, 2, -1, 0.0), Packet(2, 3, -1, 0.1), Packet(5, 1, -1, 0.2)})},
         {3, 6}},
        {"NegativeSoFarWithAGap",
         {Join({Packet(0, 2, -1, 0.0), Packet(7, 3, -1, 0.1)})},
         {2, 5, 1, 5}},
        {"NegativeSoFarWithARepeat",
         {Join({Packet(0, 2, -1, 0.0), Packet(1, 3, -1, 0.1)})},
         {2, 5, 0, 0, 1, 1}},
        {"NegativeSoFarWithAnIntegerFirstChannel",
         {Join({Packet(0, 2, -1, 0.0, {"32is", "32fs"}), Packet(4, 1, -1, 0.1, {"32is", "32fs"})})},
         {2, 3, 1, 2},
         {"32is", "32fs"}},
        {"ReconnectAfterACutOffPacket",
         {Join({Packet(0, 2), FirstBytes(Packet(2, 2), 50)}), Join({Packet(2, 3), Packet(5, 1)})},
         {.Packets = 3, .SamplesPerChannel = 6, .CutOffBytes = 50}},
        {"ReconnectLosingPackets",
         {Packet(0, 2), Packet(9, 1)},
         {.Packets = 2, .SamplesPerChannel = 3, .Gaps = 1, .MissingSamples = 7}},
        {"BytesOfTwoConnectionsNeverFormOnePacket",
         {FirstBytes(Fine, 40), Join({TBytes(Fine.begin() + 40, Fine.end()), Fine})},
         {.Packets = 1, .SamplesPerChannel = 3, .StrayBytes = 76 - 40, .CutOffBytes = 40}},
    };
}

class TStreamValidatorTest : public ::testing::TestWithParam<TStreamCase> {};

TEST_P(TStreamValidatorTest, CountsEveryFaultOnceHoweverTheBytesAreSplit) {
    const TStreamCase& Case = GetParam();
    for (const std::size_t Piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        TStreamValidator Validator(Case.Types);
        for (const TBytes& Connection : Case.Connections) {
            Validator.BeginConnection();
            for (std::size_t At = 0; At < Connection.size(); At += Piece) {
                Validator.Receive(
                    std::span(Connection).subspan(At, std::min(Piece, Connection.size() - At)));
            }
        }
        Validator.EndConnection();
        const TStreamStats& Stats = Validator.Stats();
        EXPECT_EQ(CountsOf(Stats), Case.Expected) << "in pieces of " << Piece << " bytes";
        EXPECT_EQ(Stats.Connections, Case.Connections.size());
        const std::uint64_t Faults = Stats.Gaps + Stats.Repeats + Stats.MalformedPackets;
        EXPECT_EQ(Stats.Problems.size(), std::min<std::uint64_t>(Faults, 10));
        EXPECT_EQ(Stats.Valid(), Faults == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(, TStreamValidatorTest, ::testing::ValuesIn(StreamCases()),
                         [](const auto& Info) { return Info.param.Name; });

TEST(TStreamValidatorProblemTest, NamesThePacketTheChannelAndTheSample) {
    // The second case lies beyond the first few thousand samples, which are checked first.
    const struct {
        TBytes Bytes;
        std::string Problem;
    } Cases[] = {
        {Join({Packet(0, 3), WithByte(Packet(3, 3), DataHeaderLength + 4 + 4 + 2, 0)}),
         "packet 2: channel 1 (32fs): sample 1 is 2, expected 4 for sample number 4"},
        {WithByte(Packet(0, 10000), DataHeaderLength + (4 + 40000) + 4 + 9000 * 4, 0),
         "packet 1: channel 2 (32is): sample 9000 is 8960, expected 9000 for sample number 9000"},
    };
    for (const auto& Case : Cases) {
        TStreamValidator Validator(TwoChannels);
        Validator.BeginConnection();
        Validator.Receive(Case.Bytes);
        ASSERT_EQ(Validator.Stats().Problems.size(), 1u);
        EXPECT_EQ(Validator.Stats().Problems.front(), Case.Problem);
    }
}

// Forged headers near the end of the number range: the numbers wrap as in the writer.
TEST(TStreamValidatorProblemTest, SampleNumbersWrapAtTheEndOfTheRange) {
    constexpr std::int64_t Last = std::numeric_limits<std::int64_t>::max();
    const std::vector<std::string> Types{"32is", "32fs"};
    TStreamValidator Validator(Types);
    Validator.BeginConnection();
    // The second sample is number Last + 1; its low 32 bits are 0.
    Validator.Receive(WithByte(Packet(Last, 2, Last, 0.0, Types), DataHeaderLength + 8, 1));
    // Without its numbers: read from the first sample, just below the prediction.
    Validator.Receive(Packet(Last - 1, 2, -1, 0.1, Types));
    const TStreamStats& Stats = Validator.Stats();
    EXPECT_EQ(Stats.Packets, 2u);
    ASSERT_GE(Stats.Problems.size(), 2u);
    EXPECT_EQ(Stats.Problems[1], "packet 1: channel 1 (32is): sample 1 is 1, expected 0 for sample "
                                 "number -9223372036854775808");
}

TEST(TStreamValidatorBoundaryTest, IsAtABoundaryOnlyBetweenWholeItems) {
    TStreamValidator Validator(TwoChannels);
    Validator.BeginConnection();
    const TBytes Whole = Packet(0, 2);
    Validator.Receive(FirstBytes(Whole, 10));
    EXPECT_FALSE(Validator.AtPacketBoundary());
    Validator.Receive(std::span(Whole).subspan(10));
    EXPECT_TRUE(Validator.AtPacketBoundary());
    EXPECT_EQ(Validator.PacketsOnConnection(), 1u);
    Validator.Receive(LoneHeader());
    EXPECT_FALSE(Validator.AtPacketBoundary()) << "a lone header is judged only by what follows";
}

} // namespace
