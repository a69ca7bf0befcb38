/*
 * Converts text between UTF-8 and UTF-16, putting U+FFFD where the input is invalid, maps and
 * compares ASCII letters only, skips characters with surrogate pairs counted as one, and measures
 * a case-insensitive edit distance that also counts swaps of neighbours. ClassifyLead tells
 * Utf8ToUtf16 how long a sequence is and which second bytes it allows, and AppendUtf16 and
 * AppendUtf8 encode each decoded code point.
 */
#include "common/StringUtils.h"

#include <algorithm>
#include <vector>

namespace {

constexpr char16_t ReplacementChar = u'\uFFFD';

bool IsHighSurrogate(char32_t Code) {
    return Code >= 0xD800 && Code <= 0xDBFF;
}
bool IsLowSurrogate(char32_t Code) {
    return Code >= 0xDC00 && Code <= 0xDFFF;
}

// Valid range of the second byte of a sequence, by lead byte; the later bytes are 80..BF. This
// excludes overlong forms, surrogates and code points above U+10FFFF.
struct TUtf8Lead {
    int Length;
    std::uint8_t SecondMin;
    std::uint8_t SecondMax;
};

// Lead E0 needs A0..BF because E0 80..9F would be overlong forms below U+0800; ED stops at 9F to
// exclude D800..DFFF; F0 starts at 90 to exclude overlong four-byte forms; F4 stops at 8F to stay
// at or below U+10FFFF. Leads 80..C1 and F5..FF get Length 0.
TUtf8Lead ClassifyLead(std::uint8_t Lead) {
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (Lead == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (Lead == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (Lead >= 0xE1 && Lead <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (Lead == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (Lead >= 0xF1 && Lead <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (Lead == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

// Example: U+1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give D83D and its low ten bits
// 0x200 give DE00.
void AppendUtf16(std::u16string& Dest, char32_t Code) {
    if (Code < 0x10000) {
        Dest += static_cast<char16_t>(Code);
    } else {
        Code -= 0x10000;
        Dest += static_cast<char16_t>(0xD800 + (Code >> 10));
        Dest += static_cast<char16_t>(0xDC00 + (Code & 0x3FF));
    }
}

// Each branch takes as many bytes as the code point needs: U+00E9 gives C3 A9, U+20AC gives E2 82
// AC.
void AppendUtf8(std::string& Dest, char32_t Code) {
    if (Code < 0x80) {
        Dest += static_cast<char>(Code);
    } else if (Code < 0x800) {
        Dest += static_cast<char>(0xC0 | (Code >> 6));
        Dest += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Dest += static_cast<char>(0xE0 | (Code >> 12));
        Dest += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Dest += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
        Dest += static_cast<char>(0xF0 | (Code >> 18));
        Dest += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
        Dest += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
        Dest += static_cast<char>(0x80 | (Code & 0x3F));
    }
}

} // namespace

std::u16string StrAfterIndex(const std::u16string& Text, std::int32_t Index) {
    std::size_t Pos = 0;
    // A negative or zero Index skips nothing. A high surrogate that ends Text or is not followed
    // by a low one counts as one character on its own.
    for (std::int32_t Skipped = 0; Skipped < Index && Pos < Text.size(); ++Skipped) {
        const bool Pair =
            IsHighSurrogate(Text[Pos]) && Pos + 1 < Text.size() && IsLowSurrogate(Text[Pos + 1]);
        Pos += Pair ? 2 : 1;
    }
    return Text.substr(Pos);
}

bool StartsTextStrip(std::u16string_view SubText, std::u16string& Text) {
    // A Text shorter than SubText cannot match, and this test also keeps std::equal from reading
    // past Text's end.
    if (Text.size() < SubText.size()) {
        return false;
    }
    const bool Result =
        std::equal(SubText.begin(), SubText.end(), Text.begin(),
                   [](char16_t A, char16_t B) { return AsciiLower(A) == AsciiLower(B); });
    if (Result) {
        // Exactly the matched code units go, also when the prefix holds a surrogate pair.
        Text.erase(0, SubText.size());
    }
    return Result;
}

std::u16string Utf8ToUtf16(std::string_view Text) {
    std::u16string Result;
    // UTF-16 never needs more code units than UTF-8 has bytes: a four-byte sequence gives two
    // units, every shorter one gives one.
    Result.reserve(Text.size());
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        const auto Lead = static_cast<std::uint8_t>(Text[Pos]);
        if (Lead < 0x80) {
            Result += static_cast<char16_t>(Lead);
            ++Pos;
            continue;
        }
        const TUtf8Lead Info = ClassifyLead(Lead);
        if (Info.Length == 0) {
            Result += ReplacementChar;
            ++Pos;
            continue;
        }
        // 0x7F >> Length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t Code = Lead & (0x7F >> Info.Length);
        std::size_t Next = Pos + 1;
        int Read = 1;
        for (; Read < Info.Length && Next < Text.size(); ++Read, ++Next) {
            const auto Byte = static_cast<std::uint8_t>(Text[Next]);
            // Only the second byte has a range that depends on the lead; later bytes are always
            // 80..BF.
            const std::uint8_t Min = Read == 1 ? Info.SecondMin : 0x80;
            const std::uint8_t Max = Read == 1 ? Info.SecondMax : 0xBF;
            if (Byte < Min || Byte > Max) {
                break;
            }
            Code = (Code << 6) | (Byte & 0x3F);
        }
        // A sequence cut short is one maximal ill-formed subsequence: one U+FFFD, and the byte
        // that broke it is read afresh.
        if (Read == Info.Length) {
            AppendUtf16(Result, Code);
        } else {
            Result += ReplacementChar;
        }
        // On success Next is past the sequence; on failure it points at the byte that broke it,
        // unread. Example: E2 82 41 reads E2 and 82, stops at 41 with Read 2, appends one U+FFFD
        // and then reads 41 as "A".
        Pos = Next;
    }
    return Result;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
    std::string Result;
    // A lower bound only: characters above U+007F take two to four bytes each.
    Result.reserve(Text.size());
    for (std::size_t Pos = 0; Pos < Text.size(); ++Pos) {
        char32_t Code = Text[Pos];
        if (IsHighSurrogate(Code) && Pos + 1 < Text.size() && IsLowSurrogate(Text[Pos + 1])) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the low
            // surrogate is skipped.
            Code = 0x10000 + ((Code - 0xD800) << 10) + (Text[Pos + 1] - 0xDC00);
            ++Pos;
        } else if (IsHighSurrogate(Code) || IsLowSurrogate(Code)) {
            Code = ReplacementChar;
        }
        AppendUtf8(Result, Code);
    }
    return Result;
}

std::string LowerAscii(std::string_view Text) {
    std::string Result(Text);
    std::transform(Result.begin(), Result.end(), Result.begin(), AsciiLower<char>);
    return Result;
}

std::u16string UpperAscii(std::u16string_view Text) {
    std::u16string Result(Text);
    std::transform(Result.begin(), Result.end(), Result.begin(), AsciiUpper<char16_t>);
    return Result;
}

// Both texts are lower-cased first, so "Start" and "START" are distance 0. An empty A gives B's
// length, since Last then keeps its first row 0..n.
std::size_t EditDistance(std::string_view A, std::string_view B) {
    const std::string Left = LowerAscii(A);
    const std::string Right = LowerAscii(B);
    // Three rows of the table of distances between prefixes: the one before last for swaps.
    std::vector<std::size_t> BeforeLast(Right.size() + 1);
    std::vector<std::size_t> Last(Right.size() + 1);
    std::vector<std::size_t> Row(Right.size() + 1);
    for (std::size_t J = 0; J <= Right.size(); ++J) {
        Last[J] = J;
    }
    for (std::size_t I = 1; I <= Left.size(); ++I) {
        Row[0] = I;
        for (std::size_t J = 1; J <= Right.size(); ++J) {
            const std::size_t Change = Left[I - 1] == Right[J - 1] ? 0 : 1;
            // The cheapest of dropping Left's character, adding Right's character, or keeping or
            // changing it.
            Row[J] = std::min({Last[J] + 1, Row[J - 1] + 1, Last[J - 1] + Change});
            // When the last two characters appear swapped, the distance two rows back plus one
            // swap may be cheaper: "ab" against "ba" gives 1 instead of 2.
            if (I > 1 && J > 1 && Left[I - 1] == Right[J - 2] && Left[I - 2] == Right[J - 1]) {
                Row[J] = std::min(Row[J], BeforeLast[J - 2] + 1);
            }
        }
        // BeforeLast takes the previous row and Last the row just built; Row keeps the stale
        // vector, and the next pass overwrites every entry of it.
        std::swap(BeforeLast, Last);
        std::swap(Last, Row);
    }
    return Last[Right.size()];
}
