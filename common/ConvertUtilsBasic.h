#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>

// Eight bytes seen as bytes, two 32-bit halves, a signed 64-bit integer or a double. The views
// convert nothing: they reinterpret the same bytes in host order, so on a little-endian host Byte0
// is the least significant byte of Int64Value, LongWord0 and ValueDouble.
class TBitConv64 {
public:
    using TBytes = std::array<std::uint8_t, 8>;

    constexpr TBytes& Bytes() noexcept { return FBytes; }
    constexpr const TBytes& Bytes() const noexcept { return FBytes; }

    constexpr std::uint8_t& Byte0() noexcept { return FBytes[0]; }
    constexpr std::uint8_t& Byte1() noexcept { return FBytes[1]; }
    constexpr std::uint8_t& Byte2() noexcept { return FBytes[2]; }
    constexpr std::uint8_t& Byte3() noexcept { return FBytes[3]; }
    constexpr std::uint8_t& Byte4() noexcept { return FBytes[4]; }
    constexpr std::uint8_t& Byte5() noexcept { return FBytes[5]; }
    constexpr std::uint8_t& Byte6() noexcept { return FBytes[6]; }
    constexpr std::uint8_t& Byte7() noexcept { return FBytes[7]; }
    constexpr std::uint8_t Byte0() const noexcept { return FBytes[0]; }
    constexpr std::uint8_t Byte1() const noexcept { return FBytes[1]; }
    constexpr std::uint8_t Byte2() const noexcept { return FBytes[2]; }
    constexpr std::uint8_t Byte3() const noexcept { return FBytes[3]; }
    constexpr std::uint8_t Byte4() const noexcept { return FBytes[4]; }
    constexpr std::uint8_t Byte5() const noexcept { return FBytes[5]; }
    constexpr std::uint8_t Byte6() const noexcept { return FBytes[6]; }
    constexpr std::uint8_t Byte7() const noexcept { return FBytes[7]; }

    constexpr std::int64_t Int64Value() const noexcept {
        return std::bit_cast<std::int64_t>(FBytes);
    }
    constexpr void SetInt64Value(std::int64_t Value) noexcept {
        FBytes = std::bit_cast<TBytes>(Value);
    }

    constexpr std::array<std::uint32_t, 2> LongWords() const noexcept {
        return std::bit_cast<std::array<std::uint32_t, 2>>(FBytes);
    }
    constexpr void SetLongWords(const std::array<std::uint32_t, 2>& Value) noexcept {
        FBytes = std::bit_cast<TBytes>(Value);
    }
    constexpr std::uint32_t LongWord0() const noexcept { return LongWords()[0]; }
    constexpr std::uint32_t LongWord1() const noexcept { return LongWords()[1]; }
    constexpr void SetLongWord0(std::uint32_t Value) noexcept {
        SetLongWords({Value, LongWord1()});
    }
    constexpr void SetLongWord1(std::uint32_t Value) noexcept {
        SetLongWords({LongWord0(), Value});
    }

    constexpr double ValueDouble() const noexcept { return std::bit_cast<double>(FBytes); }
    constexpr void SetValueDouble(double Value) noexcept { FBytes = std::bit_cast<TBytes>(Value); }

private:
    TBytes FBytes{};
};

// Outcome of looking for a byte sequence in received data.
enum TTokenSearchResult : std::uint8_t {
    tssNotFound = 0,           // not there, not even cut off at the end
    tssFoundPossibleStart = 1, // a match begins but the data ends first
    tssFound = 2,
};

// Position of Token in Buffer, searching from StartIndex (a negative one counts as 0): the first
// complete occurrence; failing that, the earliest position whose bytes up to the end of Buffer are
// the start of Token (a token cut off by the end of the data); failing that, or when Buffer or
// Token is empty, -1. Allocates nothing; linear in the size of Buffer for a fixed token.
std::int64_t FindToken(std::span<const std::uint8_t> Buffer, std::span<const std::uint8_t> Token,
                       std::int64_t StartIndex);

// Wire values are little-endian on any host; these move one number to and from such bytes.
template <typename T>
concept TWireNumber = (std::integral<T> ||
                       std::floating_point<T>)&&(sizeof(T) == 1 || sizeof(T) == 2 ||
                                                 sizeof(T) == 4 || sizeof(T) == 8);

template <TWireNumber T>
inline void StoreLittleEndian(std::uint8_t* Dest, T Value) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(Dest, &Value, sizeof(T));
    } else {
        auto Raw = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(Value);
        std::reverse(Raw.begin(), Raw.end());
        std::memcpy(Dest, Raw.data(), sizeof(T));
    }
}

template <TWireNumber T>
inline T LoadLittleEndian(const std::uint8_t* Source) noexcept {
    std::array<std::uint8_t, sizeof(T)> Raw;
    std::memcpy(Raw.data(), Source, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(Raw.begin(), Raw.end());
    }
    return std::bit_cast<T>(Raw);
}
