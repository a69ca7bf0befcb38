/*
 * Tests the data-packet encoder. AppendDataPacket appends a whole packet for a list of channel
 * data types and returns a TEncodeResult. The packet is made of AppendDataHeader, then one block
 * per channel (a sample count from AppendSampleCount, then samples from AppendSamples), then
 * AppendStopMarker. The samples are the running sample numbers converted to each channel's type.
 * The sizes measured here give a 36-byte header, 4 + 4 * samples bytes per block and an 8-byte
 * stop marker, with PacketSize 16 less than the whole packet.
 */
#include "protocol/PacketEncoder.h"

#include "common/Exceptions.h"
#include "common/StringUtils.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;
using TTypes = std::vector<std::string>;

class PacketEncoderTest : public testing::Test {
protected:
    // Encodes into a fresh buffer and fails the test on any encoder error, so every result is a
    // whole packet.
    TBytes Encode(const TTypes& Types, const TPacketContent& Content) {
        TBytes Buffer;
        const TEncodeResult Result = AppendDataPacket(Buffer, Parser, Types, Content);
        EXPECT_TRUE(Result.Ok()) << Result.ErrorMessage;
        return Buffer;
    }

    // Header with the start marker, PacketType 0 and the given fields.
    TDataHeader Header(std::uint32_t PacketSize, std::uint32_t Samples, std::int64_t SoFar,
                       double RelativeTime) const {
        TDataHeader Result;
        // Takes the start marker's value from the parser, so the header carries the same marker
        // that AppendDataPacket writes.
        Result.StartPacket = Parser.FStartPacket.Int64Value();
        Result.PacketSize = PacketSize;
        Result.SamplesInPacket = Samples;
        Result.SamplesAcquiredSoFar = SoFar;
        Result.RelativeTime = RelativeTime;
        return Result;
    }

    // Supplies the start and stop markers that every test encodes with.
    const TProtocolParser Parser;
};

// Grows the buffer by sizeof(T), then stores Value little-endian into the new tail.
template <typename T>
void AppendLittleEndian(TBytes& Buffer, T Value) {
    Buffer.resize(Buffer.size() + sizeof(T));
    StoreLittleEndian(Buffer.data() + Buffer.size() - sizeof(T), Value);
}

TEST_F(PacketEncoderTest, WorkedExampleBytes) {
    const TBytes Expected = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x3c, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x2c, 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x40, 0x03, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x96, 0x43, 0x00, 0x80, 0x96, 0x43, 0x00, 0x00, 0x97, 0x43,
        0x03, 0x00, 0x00, 0x00, 0x2c, 0x01, 0x00, 0x00, 0x2d, 0x01, 0x00, 0x00, 0x2e,
        0x01, 0x00, 0x00, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00,
    };
    // Two channels of 3 samples, numbered 300 to 302, at relative time 3.0.
    EXPECT_EQ(Encode({"32fs", "32is"}, {.FirstSample = 300,
                                        .SamplesInPacket = 3,
                                        .SamplesAcquiredSoFar = 300,
                                        .RelativeTime = 3.0}),
              Expected);
}

// Built the way the manual test transmission builds it: a header, then raw blocks.
TEST_F(PacketEncoderTest, FixedTestPacketBytes) {
    // PacketSize 60 = 28 + 2 * (4 + 3 * 4). The two blocks hold three floats and three int32
    // values, including both int32 limits.
    TBytes Packet;
    AppendDataHeader(Packet, Header(60, 3, 0, 0.0));
    AppendLittleEndian<std::int32_t>(Packet, 3);
    AppendLittleEndian(Packet, 3.1415925f);
    AppendLittleEndian(Packet, 123456789.0f);
    AppendLittleEndian(Packet, -123.45f);
    AppendLittleEndian<std::int32_t>(Packet, 3);
    AppendLittleEndian<std::int32_t>(Packet, 0);
    AppendLittleEndian(Packet, std::numeric_limits<std::int32_t>::min());
    AppendLittleEndian(Packet, std::numeric_limits<std::int32_t>::max());
    AppendStopMarker(Packet, Parser);

    const TBytes Expected = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x3C, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
        0x00, 0xDA, 0x0F, 0x49, 0x40, 0xA3, 0x79, 0xEB, 0x4C, 0x66, 0xE6, 0xF6, 0xC2,
        0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF,
        0xFF, 0xFF, 0x7F, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00,
    };
    EXPECT_EQ(Packet, Expected);
}

