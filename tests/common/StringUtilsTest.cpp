/*
 * Table-driven checks of the UTF-16 string helpers, both UTF conversions and EditDistance. Each
 * row is run on its own, and a failure names its input, converted to UTF-8 where the input is
 * UTF-16.
 */
#include "common/StringUtils.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Index counts characters, not UTF-16 units. A surrogate pair counts as one character, and so does
// a lone surrogate, so index 1 of the emoji text skips two units. A negative index keeps
// everything, and an index at or past the end gives empty text.
TEST(StrAfterIndexTest, CutsWholeCharacters) {
    struct TCase {
        std::u16string Text;
        std::int32_t Index;
        std::u16string Expected;
    };
    const std::vector<TCase> Cases = {
        {u"setSampleRate 10", 13, u" 10"},
        {u"setSampleRate 10", 0, u"setSampleRate 10"},
        {u"setSampleRate 10", -5, u"setSampleRate 10"},
        {u"setSampleRate 10", 16, u""},
        {u"setSampleRate 10", 17, u""},
        {u"\U0001F600ab", 1, u"ab"},
        {u"a\U0001F600b", 2, u"b"},
        {u"\xD800"
         u"ab",
         1, u"ab"},
        {u"", 3, u""},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(StrAfterIndex(Case.Text, Case.Index), Case.Expected)
            << Utf16ToUtf8(Case.Text) << " / " << Case.Index;
    }
}

// On a match, regardless of case, the prefix is removed from Text. Otherwise Text stays unchanged.
// '[' and '{' differ only in the bit that separates ASCII capitals from small letters, yet they
// must not match.
TEST(StartsTextStripTest, RemovesAPrefixRegardlessOfCase) {
    struct TCase {
        std::u16string SubText;
        std::u16string Text;
        bool Result;
        std::u16string TextAfter;
    };
    const std::vector<TCase> Cases = {
        {u"STARTTRANSFER ", u"STARTTRANSFER 8999", true, u"8999"},
        {u"startTransfer ", u"STARTTRANSFER 8999", true, u"8999"},
        {u"STARTTRANSFER ", u"startTransfer 8999", true, u"8999"},
        {u"STARTTRANSFER ", u"STARTTRANSFER", false, u"STARTTRANSFER"},
        {u"STARTTRANSFER ", u"STOPTRANSFER 8999", false, u"STOPTRANSFER 8999"},
        {u"", u"abc", true, u"abc"},
        {u"\U0001F600", u"\U0001F600ab", true, u"ab"},
        {u"[", u"{", false, u"{"},
    };
    for (const auto& Case : Cases) {
        std::u16string Text = Case.Text;
        EXPECT_EQ(StartsTextStrip(Case.SubText, Text), Case.Result) << Utf16ToUtf8(Case.Text);
        EXPECT_EQ(Text, Case.TextAfter) << Utf16ToUtf8(Case.Text);
    }
}

// Ill-formed input never stops decoding. Depending on the sequence, it becomes one replacement or
// one per byte. A cut-off sequence gives one replacement before the next character, and an
// embedded NUL is kept.
TEST(Utf8ToUtf16Test, DecodesAndReplacesIllFormedSequences) {
    struct TCase {
        std::string Utf8;
        std::u16string Expected;
    };
    const std::vector<TCase> Cases = {
        {"abc", u"abc"},
        {"\xC2\xB0"
         "C",
         u"\u00B0C"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\x80", u"\uFFFD"},
        {"\xFF"
         "a",
         u"\uFFFDa"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xE2\x82"
         "A",
         u"\uFFFDA"},
        {"\xE2\x82", u"\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98"
         "\xF0\x9F\x98\x80",
         u"\uFFFD\U0001F600"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(Utf8ToUtf16(Case.Utf8), Case.Expected) << Case.Utf8;
    }
}

// Each lone surrogate, leading or trailing, becomes the three bytes of U+FFFD.
TEST(Utf16ToUtf8Test, EncodesAndReplacesLoneSurrogates) {
    struct TCase {
        std::u16string Utf16;
        std::string Expected;
    };
    const std::vector<TCase> Cases = {
        {u"abc", "abc"},
        {u"\u00B0C", "\xC2\xB0"
                     "C"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\xD800x", "\xEF\xBF\xBDx"},
        {u"x\xDC00", "x\xEF\xBF\xBD"},
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(Utf16ToUtf8(Case.Utf16), Case.Expected) << Case.Expected;
    }
}

// Letters compare without case, and a swap of neighbours costs 1. ca to abc costs 3, not 2, so a
// swapped pair is not edited again. Both argument orders must agree.
TEST(EditDistanceTest, CountsAddedDroppedChangedAndSwappedCharacters) {
    struct TCase {
        std::string_view A;
        std::string_view B;
        std::size_t Expected;
    };
    const std::vector<TCase> Cases = {
        {"AUTOSTART", "autostart", 0},
        {"AUTOSTRAT", "AUTOSTART", 1},
        {"-headless", "--headless", 1},
        {"headles", "headless", 1},
        {"prot", "port", 1},
        {"pert", "port", 1},
        {"", "set", 3},
        {"set", "", 3},
        {"ca", "abc", 3},
        {"abcd", "badc", 2},
        {"kitten", "sitting", 3},
        {"port", "bind", 4},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(EditDistance(Case.A, Case.B), Case.Expected) << Case.A << " / " << Case.B;
        EXPECT_EQ(EditDistance(Case.B, Case.A), Case.Expected) << Case.B << " / " << Case.A;
    }
}

} // namespace
