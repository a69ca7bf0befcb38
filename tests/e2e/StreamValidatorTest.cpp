// daqclient's checks of a data stream, fed with streams built byte for byte: each fault must be
// found and counted once, and nothing else may be reported, however the bytes are split; each
// problem must say where it is. Then the summary that shows them.

#include "tools/daqclient/StreamValidator.h"

#include "protocol/PacketWriter.h"
#include "tools/daqclient/StreamSummary.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// The channel types every case uses unless it names its own; each packet built with them carries
// one sample block per channel.
const std::vector<std::string> TwoChannels{"32fs", "32is"};
// One default marker set shared by every writer call and by LoneHeader, so built packets and the
// lone header begin with the same start marker.
const TProtocolParser Markers;

// A whole packet of the samples First, First + 1, ... on every channel of Types.
TBytes Packet(std::int64_t First, std::uint32_t Count, std::int64_t SoFar, double Time,
              const std::vector<std::string>& Types = TwoChannels) {
    // Types sets both the sample source and the number of blocks. Writing with a list that differs
    // from the validator's, as FloatChannelCarryingIntegers does, therefore yields a packet that
    // does not match. SoFar goes into the plan apart from First, so -1 can be passed for a packet
    // without its numbers.
    TBytes Bytes;
    TSampleNumbers Source(Types);
    const TWriteResult Result = AppendDataPacket(
        Bytes, Markers, PlanDataPacket(Markers, Types.size(), {First, Count, SoFar, Time}), Source);
    // A failed write is recorded as a test failure, but the bytes written so far are still
    // returned.
    EXPECT_TRUE(Result.Ok()) << Result.ErrorMessage;
    return Bytes;
}

// SoFar equals First and the time is First milliseconds, so packets in order have rising times:
// Packet(4, 2) is stamped 0.004.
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

// A prefix of Count bytes, which is what a connection leaves when it ends inside a packet; Count
// must not exceed Bytes.size().
TBytes FirstBytes(const TBytes& Bytes, std::size_t Count) {
    return {Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Count)};
}

// Bytes is taken by value, so the caller's packet stays intact; at() throws if Offset is past the
// end.
TBytes WithByte(TBytes Bytes, std::size_t Offset, std::uint8_t Value) {
    Bytes.at(Offset) = Value;
    return Bytes;
}

// Decodes the header, lets Change alter a field and writes it back in place. The blocks and stop
// marker stay as written, so they no longer agree with the changed field. Capture-free lambdas
// convert to the function pointer.
TBytes WithHeader(TBytes Bytes, void (*Change)(TDataHeader&)) {
    TDataHeader Header = DataHeaderFromBytes(Bytes.data());
    Change(Header);
    DataHeaderToBytes(Header, Bytes.data());
    return Bytes;
}

// What a writer that fails on the second channel's data type leaves behind: the header, the first
// block and the second block's count.
TBytes CutAfterSecondCount(std::int64_t First, std::uint32_t Count) {
    // The length is the header, then the first block (a 4-byte count plus 4 bytes per sample),
    // then the 4 bytes of the second count. For Count 1 that is DataHeaderLength + 8 + 4.
    return FirstBytes(Packet(First, Count), DataHeaderLength + (4 + 4 * std::size_t{Count}) + 4);
}

// Nine bytes of text ending in CR LF; each copy counts as 9 stray bytes in the cases below.
const TBytes Garbage{'g', 'a', 'r', 'b', 'a', 'g', 'e', '\r', '\n'};