TEST_F(PacketEncoderTest, ExtremeHeaderBytes) {
    TDataHeader Extreme =
        Header(2147483636, 2147483634, std::numeric_limits<std::int64_t>::max() - 777,
               static_cast<double>(2958465.99999L - 888.88L));
    // Header leaves PacketType unset, so it is given here directly.
    Extreme.PacketType = 2147483635;
    // The leading byte checks that the header is appended after what the buffer already holds.
    TBytes Bytes = {0xEE};
    AppendDataHeader(Bytes, Extreme);

    const TBytes Expected = {0xEE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF4,
                             0xFF, 0xFF, 0x7F, 0xF3, 0xFF, 0xFF, 0x7F, 0xF2, 0xFF, 0xFF,
                             0x7F, 0xF6, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x13,
                             0xD5, 0x5B, 0x8F, 0x84, 0x90, 0x46, 0x41};
    EXPECT_EQ(Bytes, Expected);
}

TEST_F(PacketEncoderTest, SizesFollowChannelsAndSamples) {
    struct TCase {
        TTypes Types;
        std::uint32_t Samples;
        std::uint32_t PacketSize;
    };
    // Each PacketSize is 28 + channels * (4 + 4 * samples): 28 + 2 * 16 = 60, 28 + 8 = 36, 28 + 3
    // * 44 = 160, and 28 + 2 * 4 = 36 with no samples.
    const std::vector<TCase> Cases = {
        {{"32fs", "32is"}, 3, 60},
        {{"32is"}, 1, 36},
        {{"32fs", "32is", "32fs"}, 10, 160},
        {{"32fs", "32is"}, 0, 36},
    };
    for (const auto& Case : Cases) {
        const TBytes Packet =
            Encode(Case.Types, {.FirstSample = 0, .SamplesInPacket = Case.Samples});
        // The whole packet is PacketSize plus 16 bytes.
        ASSERT_EQ(Packet.size(), Case.PacketSize + 16u) << Case.PacketSize;
        EXPECT_EQ(LoadLittleEndian<std::uint32_t>(Packet.data() + 8), Case.PacketSize);
        EXPECT_EQ(LoadLittleEndian<std::uint32_t>(Packet.data() + 16), Case.Samples);
        for (std::size_t K = 0; K < Case.Types.size(); ++K) {
            // Block K's count sits at 36 + K * (4 + 4 * samples) and equals the number of samples
            // in the packet.
            EXPECT_EQ(
                LoadLittleEndian<std::int32_t>(Packet.data() + 36 + K * (4 + 4 * Case.Samples)),
                static_cast<std::int32_t>(Case.Samples));
        }
        // The last 8 bytes are the parser's stop marker.
        EXPECT_TRUE(std::equal(Parser.FStopPacketBytes.begin(), Parser.FStopPacketBytes.end(),
                               Packet.end() - 8));
    }
}

TEST_F(PacketEncoderTest, AppendsToWhatTheBufferHoldsAndReusesIt) {
    const TTypes Types = {"32fs", "32is"};
    const TPacketContent Content = {
        .FirstSample = 300, .SamplesInPacket = 3, .SamplesAcquiredSoFar = 300, .RelativeTime = 3.0};
    TBytes Buffer = {1, 2, 3};
    ASSERT_TRUE(AppendDataPacket(Buffer, Parser, Types, Content).Ok());
    TBytes Expected = {1, 2, 3};
    const TBytes Packet = Encode(Types, Content);
    Expected.insert(Expected.end(), Packet.begin(), Packet.end());
    EXPECT_EQ(Buffer, Expected);

    // clear keeps the capacity, and the packet needs less than the 79 bytes held before, so the
    // same storage must be reused.
    const std::uint8_t* const Storage = Buffer.data();
    Buffer.clear();
    ASSERT_TRUE(AppendDataPacket(Buffer, Parser, Types, Content).Ok());
    EXPECT_EQ(Buffer, Packet);
    EXPECT_EQ(Buffer.data(), Storage);
}

TEST_F(PacketEncoderTest, NegativeSamplesSoFarChangeOnlyThatField) {
    const TTypes Types = {"32fs", "32is"};
    const TBytes Usual = Encode(Types, {.FirstSample = 300,
                                        .SamplesInPacket = 3,
                                        .SamplesAcquiredSoFar = 300,
                                        .RelativeTime = 3.0});
    const TBytes Negative = Encode(Types, {.FirstSample = 300,
                                           .SamplesInPacket = 3,
                                           .SamplesAcquiredSoFar = -1,
                                           .RelativeTime = 3.0});
    TBytes Expected = Usual;
    // Bytes 20 to 27 hold samples-so-far. -1 sets all eight of them, and no other byte moves.
    std::fill(Expected.begin() + 20, Expected.begin() + 28, 0xFF);
    EXPECT_EQ(Negative, Expected);
}

