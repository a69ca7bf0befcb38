#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

// A property that an input broke: the message goes to stderr and the run aborts, so that libFuzzer
// keeps the input as a crash.
inline void Check(bool Condition, const char* Property) {
    if (!Condition) {
        std::fprintf(stderr, "property broken: %s\n", Property);
        std::abort();
    }
}

// Cuts bytes into pieces of 1 to MaxPiece bytes whose sizes follow from a seed, so that an input
// always arrives in the same pieces. Seed 0 hands over everything in one piece.
class TPieces {
public:
    TPieces(std::span<const std::uint8_t> Bytes, std::uint8_t Seed, std::size_t MaxPiece)
        : FRest(Bytes), FWhole(Seed == 0), FState(Seed),
          FMaxPiece(std::max<std::size_t>(MaxPiece, 1)) {}

    bool Done() const { return FRest.empty(); }
    std::span<const std::uint8_t> Next() {
        const std::size_t Size =
            FWhole ? FRest.size() : std::min(FRest.size(), 1 + Draw() % FMaxPiece);
        const std::span<const std::uint8_t> Piece = FRest.first(Size);
        FRest = FRest.subspan(Size);
        return Piece;
    }
    // A number from the same seed, for other decisions of the run (splitmix64).
    std::uint64_t Draw() {
        std::uint64_t Z = (FState += 0x9E3779B97F4A7C15ULL);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
        return Z ^ (Z >> 31);
    }

private:
    std::span<const std::uint8_t> FRest;
    bool FWhole;
    std::uint64_t FState;
    std::size_t FMaxPiece;
};