// A header whose every field is close to its largest value, with nothing after it.
TBytes LoneHeader() {
    // The start marker is genuine, so these bytes begin like a packet. The cases count all
    // DataHeaderLength of them as stray, 36 each.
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

// The streams of Connections as daqclient receives them, in pieces of Piece bytes.
TStreamStats Validate(const std::vector<std::string>& Types, const std::vector<TBytes>& Connections,
                      std::size_t Piece) {
    // A new validator for each call, so the splits of one case never share state.
    TStreamValidator Validator(Types);
    for (const TBytes& Connection : Connections) {
        // EndConnection is called once, after the last connection; earlier connections are
        // followed only by the next BeginConnection.
        Validator.BeginConnection();
        for (std::size_t At = 0; At < Connection.size(); At += Piece) {
            // The last piece may be shorter: 76 bytes in pieces of 7 arrive as ten pieces of 7 and
            // one of 6.
            Validator.Receive(
                std::span(Connection).subspan(At, std::min(Piece, Connection.size() - At)));
        }
    }
    Validator.EndConnection();
    return Validator.Stats();
}

// One byte at a time, pieces of 7 that cut fields at shifting offsets, and one mebibyte, which the
// tests use as the unsplit reference.
constexpr std::size_t Pieces[] = {1, 7, std::size_t{1} << 20};

// An absent value prints as -, so an unset field never looks like 0 in a mismatch.
std::string Optional(const auto& Value) {
    return Value ? std::to_string(*Value) : "-";
}

// Every field of a problem, so that a mismatch shows them all.
std::string Describe(const TStreamProblem& Problem) {
    return "kind " + std::to_string(Problem.Kind) + ", connection " + Optional(Problem.Connection) +
           ", packet " + Optional(Problem.Packet) + ", first sample " +
           Optional(Problem.FirstSample) + ", samples " + Optional(Problem.Samples) + ": " +
           Problem.Detail;
}

std::vector<std::string> Describe(const std::vector<TStreamProblem>& Problems) {
    std::vector<std::string> Texts;
    for (const TStreamProblem& Problem : Problems) {
        Texts.push_back(Describe(Problem));
    }
    return Texts;
}

// The nine counters of TStreamStats, in the order the cases give them positionally. For example,
// {2, 5, 1, 2} is 2 packets, 5 samples per channel and 1 gap of 2 missing samples.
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

    // Compares every counter, so any counter a case leaves out is expected to be 0.
    bool operator==(const TCounts&) const = default;
};

// Lets gtest print both sides of a failed comparison of counts.
std::ostream& operator<<(std::ostream& Out, const TCounts& C) {
    return Out << "{packets " << C.Packets << ", samples " << C.SamplesPerChannel << ", gaps "
               << C.Gaps << "/" << C.MissingSamples << ", repeats " << C.Repeats << "/"
               << C.RepeatedSamples << ", malformed " << C.MalformedPackets << ", stray "
               << C.StrayBytes << ", cut off " << C.CutOffBytes << "}";
}

// The order must follow TCounts's members, or counters would be compared against the wrong
// expectations.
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

