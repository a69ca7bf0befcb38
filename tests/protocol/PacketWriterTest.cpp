/*
 * Checks the data-packet writer: the byte layout of header and blocks, sizes and their 32-bit
 * limit, how sample numbers become float or int32 samples, and what a failure leaves behind. Each
 * packet is first planned with PlanDataPacket. It is then written either whole with
 * AppendDataPacket into a growing buffer, or with WriteDataPacket through a fixed chunk handed to
 * a sink piece by piece, and both ways must give the same bytes. A TSampleSource names each
 * channel's data type and fills its samples, and TSampleNumbers supplies the sample numbers
 * themselves. Offsets below follow one layout: a 36-byte header, per channel a 4-byte count and 4
 * bytes per sample, and an 8-byte stop marker.
 */
#include "protocol/PacketWriter.h"

#include "common/Exceptions.h"
#include "common/StringUtils.h"

#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;
using TTypes = std::vector<std::string>;

// What a sink was handed: all the bytes, and the size of each piece.
struct TSent {
    TBytes Bytes;
    // One entry per sink call, in call order, so tests can see where the chunk was cut.
    std::vector<std::size_t> PieceSizes;
};

class PacketWriterTest : public testing::Test {
protected:
    // Appends after whatever Buffer already holds and returns the writer's status without checking
    // it.
    TWriteResult Append(TBytes& Buffer, const TTypes& Types, const TPacketContent& Content) {
        TSampleNumbers Source(Types);
        return AppendDataPacket(Buffer, Parser, PlanDataPacket(Parser, Types.size(), Content),
                                Source);
    }

    // Like Append on an empty buffer, but any unsuccessful write also fails the test.
    TBytes Encode(const TTypes& Types, const TPacketContent& Content) {
        TBytes Buffer;
        const TWriteResult Result = Append(Buffer, Types, Content);
        EXPECT_TRUE(Result.Ok()) << Result.ErrorMessage;
        return Buffer;
    }

    // Header with the start marker, PacketType 0 and the given fields.
    TDataHeader Header(std::uint32_t PacketSize, std::uint32_t Samples, std::int64_t SoFar,
                       double RelativeTime) const {
        TDataHeader Result;
        Result.StartPacket = Parser.FStartPacket.Int64Value();
        Result.PacketSize = PacketSize;
        Result.SamplesInPacket = Samples;
        Result.SamplesAcquiredSoFar = SoFar;
        Result.RelativeTime = RelativeTime;
        return Result;
    }

    // Writes through a chunk of ChunkSize bytes into Sent, which keeps what the sink was handed.
    TWriteResult WriteInChunks(std::size_t ChunkSize, const TPacketPlan& Plan,
                               TSampleSource& Source, TSent& Sent) {
        TBytes Chunk(ChunkSize);
        // Sent collects every piece handed to the sink, in order, and records each piece's size.
        return WriteDataPacket(Chunk, Parser, Plan, Source,
                               [&Sent](std::span<const std::uint8_t> Piece) {
                                   Sent.Bytes.insert(Sent.Bytes.end(), Piece.begin(), Piece.end());
                                   Sent.PieceSizes.push_back(Piece.size());
                               });
    }

    const TProtocolParser Parser;
};

// The first Count bytes of Bytes.
TBytes Front(const TBytes& Bytes, std::size_t Count) {
    return TBytes(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Count));
}

// The sample numbers on the channels of Types, but asking for the data type of channel Failing
// throws.
class TFailingSource final : public TSampleSource {
public:
    TFailingSource(std::span<const std::string> Types, std::size_t Failing)
        : FTypes(Types), FFailing(Failing) {}

    // Throwing here, before any byte of that channel's block is written, shows how far a packet
    // got when its source fails.
    std::string_view DataType(std::size_t Channel) override {
        if (Channel == FFailing) {
            throw std::runtime_error("no channel");
        }
        // Other channels take their type from Types; their samples come from the inherited Fill,
        // which the failing-source test expects to match the sample numbers.
        return FTypes[Channel];
    }

private:
    std::span<const std::string> FTypes;
    std::size_t FFailing;
};