// Only letter case is folded: surrounding blanks, other widths and the empty text all give
// stUnknown.
TEST(SampleTypeOfTest, IgnoresLetterCaseButNotBlanks) {
    struct TCase {
        std::string DataType;
        TSampleType Type;
    };
    const std::vector<TCase> Cases = {
        {"32fs", stFloat32}, {"32FS", stFloat32},  {"32Fs", stFloat32},  {"32is", stInt32},
        {"32IS", stInt32},   {"32fs ", stUnknown}, {" 32is", stUnknown}, {"32f", stUnknown},
        {"", stUnknown},     {"64fs", stUnknown},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(SampleTypeOf(Case.DataType), Case.Type) << "'" << Case.DataType << "'";
    }
    // LowerAscii lowers only ASCII letters and leaves the two bytes of a UTF-8 letter unchanged.
    EXPECT_EQ(LowerAscii("32FS \xC3\x84"
                         "Bc"),
              "32fs \xC3\x84"
              "bc");
}

TEST_F(PacketEncoderTest, DataTypesIgnoreLetterCase) {
    const TPacketContent Content = {.FirstSample = 7, .SamplesInPacket = 2};
    EXPECT_EQ(Encode({"32IS", "32FS"}, Content), Encode({"32is", "32fs"}, Content));
}

// When an unknown type is in a channel that has samples, encoding stops after that channel's count
// and reports the type in lowercase.
TEST_F(PacketEncoderTest, UnknownTypeEndsThePacketAfterItsCount) {
    const TPacketContent Content = {
        .FirstSample = 300, .SamplesInPacket = 3, .SamplesAcquiredSoFar = 300, .RelativeTime = 3.0};
    TBytes Buffer;
    const TTypes Types = {"32fs", "Volts", "32is"};
    const TEncodeResult Result = AppendDataPacket(Buffer, Parser, Types, Content);
    EXPECT_EQ(Result.Status, esUnknownDataType);
    EXPECT_EQ(Result.ErrorMessage, "Unknown data type found: volts");

    // Header (announcing all three channels), the first block, the second block's count.
    const TBytes Whole = Encode({"32fs", "32fs", "32is"}, Content);
    // 36 header bytes, 16 for the first block (a count and 3 floats), and 4 for the second block's
    // count.
    ASSERT_EQ(Buffer.size(), 36u + 16u + 4u);
    // Matching the start of a full three-channel packet shows that the header already counted
    // three channels.
    EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Whole.begin()));
}

TEST_F(PacketEncoderTest, UnknownTypeWithoutSamplesDoesNotFail) {
    TBytes Buffer;
    const TTypes Types = {"32fs", "volts"};
    // With no samples, an unknown type has nothing to convert, so the packet completes.
    EXPECT_TRUE(AppendDataPacket(Buffer, Parser, Types, {.SamplesInPacket = 0}).Ok());
    // 36 header bytes, two counts of 4 bytes and an 8-byte stop marker.
    EXPECT_EQ(Buffer.size(), 36u + 2u * 4u + 8u);
}

TEST_F(PacketEncoderTest, SamplesAreRoundedOrWrappedLikeTheirType) {
    struct TCase {
        std::int64_t Sample;
        float AsFloat;
        std::int32_t AsInt32;
    };
    // Above 2^24 floats step by 2, so 16777219 lies halfway between 16777218 and 16777220 and goes
    // to 16777220, whose mantissa is even. An int32 keeps the low 32 bits: 2147483648 gives
    // INT32_MIN, 2^53 + 1 gives 1, and INT64_MAX gives -1.
    const std::vector<TCase> Cases = {
        {0, 0.0f, 0},
        {16777217, 16777216.0f, 16777217},
        {16777219, 16777220.0f, 16777219}, // a tie goes to the even neighbour
        {2147483648, 2147483648.0f, std::numeric_limits<std::int32_t>::min()},
        {-1, -1.0f, -1},
        {(std::int64_t{1} << 53) + 1, 9007199254740992.0f, 1},
        {std::numeric_limits<std::int64_t>::max(), 9223372036854775807.0f, -1},
    };
    for (const auto& Case : Cases) {
        const TBytes Packet =
            Encode({"32fs", "32is"}, {.FirstSample = Case.Sample, .SamplesInPacket = 1});
        // With one sample, the float sample is at 40, and the int32 block's sample is at 48, after
        // its count at 44.
        EXPECT_EQ(LoadLittleEndian<float>(Packet.data() + 40), Case.AsFloat) << Case.Sample;
        EXPECT_EQ(LoadLittleEndian<std::int32_t>(Packet.data() + 48), Case.AsInt32) << Case.Sample;
    }
}