// Test output names the case instead of dumping its bytes.
void PrintTo(const TStreamCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// Samples of a malformed packet are not counted. In MissingStopMarker, Packet(3, 1) therefore
// follows a gap of 3, while in FailedPacketsRepeat... the two cut packets of 48 and 56 bytes are
// malformed and Packet(2, 4) after them is no repeat. A packet never spans two connections: in the
// last case the 40 bytes ending the first connection are cut off, and the 36 that open the second
// are stray.
std::vector<TStreamCase> StreamCases() {
    // A whole packet of samples 0 to 2, 76 bytes: the header, two blocks of 4 + 12 bytes and the
    // stop marker. WrongSampleInTheSecondChannel changes a byte past the first block and the
    // second count, inside that channel's third sample.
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
    // The problems found with each connection in a single piece are the reference that every split
    // must reproduce exactly.
    const std::vector<std::string> Whole =
        Describe(Validate(Case.Types, Case.Connections, Pieces[2]).Problems);
    for (const std::size_t Piece : Pieces) {
        const TStreamStats Stats = Validate(Case.Types, Case.Connections, Piece);
        SCOPED_TRACE("in pieces of " + std::to_string(Piece) + " bytes");
        EXPECT_EQ(CountsOf(Stats), Case.Expected);
        EXPECT_EQ(Stats.Connections, Case.Connections.size());
        const std::uint64_t Faults = Stats.Gaps + Stats.Repeats + Stats.MalformedPackets;
        // Stray and cut-off bytes alone leave the stream valid; only gaps, repeats and malformed
        // packets make it invalid.
        EXPECT_EQ(Stats.Valid(), Faults == 0);
        // Fewer than the limit here, so each is listed: a fault once, a run of stray bytes or a
        // cut-off at least once.
        const auto Listed = [&Stats](TProblemKind Kind) {
            return static_cast<std::uint64_t>(std::count_if(
                Stats.Problems.begin(), Stats.Problems.end(),
                [Kind](const TStreamProblem& Problem) { return Problem.Kind == Kind; }));
        };
        EXPECT_EQ(Listed(pkGap), Stats.Gaps);
        EXPECT_EQ(Listed(pkRepeat), Stats.Repeats);
        EXPECT_EQ(Listed(pkMalformed), Stats.MalformedPackets);
        EXPECT_EQ(Listed(pkStray) > 0, Stats.StrayBytes > 0);
        EXPECT_EQ(Listed(pkCutOff) > 0, Stats.CutOffBytes > 0);
        EXPECT_EQ(Describe(Stats.Problems), Whole);
    }
}

// The empty prefix and each case's Name give test names ending in, for example, /Gap.
INSTANTIATE_TEST_SUITE_P(, TStreamValidatorTest, ::testing::ValuesIn(StreamCases()),
                         [](const auto& Info) { return Info.param.Name; });

// Where each kind of problem shows, and what it concerns: the fault comes after two good packets
// (samples 0 to 3), so that its packet is not the first.
struct TProblemCase {
    std::string Name;
    std::vector<TBytes> Connections;
    // Every problem expected, in order, as {Kind, Connection, Packet, FirstSample, Samples,
    // Detail}; Packet counts from 0 within its connection, as the second-connection cases show.
    std::vector<TStreamProblem> Expected;
    std::vector<std::string> Types = TwoChannels;
};

void PrintTo(const TProblemCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

// A malformed packet's samples are not counted, so Packet(4, 1) after a broken Third brings no
// gap. BlockCountNotTheHeaders changes the byte at DataHeaderLength + 12, the second count, after
// the first block's 4 + 8 bytes. A stray run is placed at the packet it precedes: Garbage plus
// LoneHeader, 9 + 36 = 45 bytes, before packet 2. A cut-off gives a first sample and count only
// when the header arrived whole: 50 bytes include it, 20 do not.
std::vector<TProblemCase> ProblemCases() {
    // Packets 0 and 1 hold samples 0 to 3, so the faulty packet that follows is packet 2 and the
    // next expected sample is 4.
    const TBytes TwoGood = Join({Packet(0, 2), Packet(2, 2)});
    const TBytes Third = Packet(4, 2); // 68 bytes; its PacketSize is 52
    // Appends within the same connection. A packet written with SoFar -1 and then broken reports
    // no first sample, as NoStopMarkerWithoutNumbers expects.
    const auto After = [&TwoGood](const TBytes& Bytes) { return Join({TwoGood, Bytes}); };
    return {
        {"Gap", {After(Packet(7, 1))}, {{pkGap, 0, 2, 4, 3, "samples 4 to 6 missing"}}},
        {"Repeat",
         {After(Packet(3, 2))},
         {{pkRepeat, 0, 2, 3, 1, "it starts at sample 3 but samples up to 3 were received"}}},
        {"PacketSizeNotFittingTheBlocks",
         {After(
             Join({WithHeader(Third, [](TDataHeader& H) { H.PacketSize = 53; }), Packet(4, 1)}))},
         {{pkMalformed, 0, 2, 4, 2, "PacketSize 53 does not fit blocks of 2 samples"}}},
        {"BlockCountNotTheHeaders",
         {After(WithByte(Third, DataHeaderLength + 12, 3))},
         {{pkMalformed, 0, 2, 4, 2, "block 2 holds 3 samples, the header says 2"}}},
        {"NoStopMarker",
         {After(Join({WithByte(Third, Third.size() - 1, 7), Packet(4, 1)}))},
         {{pkMalformed, 0, 2, 4, 2, "no stop marker after the 2 blocks announced"}}},
        {"NoStopMarkerWithoutNumbers",
         {After(WithByte(Packet(4, 2, -1, 0.004), Third.size() - 1, 7))},
         {{pkMalformed, 0, 2, std::nullopt, 2, "no stop marker after the 2 blocks announced"}}},
        {"PacketTypeNotZero",
         {After(WithHeader(Third, [](TDataHeader& H) { H.PacketType = 1; }))},
         {{pkMalformed, 0, 2, 4, 2, "PacketType is 1, not 0"}}},
        {"MoreBlocksThanChannels",
         {After(Packet(4, 2, 4, 0.004, {"32fs", "32is", "32is"}))},
         {{pkMalformed, 0, 2, 4, 2,
           "PacketSize 64 makes 3 blocks of 2 samples, but getChannels listed 2 channels"}}},
        {"TypeWithoutAnEncoding",
         {Packet(0, 2)},
         {{pkMalformed, 0, 0, 0, 2, "channel 2 (XyZ): a data type without an encoding"}},
         {"32fs", "XyZ"}},
        {"WrongSample",
         {After(WithByte(Third, DataHeaderLength + 4 + 4 + 2, 0))},
         {{pkMalformed, 0, 2, 4, 2,
           "channel 1 (32fs): sample 1 is 2, expected 5 for sample number 5"}}},
        // Beyond the first few thousand samples, which are compared first.
        {"WrongSampleFarIntoAPacket",
         {WithByte(Packet(0, 10000), DataHeaderLength + (4 + 40000) + 4 + 9000 * 4, 0)},
         {{pkMalformed, 0, 0, 0, 10000,
           "channel 2 (32is): sample 9000 is 8960, expected 9000 for sample number 9000"}}},
        {"RelativeTimeGoingBack",
         {After(Packet(4, 2, 4, 0.001))},
         {{pkMalformed, 0, 2, 4, 2,
           "RelativeTime 0.001000 is earlier than the previous packet's 0.002000"}}},
        {"MalformedPacketsTakeAnIndex",
         {Join({Packet(0, 2), CutAfterSecondCount(2, 1), Packet(2, 2), Packet(6, 1)})},
         {{pkMalformed, 0, 1, 2, 1, "no stop marker after the 2 blocks announced"},
          {pkGap, 0, 3, 4, 2, "samples 4 to 5 missing"}}},
        // A text line and a lone header between the same two packets are one run.
        {"StrayBytesBetweenPackets",
         {After(Join({Garbage, LoneHeader(), Packet(4, 1)}))},
         {{pkStray, 0, 2, std::nullopt, std::nullopt, "45 bytes that belong to no packet"}}},
        {"CutOffPacketOnTheSecondConnection",
         {TwoGood, Join({Packet(4, 1), FirstBytes(Packet(5, 3), 50)})},
         {{pkCutOff, 1, 1, 5, 3, "the connection ended after 50 bytes of it"}}},
        {"CutOffHeader",
         {After(FirstBytes(Third, 20))},
         {{pkCutOff, 0, 2, std::nullopt, std::nullopt,
           "the connection ended after 20 bytes of it"}}},
        {"GapAfterAReconnect",
         {TwoGood, Join({Packet(4, 1), Packet(9, 1)})},
         {{pkGap, 1, 1, 5, 4, "samples 5 to 8 missing"}}},
    };
}

class TStreamProblemTest : public ::testing::TestWithParam<TProblemCase> {};

TEST_P(TStreamProblemTest, SaysWhereItIsAndWhichSamplesItConcerns) {
    const TProblemCase& Case = GetParam();
    // Each split must yield exactly the listed problems, no more, with every field equal.
    for (const std::size_t Piece : Pieces) {
        EXPECT_EQ(Describe(Validate(Case.Types, Case.Connections, Piece).Problems),
                  Describe(Case.Expected))
            << "in pieces of " << Piece << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(, TStreamProblemTest, ::testing::ValuesIn(ProblemCases()),
                         [](const auto& Info) { return Info.param.Name; });

TEST(TStreamValidatorProblemTest, ListsTheFirstProblemsAndCountsThemAll) {
    // Every other sample: each packet after the first follows a gap.
    TBytes Stream;
    // Packets start at 0, 2, ..., 2 * MaxProblems + 2, so MaxProblems + 2 packets bring
    // MaxProblems + 1 one-sample gaps, but only MaxProblems are listed. The first gap is at packet
    // 1, so the last listed one is at packet MaxProblems. With a MaxProblems of 3: packets at 0 to
    // 8, 4 gaps, 3 listed, the last at packet 3.
    for (std::int64_t First = 0; First <= 2 * std::int64_t{TStreamValidator::MaxProblems} + 2;
         First += 2) {
        Stream = Join({Stream, Packet(First, 1)});
    }
    const TStreamStats Stats = Validate(TwoChannels, {Stream}, Pieces[2]);
    EXPECT_EQ(Stats.Gaps, TStreamValidator::MaxProblems + 1);
    EXPECT_EQ(Stats.MissingSamples, TStreamValidator::MaxProblems + 1);
    ASSERT_EQ(Stats.Problems.size(), TStreamValidator::MaxProblems);
    EXPECT_EQ(Stats.Problems.back().Packet, TStreamValidator::MaxProblems);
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
    // The malformed first packet still counts as a packet; only the second problem is compared
    // here.
    EXPECT_EQ(Stats.Packets, 2u);
    ASSERT_GE(Stats.Problems.size(), 2u);
    // The expected number is shown wrapped to the int64 minimum, and FirstSample is Last, that of
    // the first packet.
    EXPECT_EQ(Describe(Stats.Problems[1]),
              Describe({pkMalformed, 0, 0, Last, 2,
                        "channel 1 (32is): sample 1 is 1, expected 0 for sample number "
                        "-9223372036854775808"}));
}

// The failed checks of the run come first and say all in their text; the stream's problems say
// where they are, in words and in the JSON objects.
TEST(TStreamSummaryTest, ShowsWhereEachProblemIs) {
    TStreamSummary Summary;
    // One connection: samples 0 and 1, then 9 stray bytes, then Packet(5, 1) after missing samples
    // 2 to 4, then 50 bytes of a packet cut off. That leaves 3 whole samples per channel.
    Summary.Stats = Validate(
        TwoChannels, {Join({Packet(0, 2), Garbage, Packet(5, 1), FirstBytes(Packet(6, 3), 50)})},
        Pieces[2]);
    Summary.SampleRate = "1000";
    // Over 1 s the 3 samples give 3.00 samples/s, below 0.5 times 1000 = 500, so the rate check
    // fails and is listed first, with no location.
    CheckStream(Summary, 1.0, 0.5, false);
    const std::string Rate =
        "the rate achieved, 3.00 samples/s per channel over the 1 s of "
        "--stream, is below 500.00 (--min-rate 0.5 times getSampleRate's 1000)";

    std::vector<std::string> Lines;
    std::istringstream Text(SummaryText(Summary));
    for (std::string Line; std::getline(Text, Line);) {
        // Only problem lines are compared; the summary's other lines are left out.
        if (Line.starts_with("problem:")) {
            Lines.push_back(Line);
        }
    }
    // The stray run and the gap both sit at packet 1, the packet they precede, with the stray
    // first.
    EXPECT_EQ(Lines, (std::vector<std::string>{
                         "problem:              " + Rate,
                         "problem:              stray before packet 1 of connection 0: 9 bytes "
                         "that belong to no packet",
                         "problem:              gap at packet 1 of connection 0: samples 2 to 4 "
                         "missing",
                         "problem:              cut-off at packet 2 of connection 0: the "
                         "connection ended after 50 bytes of it",
                     }));

    const std::string Json = SummaryJson(Summary);
    const std::string Problems =
        R"("problems":[{"kind":"rate","connection":null,"packet":null,"firstSample":null,)"
        R"("samples":null,"detail":")" +
        Rate +
        R"("},{"kind":"stray","connection":0,"packet":1,"firstSample":null,"samples":null,)"
        R"("detail":"9 bytes that belong to no packet"},)"
        R"({"kind":"gap","connection":0,"packet":1,"firstSample":2,"samples":3,)"
        R"("detail":"samples 2 to 4 missing"},)"
        R"({"kind":"cut-off","connection":0,"packet":2,"firstSample":6,"samples":3,)"
        R"("detail":"the connection ended after 50 bytes of it"}]})";
    // The problems array is matched as the end of the JSON text, where it closes the object.
    EXPECT_TRUE(Json.ends_with(Problems)) << Json;
}

TEST(TStreamValidatorBoundaryTest, IsAtABoundaryOnlyBetweenWholeItems) {
    TStreamValidator Validator(TwoChannels);
    Validator.BeginConnection();
    const TBytes Whole = Packet(0, 2);
    // Ten bytes lie inside the header, so the validator is not yet at a boundary.
    Validator.Receive(FirstBytes(Whole, 10));
    EXPECT_FALSE(Validator.AtPacketBoundary());
    Validator.Receive(std::span(Whole).subspan(10));
    EXPECT_TRUE(Validator.AtPacketBoundary());
    EXPECT_EQ(Validator.PacketsOnConnection(), 1u);
    Validator.Receive(LoneHeader());
    EXPECT_FALSE(Validator.AtPacketBoundary()) << "a lone header is judged only by what follows";
}

} // namespace
