#include "common/ConvertUtilsBasic.h"

#include <algorithm>
#include <cstring>

std::int64_t FindToken(std::span<const std::uint8_t> Buffer, std::span<const std::uint8_t> Token,
                       std::int64_t StartIndex) {
    const auto Size = static_cast<std::int64_t>(Buffer.size());
    std::int64_t Pos = std::max<std::int64_t>(StartIndex, 0);
    if (Buffer.empty() || Token.empty() || Pos >= Size) {
        return -1;
    }
    // memchr finds the candidates; comparing at most the bytes left makes one check serve both
    // cases: complete occurrences all lie before any cut-off one, so the first hit is the answer.
    const std::uint8_t* const Data = Buffer.data();
    while (Pos < Size) {
        const auto* Hit = static_cast<const std::uint8_t*>(
            std::memchr(Data + Pos, Token[0], static_cast<std::size_t>(Size - Pos)));
        if (Hit == nullptr) {
            return -1;
        }
        const std::int64_t Candidate = Hit - Data;
        const auto Compared = std::min(Token.size(), static_cast<std::size_t>(Size - Candidate));
        if (std::memcmp(Hit, Token.data(), Compared) == 0) {
            return Candidate;
        }
        Pos = Candidate + 1;
    }
    return -1;
}