TEST_F(PacketWriterTest, WorkedExampleBytes) {
    // Two channels, 32fs and 32is, holding samples 300 to 302, with SamplesAcquiredSoFar 300 and
    // RelativeTime 3.0: a 36-byte header, two 16-byte blocks and the 8-byte stop marker, 76 bytes.
    const TBytes Expected = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x3c, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x2c, 0x01, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x40, 0x03, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x96, 0x43, 0x00, 0x80, 0x96, 0x43, 0x00, 0x00, 0x97, 0x43,
        0x03, 0x00, 0x00, 0x00, 0x2c, 0x01, 0x00, 0x00, 0x2d, 0x01, 0x00, 0x00, 0x2e,
        0x01, 0x00, 0x00, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00,
    };
    EXPECT_EQ(Encode({"32fs", "32is"}, {.FirstSample = 300,
                                        .SamplesInPacket = 3,
                                        .SamplesAcquiredSoFar = 300,
                                        .RelativeTime = 3.0}),
              Expected);
}

TEST_F(PacketWriterTest, ExtremeHeaderBytes) {
    TDataHeader Extreme =
        Header(2147483636, 2147483634, std::numeric_limits<std::int64_t>::max() - 777,
               static_cast<double>(2958465.99999L - 888.88L));
    Extreme.PacketType = 2147483635;
    // The header is written one byte in, at an address that is not aligned, and the leading byte
    // must survive.
    TBytes Bytes = {0xEE};
    Bytes.resize(1 + DataHeaderLength);
    DataHeaderToBytes(Extreme, Bytes.data() + 1);

    const TBytes Expected = {0xEE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF4,
                             0xFF, 0xFF, 0x7F, 0xF3, 0xFF, 0xFF, 0x7F, 0xF2, 0xFF, 0xFF,
                             0x7F, 0xF6, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x13,
                             0xD5, 0x5B, 0x8F, 0x84, 0x90, 0x46, 0x41};
    EXPECT_EQ(Bytes, Expected);
}

TEST_F(PacketWriterTest, SizesFollowChannelsAndSamples) {
    struct TCase {
        TTypes Types;
        std::uint32_t Samples;
        std::uint32_t PacketSize;
    };
    // PacketSize is 28 plus 4 + 4 × Samples per channel, and the whole packet is 16 bytes longer:
    // 28 + 2 × 16 = 60, 28 + 4 + 4 = 36, 28 + 3 × 44 = 160, and with no samples 28 + 2 × 4 = 36.
    const std::vector<TCase> Cases = {
        {{"32fs", "32is"}, 3, 60},
        {{"32is"}, 1, 36},
        {{"32fs", "32is", "32fs"}, 10, 160},
        {{"32fs", "32is"}, 0, 36},
    };
    for (const auto& Case : Cases) {
        const TBytes Packet =
            Encode(Case.Types, {.FirstSample = 0, .SamplesInPacket = Case.Samples});
        ASSERT_EQ(Packet.size(), Case.PacketSize + 16u) << Case.PacketSize;
        // PacketSize sits at offset 8 and SamplesInPacket at offset 16.
        EXPECT_EQ(LoadLittleEndian<std::uint32_t>(Packet.data() + 8), Case.PacketSize);
        EXPECT_EQ(LoadLittleEndian<std::uint32_t>(Packet.data() + 16), Case.Samples);
        for (std::size_t K = 0; K < Case.Types.size(); ++K) {
            // Block K starts 36 + K × (4 + 4 × Samples) bytes in, beginning with its sample count.
            EXPECT_EQ(
                LoadLittleEndian<std::int32_t>(Packet.data() + 36 + K * (4 + 4 * Case.Samples)),
                static_cast<std::int32_t>(Case.Samples));
        }
        EXPECT_TRUE(std::equal(Parser.FStopPacketBytes.begin(), Parser.FStopPacketBytes.end(),
                               Packet.end() - 8));
    }
}

