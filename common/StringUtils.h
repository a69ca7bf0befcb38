#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text without its first Index characters: all of it for Index <= 0, empty when Index reaches the
// end. A surrogate pair counts as one character.
std::u16string StrAfterIndex(const std::u16string& Text, std::int32_t Index);

// True when Text begins with SubText, ignoring ASCII letter case; the prefix is then removed from
// Text. Text is left alone otherwise.
bool StartsTextStrip(std::u16string_view SubText, std::u16string& Text);

// Invalid UTF-8 becomes U+FFFD, one for each maximal ill-formed subsequence.
std::u16string Utf8ToUtf16(std::string_view Text);

// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);
