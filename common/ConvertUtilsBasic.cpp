#include "common/ConvertUtilsBasic.h"

#include <algorithm>
#include <cstring>
#include <string.h>

std::int64_t FindToken(std::span<const std::uint8_t> Buffer, std::span<const std::uint8_t> Token,
                       std::int64_t StartIndex) {
    const auto Size = static_cast<std::int64_t>(Buffer.size());
    const auto TokenSize = static_cast<std::int64_t>(Token.size());
    const std::int64_t Start = std::max<std::int64_t>(StartIndex, 0);
    if (Buffer.empty() || Token.empty() || Start >= Size) {
        return -1;
    }
    // memchr skips data without the token's first byte fastest; from the first such byte on,
    // memmem stays fast also where that byte is common, as 00 is in sample data.
    const std::uint8_t* const Data = Buffer.data();
    const void* const Candidate =
        std::memchr(Data + Start, Token[0], static_cast<std::size_t>(Size - Start));
    if (Candidate == nullptr) {
        return -1;
    }
    const std::int64_t From = static_cast<const std::uint8_t*>(Candidate) - Data;
    if (const void* Hit = memmem(Data + From, static_cast<std::size_t>(Size - From), Token.data(),
                                 Token.size())) {
        return static_cast<const std::uint8_t*>(Hit) - Data;
    }
    // A token cut off by the end of the data can only begin in its last TokenSize - 1 bytes.
    for (std::int64_t Pos = std::max(From, Size - TokenSize + 1); Pos < Size; ++Pos) {
        if (std::memcmp(Data + Pos, Token.data(), static_cast<std::size_t>(Size - Pos)) == 0) {
            return Pos;
        }
    }
    return -1;
}