TEST_F(PacketWriterTest, AppendsToWhatTheBufferHoldsAndReusesIt) {
    const TTypes Types = {"32fs", "32is"};
    const TPacketContent Content = {
        .FirstSample = 300, .SamplesInPacket = 3, .SamplesAcquiredSoFar = 300, .RelativeTime = 3.0};
    // Bytes already in the buffer stay in front of the appended packet.
    TBytes Buffer = {1, 2, 3};
    ASSERT_TRUE(Append(Buffer, Types, Content).Ok());
    TBytes Expected = {1, 2, 3};
    const TBytes Packet = Encode(Types, Content);
    Expected.insert(Expected.end(), Packet.begin(), Packet.end());
    EXPECT_EQ(Buffer, Expected);

    const std::uint8_t* const Storage = Buffer.data();
    // clear keeps the vector's capacity, so appending a packet no longer than before must not move
    // the storage.
    Buffer.clear();
    ASSERT_TRUE(Append(Buffer, Types, Content).Ok());
    EXPECT_EQ(Buffer, Packet);
    EXPECT_EQ(Buffer.data(), Storage);
}

TEST_F(PacketWriterTest, NegativeSamplesSoFarChangeOnlyThatField) {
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
    // -1 as a little-endian int64 is eight 0xFF bytes at offsets 20 to 27; no other byte may
    // change.
    std::fill(Expected.begin() + 20, Expected.begin() + 28, 0xFF);
    EXPECT_EQ(Negative, Expected);
}

TEST(SampleTypeOfTest, IgnoresLetterCaseButNotBlanks) {
    struct TCase {
        std::string DataType;
        TSampleType Type;
    };
    // Only the exact texts 32fs and 32is are known, in any letter case; surrounding blanks, a
    // missing letter, an empty text or another width give stUnknown.
    const std::vector<TCase> Cases = {
        {"32fs", stFloat32}, {"32FS", stFloat32},  {"32Fs", stFloat32},  {"32is", stInt32},
        {"32IS", stInt32},   {"32fs ", stUnknown}, {" 32is", stUnknown}, {"32f", stUnknown},
        {"", stUnknown},     {"64fs", stUnknown},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(SampleTypeOf(Case.DataType), Case.Type) << "'" << Case.DataType << "'";
    }
    // LowerAscii changes only ASCII letters and leaves the bytes of a multibyte character as they
    // are.
    EXPECT_EQ(LowerAscii("32FS \xC3\x84"
                         "Bc"),
              "32fs \xC3\x84"
              "bc");
}

TEST_F(PacketWriterTest, DataTypesIgnoreLetterCase) {
    const TPacketContent Content = {.FirstSample = 7, .SamplesInPacket = 2};
    EXPECT_EQ(Encode({"32IS", "32FS"}, Content), Encode({"32is", "32fs"}, Content));
}

TEST_F(PacketWriterTest, UnknownTypeEndsThePacketAfterItsCount) {
    const TPacketContent Content = {
        .FirstSample = 300, .SamplesInPacket = 3, .SamplesAcquiredSoFar = 300, .RelativeTime = 3.0};
    TBytes Buffer;
    const TTypes Types = {"32fs", "Volts", "32is"};
    const TWriteResult Result = Append(Buffer, Types, Content);
    EXPECT_EQ(Result.Status, wsUnknownDataType);
    // The message shows the type lowercased.
    EXPECT_EQ(Result.ErrorMessage, "Unknown data type found: volts");

    // Header (announcing all three channels), the first block, the second block's count.
    const TBytes Whole = Encode({"32fs", "32fs", "32is"}, Content);
    // The header takes 36 bytes, the first block 4 + 3 × 4 = 16, and the second block's count 4;
    // that count equals what a known type would have written, as the comparison with Whole shows.
    ASSERT_EQ(Buffer.size(), 36u + 16u + 4u);
    EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Whole.begin()));
}

TEST_F(PacketWriterTest, UnknownTypeWithoutSamplesDoesNotFail) {
    TBytes Buffer;
    const TTypes Types = {"32fs", "volts"};
    // With no samples no block needs its type, so 'volts' passes: 36 + 2 counts × 4 + the 8-byte
    // stop marker = 52 bytes.
    EXPECT_TRUE(Append(Buffer, Types, {.SamplesInPacket = 0}).Ok());
    EXPECT_EQ(Buffer.size(), 36u + 2u * 4u + 8u);
}

