/*
 * Tests the byte helpers. TBitConv64 gives overlaid views of one 8-byte value in host order.
 * FindToken returns the first complete occurrence of a token from a start index, or else the start
 * of a cut-off prefix that runs to the buffer's end, or -1. StoreLittleEndian and LoadLittleEndian
 * write and read exactly sizeof(T) bytes, least significant first.
 */
#include "common/ConvertUtilsBasic.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// The 0xAA filler used by WithMarkerAt never equals the marker's first byte, so only placed
// markers can match.
const TBytes StartMarker = {0, 1, 2, 3, 4, 5, 6, 7};

// Each position must leave room for all 8 marker bytes inside Size.
TBytes WithMarkerAt(std::size_t Size, std::vector<std::size_t> Positions) {
    TBytes Buffer(Size, 0xAA);
    for (const std::size_t Pos : Positions) {
        std::copy(StartMarker.begin(), StartMarker.end(), Buffer.begin() + Pos);
    }
    return Buffer;
}

TEST(TBitConv64Test, ViewsReinterpretTheSameBytesInHostOrder) {
    // The views follow host byte order, so the expected values hold only on little-endian hosts.
    if constexpr (std::endian::native != std::endian::little) {
        GTEST_SKIP() << "expected values are those of a little-endian host";
    }
    TBitConv64 Conv;
    for (std::uint8_t K = 0; K < 8; ++K) {
        Conv.Bytes()[K] = K;
    }
    EXPECT_EQ(Conv.Int64Value(), 0x0706050403020100);
    EXPECT_EQ(Conv.LongWord0(), 0x03020100u);
    EXPECT_EQ(Conv.LongWord1(), 0x07060504u);
    EXPECT_EQ(Conv.Byte0(), 0);
    EXPECT_EQ(Conv.Byte7(), 7);

    Conv.SetLongWord1(0xDDCCBBAA);
    EXPECT_EQ(Conv.Bytes(), (std::array<std::uint8_t, 8>{0, 1, 2, 3, 0xAA, 0xBB, 0xCC, 0xDD}));

    Conv.SetValueDouble(3.0);
    // As an IEEE double, 3.0 has only its two top bytes nonzero.
    EXPECT_EQ(Conv.Bytes(), (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0x08, 0x40}));

    Conv.SetInt64Value(-1);
    Conv.Byte3() = 0;
    EXPECT_EQ(Conv.LongWord0(), 0x00FFFFFFu);
    EXPECT_EQ(Conv.LongWords()[1], 0xFFFFFFFFu);
}

struct TFindTokenCase {
    std::string Name;
    TBytes Buffer;
    TBytes Token;
    std::int64_t StartIndex;
    std::int64_t Expected;
};

TEST(FindTokenTest, Outcomes) {
    // In {5,0,1,0,1,2} the candidate at 1 fails on its third byte, and 0,1,2 at 3 reaches the end,
    // giving 3. A complete occurrence beats a later cut-off one. A token longer than the buffer
    // matches at 0 when the whole buffer is its prefix.
    const std::vector<TFindTokenCase> Cases = {
        {"empty buffer", {}, StartMarker, 0, -1},
        {"empty token", {0, 1, 2}, {}, 0, -1},
        {"start index at the end", {0, 1, 2}, {0}, 3, -1},
        {"start index beyond the end", {0, 1, 2}, {0}, 10, -1},
        {"negative start index counts as 0", {5, 0, 1}, {0, 1}, -4, 1},
        {"one-byte token", {9, 3, 9, 3}, {3}, 0, 1},
        {"one-byte token after start index", {9, 3, 9, 3}, {3}, 2, 3},
        {"one-byte token missing", {9, 9}, {3}, 0, -1},
        {"marker at 10 and 50", WithMarkerAt(80, {10, 50}), StartMarker, 0, 10},
        {"marker at 10 and 50 from 11", WithMarkerAt(80, {10, 50}), StartMarker, 11, 50},
        {"failed partial, cut-off marker at the end", {5, 0, 1, 0, 1, 2}, StartMarker, 0, 3},
        {"first seven marker bytes end the buffer", {9, 9, 0, 1, 2, 3, 4, 5, 6}, StartMarker, 0, 2},
        {"three marker bytes alone", {0, 1, 2}, StartMarker, 0, 0},
        {"partial match fails before the end", {0, 1, 2, 9}, StartMarker, 0, -1},
        {"occurrence inside a failed partial match", {1, 1, 1, 2}, {1, 1, 2}, 0, 1},
        {"failing byte starts the match", {1, 1, 2}, {1, 2}, 0, 1},
        {"complete occurrence before a cut-off one", {1, 2, 3, 1, 2}, {1, 2, 3}, 0, 0},
        {"earliest cut-off position", {7, 1, 1}, {1, 1, 2}, 0, 1},
        {"cut-off after a failed candidate", {1, 2, 1}, {1, 2, 3}, 0, 2},
        {"token longer than the buffer", {0, 1}, StartMarker, 0, 0},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(FindToken(Case.Buffer, Case.Token, Case.StartIndex), Case.Expected) << Case.Name;
    }
}

TEST(LittleEndianTest, StoresLeastSignificantByteFirstAndReadsBack) {
    std::array<std::uint8_t, 8> Raw{};
    // Only 4 bytes are written, so bytes 4 to 7 keep their zeros.
    StoreLittleEndian<std::uint32_t>(Raw.data(), 0x01020304);
    EXPECT_EQ(Raw, (std::array<std::uint8_t, 8>{4, 3, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(LoadLittleEndian<std::uint32_t>(Raw.data()), 0x01020304u);

    StoreLittleEndian(Raw.data(), 3.0);
    EXPECT_EQ(Raw, (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0x08, 0x40}));
    EXPECT_EQ(LoadLittleEndian<double>(Raw.data()), 3.0);

    // The 8-byte store overwrites the whole array, and -2 in two's complement is 0xFE followed by
    // seven 0xFF.
    StoreLittleEndian<std::int64_t>(Raw.data(), -2);
    EXPECT_EQ(Raw, (std::array<std::uint8_t, 8>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

} // namespace