TEST_F(PacketEncoderTest, SamplesCountUpAcrossTheBlock) {
    struct TCase {
        std::int64_t First;
        std::uint32_t Samples;
    };
    const std::vector<TCase> Cases = {
        {16777000, 1000},   // into the range where floats skip integers
        {-500, 1000},       // across zero
        {2147483000, 1000}, // across the 32-bit boundary
        {std::numeric_limits<std::int32_t>::min() - std::int64_t{3}, 7},
    };
    for (const auto& Case : Cases) {
        const std::uint32_t N = Case.Samples;
        const TBytes Packet =
            Encode({"32fs", "32is"}, {.FirstSample = Case.First, .SamplesInPacket = N});
        for (std::uint32_t J = 0; J < N; ++J) {
            const std::int64_t Sample = Case.First + J;
            ASSERT_EQ(LoadLittleEndian<float>(Packet.data() + 40 + 4 * J),
                      static_cast<float>(Sample))
                << Sample;
            // The int32 block starts at 36 + 4 + 4 * N, and its samples begin 4 bytes further on.
            ASSERT_EQ(LoadLittleEndian<std::int32_t>(Packet.data() + 44 + 4 * N + 4 * J),
                      static_cast<std::int32_t>(Sample))
                << Sample;
        }
    }
}

// Streaming writes a large block in bounded runs; the bytes must not depend on the cut.
TEST_F(PacketEncoderTest, BlockWrittenInRunsEqualsTheWholeBlock) {
    // First lies just below 2^31, so the 20 samples cross the int32 boundary.
    const std::int64_t First = 2147483640;
    const TBytes Packet = Encode({"32fs", "32is"}, {.FirstSample = First, .SamplesInPacket = 20});
    for (const TSampleType Type : {stFloat32, stInt32}) {
        TBytes Block;
        AppendSampleCount(Block, 20);
        // Runs of 3, 0 and 17 samples, each started from its own first number, follow one count of
        // 20.
        AppendSamples(Block, Type, First, 3);
        AppendSamples(Block, Type, First + 3, 0);
        AppendSamples(Block, Type, First + 3, 17);
        // The int32 block follows the float block of 4 + 4 * 20 = 84 bytes.
        const std::size_t Offset = Type == stFloat32 ? 36 : 36 + 84;
        EXPECT_TRUE(std::equal(Block.begin(), Block.end(), Packet.begin() + Offset)) << Type;
    }
    TBytes Buffer;
    // An unknown type here throws EAssertionFailed rather than returning a status.
    EXPECT_THROW(AppendSamples(Buffer, stUnknown, 0, 1), EAssertionFailed);
}

TEST_F(PacketEncoderTest, RefusesPacketsBeyondA32BitSizeBeforeWritingAnything) {
    // MaxSamplesInPacket solves 28 + C * (4 + 4 * N) <= 4294967295 for N. One channel gives
    // 4294967263 / 4 rounded down, 1073741815, and two channels give 536870907. Both 1073741816
    // and 1073741817 channels give 0. With no channels the limit is the largest uint32.
    EXPECT_EQ(MaxSamplesInPacket(0), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(MaxSamplesInPacket(1), 1073741815u);
    EXPECT_EQ(MaxSamplesInPacket(2), 536870907u);
    EXPECT_EQ(MaxSamplesInPacket(1073741816), 0u);
    EXPECT_EQ(MaxSamplesInPacket(1073741817), 0u);

    TBytes Buffer = {1, 2, 3};
    const TTypes Types = {"32fs", "32is"};
    // One sample past the two-channel limit is refused before any byte is written, so the buffer
    // keeps its three bytes.
    const TEncodeResult Result =
        AppendDataPacket(Buffer, Parser, Types, {.SamplesInPacket = 536870908});
    EXPECT_EQ(Result.Status, esPacketTooLarge);
    EXPECT_EQ(Result.ErrorMessage,
              "Packet too large: 2 channels of 536870908 samples do not fit the 32-bit PacketSize "
              "(at most 536870907 samples per channel)");
    EXPECT_EQ(Buffer, (TBytes{1, 2, 3}));
}

TEST_F(PacketEncoderTest, NoChannelsAppendNothing) {
    TBytes Buffer;
    // An empty type list writes no packet at all, even when samples are asked for.
    EXPECT_TRUE(AppendDataPacket(Buffer, Parser, {}, {.SamplesInPacket = 5}).Ok());
    EXPECT_TRUE(Buffer.empty());
}

} // namespace