TEST_F(PacketWriterTest, SamplesAreRoundedOrWrappedLikeTheirType) {
    struct TCase {
        std::int64_t Sample;
        float AsFloat;
        std::int32_t AsInt32;
    };
    // Floats round to nearest: 16777217 = 2^24 + 1 lies halfway between 16777216 and 16777218 and
    // goes to the even 16777216. Int32 keeps the low 32 bits: 2^31 wraps to the minimum, 2^53 + 1
    // to 1, and the int64 maximum to -1.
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
        // With one sample, the float sample sits at 36 + 4 = 40 and the int32 sample at 40 + 4 + 4
        // = 48.
        EXPECT_EQ(LoadLittleEndian<float>(Packet.data() + 40), Case.AsFloat) << Case.Sample;
        EXPECT_EQ(LoadLittleEndian<std::int32_t>(Packet.data() + 48), Case.AsInt32) << Case.Sample;
    }
}

TEST_F(PacketWriterTest, SamplesCountUpAcrossTheBlock) {
    struct TCase {
        std::int64_t First;
        std::uint32_t Samples;
    };
    // The last case starts 3 below the int32 minimum, so its first int32 values wrap to the top of
    // the range before the block crosses back.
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
            // The int32 block follows the header, the float block's 4 + 4N bytes and its own
            // count: 36 + 4 + 4N + 4 = 44 + 4N.
            ASSERT_EQ(LoadLittleEndian<std::int32_t>(Packet.data() + 44 + 4 * N + 4 * J),
                      static_cast<std::int32_t>(Sample))
                << Sample;
        }
    }
}

// Streaming writes a large block in bounded runs; the bytes must not depend on the cut.
TEST_F(PacketWriterTest, BlockWrittenInRunsEqualsTheWholeBlock) {
    const std::int64_t First = 2147483640;
    const TBytes Packet = Encode({"32fs", "32is"}, {.FirstSample = First, .SamplesInPacket = 20});
    // Builds each block by hand, its count and then runs of 3, 0 and 17 samples from First, and
    // compares it with that block in the encoded packet.
    for (const TSampleType Type : {stFloat32, stInt32}) {
        TBytes Block(4 + 20 * 4);
        StoreLittleEndian<std::uint32_t>(Block.data(), 20);
        const std::span<std::uint8_t> Samples = std::span(Block).subspan(4);
        EncodeSampleNumbers(Samples, Type, First, 3);
        EncodeSampleNumbers(Samples.subspan(3 * 4), Type, First + 3, 0);
        EncodeSampleNumbers(Samples.subspan(3 * 4), Type, First + 3, 17);
        // The 32fs block starts at 36; the 32is block follows its 4 + 20 × 4 = 84 bytes.
        const std::size_t Offset = Type == stFloat32 ? 36 : 36 + 84;
        EXPECT_TRUE(std::equal(Block.begin(), Block.end(), Packet.begin() + Offset)) << Type;
    }
    TBytes Buffer(4);
    // stUnknown has no encoding, so it fails an assertion.
    EXPECT_THROW(EncodeSampleNumbers(Buffer, stUnknown, 0, 1), EAssertionFailed);
}

