#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ASCII letters in the other case; every other character, beyond ASCII too, as it is.
template <typename TChar>
constexpr TChar AsciiLower(TChar C) {
    return C >= TChar('A') && C <= TChar('Z') ? static_cast<TChar>(C - TChar('A') + TChar('a')) : C;
}
template <typename TChar>
constexpr TChar AsciiUpper(TChar C) {
    return C >= TChar('a') && C <= TChar('z') ? static_cast<TChar>(C - TChar('a') + TChar('A')) : C;
}

// Whole texts with their ASCII letters in lower or upper case.
std::string LowerAscii(std::string_view Text);
std::u16string UpperAscii(std::u16string_view Text);

// Text without its first Index characters: all of it for Index <= 0, empty when Index reaches the
// end. A surrogate pair counts as one character.
std::u16string StrAfterIndex(const std::u16string& Text, std::int32_t Index);

// True when Text begins with SubText, ignoring ASCII letter case; the prefix is then removed from
// Text. Text is left alone otherwise.
bool StartsTextStrip(std::u16string_view SubText, std::u16string& Text);

// The number of edits that turn A into B, ignoring ASCII letter case: a character added, dropped
// or changed, or two neighbours swapped, each one edit (AUTOSTRAT is one edit from AUTOSTART).
std::size_t EditDistance(std::string_view A, std::string_view B);

// Invalid UTF-8 becomes U+FFFD, one for each maximal ill-formed subsequence.
std::u16string Utf8ToUtf16(std::string_view Text);

// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);