TEST_F(PacketWriterTest, RefusesPacketsBeyondA32BitSizeBeforeWritingAnything) {
    // PacketSize, 28 + C × (4 + 4N) for C channels, must stay within 2^32 − 1. One channel gives
    // 32 + 4 × 1073741815 = 4294967292, and one more sample would reach 2^32. With 1073741816
    // channels the empty packet already takes 4294967292, and with one channel more not even that
    // fits; both give 0.
    EXPECT_EQ(MaxSamplesInPacket(0), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(MaxSamplesInPacket(1), 1073741815u);
    EXPECT_EQ(MaxSamplesInPacket(2), 536870907u);
    EXPECT_EQ(MaxSamplesInPacket(1073741816), 0u);
    EXPECT_EQ(MaxSamplesInPacket(1073741817), 0u);

    TBytes Buffer = {1, 2, 3};
    const TTypes Types = {"32fs", "32is"};
    const TWriteResult Result = Append(Buffer, Types, {.SamplesInPacket = 536870908});
    EXPECT_EQ(Result.Status, wsPacketTooLarge);
    EXPECT_EQ(Result.ErrorMessage,
              "Packet too large: 2 channels of 536870908 samples do not fit the 32-bit PacketSize "
              "(at most 536870907 samples per channel)");
    // The refusal comes before anything is written, so Buffer keeps only its earlier bytes.
    EXPECT_EQ(Buffer, (TBytes{1, 2, 3}));
}

TEST_F(PacketWriterTest, NoChannelsAppendNothing) {
    TBytes Buffer;
    // With no channels the write succeeds without appending even a header or a stop marker.
    EXPECT_TRUE(Append(Buffer, {}, {.SamplesInPacket = 5}).Ok());
    EXPECT_TRUE(Buffer.empty());
}

// A field changed between planning and writing goes out changed; the blocks stay as planned.
TEST_F(PacketWriterTest, AChangedHeaderFieldGoesOutAsChanged) {
    const TTypes Types = {"32fs", "32is"};
    const TPacketContent Content = {.FirstSample = 300, .SamplesInPacket = 3};
    TPacketPlan Plan = PlanDataPacket(Parser, Types.size(), Content);
    Plan.Header.PacketType = 7;
    Plan.Header.SamplesInPacket = 99;
    TSampleNumbers Source(Types);
    TBytes Changed;
    ASSERT_TRUE(AppendDataPacket(Changed, Parser, Plan, Source).Ok());

    TBytes Expected = Encode(Types, Content);
    // PacketType at offset 12 and SamplesInPacket at offset 16 are the only bytes that differ.
    StoreLittleEndian<std::uint32_t>(Expected.data() + 12, 7);
    StoreLittleEndian<std::uint32_t>(Expected.data() + 16, 99);
    EXPECT_EQ(Changed, Expected);
}

// Streaming sends a packet through a buffer of fixed size; the bytes must not depend on its size.
TEST_F(PacketWriterTest, ChunksHoldThePacketInOrderAsFullAsTheyCan) {
    const TTypes Types = {"32fs", "32is", "32fs"};
    const TPacketContent Content = {.FirstSample = 2147483000,
                                    .SamplesInPacket = 100,
                                    .SamplesAcquiredSoFar = 2147483000,
                                    .RelativeTime = 1.5};
    const TBytes Whole = Encode(Types, Content);
    // Sizes run from the smallest chunk that holds the header, through sizes around block
    // boundaries, up to chunks taking the whole 36 + 3 × 404 + 8 = 1256-byte packet at once.
    for (const std::size_t ChunkSize :
         {DataHeaderLength, DataHeaderLength + 1, std::size_t{40}, std::size_t{41}, std::size_t{64},
          std::size_t{333}, Whole.size() - 1, Whole.size(), std::size_t{4096}}) {
        TSampleNumbers Source(Types);
        TSent Sent;
        const TWriteResult Result =
            WriteInChunks(ChunkSize, PlanDataPacket(Parser, Types.size(), Content), Source, Sent);
        ASSERT_TRUE(Result.Ok()) << Result.ErrorMessage;
        // Length counts the whole packet whatever the chunk size.
        EXPECT_EQ(Result.Length, Whole.size()) << ChunkSize;
        EXPECT_EQ(Sent.Bytes, Whole) << ChunkSize;
        const std::vector<std::size_t>& Sizes = Sent.PieceSizes;
        for (std::size_t K = 0; K < Sizes.size(); ++K) {
            EXPECT_LE(Sizes[K], ChunkSize);
            if (K + 1 < Sizes.size()) {
                // Only an item that does not fit what is left starts the next piece.
                EXPECT_GT(Sizes[K] + MarkerLength, ChunkSize) << ChunkSize << ", " << K;
            }
        }
    }
    TSampleNumbers Source(Types);
    TSent Sent;
    // A chunk one byte shorter than the header fails an assertion before the sink is ever called.
    EXPECT_THROW(WriteInChunks(DataHeaderLength - 1, PlanDataPacket(Parser, Types.size(), Content),
                               Source, Sent),
                 EAssertionFailed);
    EXPECT_TRUE(Sent.PieceSizes.empty());
}

TEST_F(PacketWriterTest, UnknownTypeInChunksHandsOverThePacketUpToItsCount) {
    const TPacketContent Content = {.FirstSample = 300, .SamplesInPacket = 3};
    const TTypes Types = {"32fs", "Volts", "32is"};
    const TBytes Whole = Encode({"32fs", "32fs", "32is"}, Content);
    // A 40-byte chunk and one larger than the packet both deliver the same 56 bytes.
    for (const std::size_t ChunkSize : {std::size_t{40}, std::size_t{1} << 20}) {
        TSampleNumbers Source(Types);
        TSent Sent;
        const TWriteResult Result =
            WriteInChunks(ChunkSize, PlanDataPacket(Parser, Types.size(), Content), Source, Sent);
        EXPECT_EQ(Result.Status, wsUnknownDataType);
        EXPECT_EQ(Result.ErrorMessage, "Unknown data type found: volts");
        // Length counts what was handed over: header, first block and the second block's count.
        EXPECT_EQ(Result.Length, 36u + 16u + 4u);
        EXPECT_EQ(Sent.Bytes, Front(Whole, 36 + 16 + 4)) << ChunkSize;
    }
}

TEST_F(PacketWriterTest, AFailingSourceHandsOverWhatWasWrittenThenFails) {
    const TPacketContent Content = {.FirstSample = 300, .SamplesInPacket = 3};
    const TTypes Types = {"32fs", "32is", "32is"};
    const TBytes Whole = Encode(Types, Content);
    const TPacketPlan Plan = PlanDataPacket(Parser, Types.size(), Content);
    // With channel 1 failing, the header and the first block reach the sink before the exception
    // propagates, but nothing of the second block does, not even its count.
    for (const std::size_t ChunkSize : {std::size_t{40}, std::size_t{1} << 20}) {
        TFailingSource Source(Types, 1);
        TSent Sent;
        EXPECT_THROW(WriteInChunks(ChunkSize, Plan, Source, Sent), std::runtime_error);
        EXPECT_EQ(Sent.Bytes, Front(Whole, 36 + 16)) << ChunkSize;
    }

    // Appending keeps what was written before the throw: the earlier 3 bytes, the header and two
    // blocks.
    TFailingSource Source(Types, 2);
    TBytes Buffer = {1, 2, 3};
    EXPECT_THROW(AppendDataPacket(Buffer, Parser, Plan, Source), std::runtime_error);
    TBytes Expected = {1, 2, 3};
    Expected.insert(Expected.end(), Whole.begin(), Whole.begin() + 36 + 2 * 16);
    EXPECT_EQ(Buffer, Expected);
}

TEST_F(PacketWriterTest, AFailingSinkEndsTheWritingAsItFailed) {
    const TTypes Types = {"32fs", "32is"};
    TSampleNumbers Source(Types);
    TBytes Chunk(40);
    int Calls = 0;
    const auto Sink = [&Calls](std::span<const std::uint8_t>) {
        // The sink fails on its second piece.
        if (++Calls == 2) {
            throw std::length_error("closed");
        }
    };
    // 50 samples on two channels need 36 + 2 × 204 + 8 = 452 bytes, many 40-byte pieces, yet the
    // exception ends the writing at the second piece.
    EXPECT_THROW(WriteDataPacket(Chunk, Parser,
                                 PlanDataPacket(Parser, Types.size(), {.SamplesInPacket = 50}),
                                 Source, Sink),
                 std::length_error);
    EXPECT_EQ(Calls, 2);
}

// A source of other samples than the sample numbers fills each block in place, run by run.
TEST_F(PacketWriterTest, TheSourceFillsEachBlockInRunsFromItsFirstSampleNumber) {
    struct TRun {
        std::size_t Channel;
        TSampleType Type;
        std::int64_t FirstSample;
        std::size_t Samples;
    };
    // Sample number S of channel k is the integer 1000 * k + S, whatever the type.
    class TMarkedSource final : public TSampleSource {
    public:
        std::string_view DataType(std::size_t Channel) override {
            return Channel == 0 ? "32fs" : "32is";
        }
        // Records each run and stores the marked values as raw int32 bytes whatever the type, so
        // the packet shows which run Fill wrote where.
        void Fill(std::size_t Channel, TSampleType Type, std::int64_t FirstSample,
                  std::span<std::uint8_t> Dest) override {
            // Dest covers whole samples, so its size fixes the run's sample count.
            const std::size_t Samples = Dest.size() / SampleLength;
            Runs.push_back({Channel, Type, FirstSample, Samples});
            for (std::size_t J = 0; J < Samples; ++J) {
                StoreLittleEndian(Dest.data() + J * SampleLength,
                                  static_cast<std::int32_t>(1000 * Channel + FirstSample + J));
            }
        }
        std::vector<TRun> Runs;
    };

    TMarkedSource Source;
    TSent Sent;
    const std::uint32_t N = 20;
    // A 64-byte chunk holds only part of each 4 + 20 × 4 = 84-byte block, so each block is filled
    // in several runs.
    ASSERT_TRUE(WriteInChunks(64,
                              PlanDataPacket(Parser, 2, {.FirstSample = 100, .SamplesInPacket = N}),
                              Source, Sent)
                    .Ok());
    const TBytes& Packet = Sent.Bytes;
    for (std::size_t Channel = 0; Channel < 2; ++Channel) {
        for (std::uint32_t J = 0; J < N; ++J) {
            // Channel k's samples start at 40 + k × (4 + 4N), past the header, the earlier blocks
            // and the channel's own count.
            EXPECT_EQ(
                LoadLittleEndian<std::int32_t>(Packet.data() + 40 + Channel * (4 + 4 * N) + 4 * J),
                static_cast<std::int32_t>(1000 * Channel + 100 + J));
        }
    }
    std::vector<std::int64_t> Next = {100, 100};
    // A channel's runs must follow each other without gaps, be non-empty, carry the channel's type
    // and together cover N samples from 100.
    for (const TRun& Run : Source.Runs) {
        EXPECT_EQ(Run.Type, Run.Channel == 0 ? stFloat32 : stInt32);
        EXPECT_EQ(Run.FirstSample, Next.at(Run.Channel)) << "runs follow each other";
        EXPECT_GT(Run.Samples, 0u);
        Next.at(Run.Channel) += static_cast<std::int64_t>(Run.Samples);
    }
    EXPECT_EQ(Next, (std::vector<std::int64_t>{100 + N, 100 + N}));
    EXPECT_GT(Source.Runs.size(), 2u) << "a chunk of 64 bytes cuts the blocks into runs";
}

TEST(SamplesWithinBytesTest, GivesTheLargestPacketWithinTheBytes) {
    for (const std::size_t Channels : {1u, 2u, 3u, 7u}) {
        // A packet with these channels and no samples: 36 + 4 × Channels + 8 bytes.
        const std::size_t Empty = DataPacketLength(Channels, 0);
        // Budgets of zero bytes, just below and at the empty packet, just below and at one sample
        // more, and two larger ones.
        for (const std::uint64_t Bytes :
             {std::uint64_t{0}, std::uint64_t{Empty - 1}, std::uint64_t{Empty},
              std::uint64_t{Empty + 4 * Channels - 1}, std::uint64_t{Empty + 4 * Channels},
              std::uint64_t{1000}, std::uint64_t{1} << 20}) {
            const std::uint64_t Samples = SamplesWithinBytes(Channels, Bytes);
            const auto Length = [&](std::uint64_t N) {
                return DataPacketLength(Channels, static_cast<std::uint32_t>(N));
            };
            // Below the empty packet nothing fits, so 0 is expected.
            if (Bytes >= Empty) {
                EXPECT_LE(Length(Samples), Bytes) << Channels << " x " << Samples;
            } else {
                EXPECT_EQ(Samples, 0u);
            }
            // N is the largest count: one sample more would exceed Bytes.
            EXPECT_GT(Length(Samples + 1), Bytes) << Channels << " x " << Samples;
        }
    }
    // With 1073741817 channels not even an empty packet keeps PacketSize within 32 bits, so even
    // 2^40 bytes give 0 samples.
    EXPECT_EQ(SamplesWithinBytes(1073741817, std::uint64_t{1} << 40), 0u);
}

} // namespace
