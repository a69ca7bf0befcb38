/*
 * Tests the text-to-number helpers. StrToInt reads decimal and hexadecimal 32-bit integers.
 * StrToSingle reads the setSampleRate payload to the nearest float, and FormatFixed2 writes it
 * with two decimals; every refusal throws EConvertError.
 */
#include "common/NumberText.h"

#include "common/Exceptions.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

namespace {

struct TIntCase {
    const char* Text;
    std::int32_t Value;
};

// Hexadecimal text takes $, 0x or 0X, optionally after a sign; leading blanks are skipped.
TEST(StrToInt, AcceptsDecimalAndHexadecimalTexts) {
    const TIntCase Cases[] = {
        {"0", 0},
        {"8112", 8112},
        {"  42", 42},
        {"-5", -5},
        {"+7", 7},
        {"$FF", 255},
        {"0x1f", 31},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0X7fffffff", 2147483647},
    };
    for (const TIntCase& C : Cases)
        EXPECT_EQ(StrToInt(C.Text), C.Value) << C.Text;
}

// Refused texts include trailing blanks, empty or sign-only text, a prefix with no digits, and
// values outside the signed 32-bit range. Hexadecimal text is no exception: 0x80000000 is too big
// rather than wrapping to a negative value.
TEST(StrToInt, RefusesEverythingElseWithTheTextInTheMessage) {
    for (const char* Text : {"", " ", "abc", "12a", "42 ", "1.5", "2147483648", "-2147483649", "0x",
                             "$", "- 1", "0x80000000"}) {
        try {
            StrToInt(Text);
            ADD_FAILURE() << "accepted '" << Text << "'";
        } catch (const EConvertError& E) {
            // The message quotes the text exactly as it was given.
            EXPECT_EQ(std::string(E.what()),
                      "'" + std::string(Text) + "' is not a valid integer value");
        }
    }
}

struct TRateCase {
    const char* Payload;
    const char* Formatted;
};

// The payload of setSampleRate, converted to the nearest float and written with "0.00".
TEST(SampleRateText, RoundsTheNearestFloatHalfAwayFromZero) {
    // 0.125 is exact in float and exactly halfway, so it rounds away from zero to 0.13. -0.001
    // rounds to zero and is written without a sign. 16777217 has no float of its own and becomes
    // 16777216. 1E-400 underflows to 0.00, while 1E400 below is refused.
    const TRateCase Cases[] = {
        {"50", "50.00"},      {"0.125", "0.13"},
        {"2.675", "2.67"}, // its float lies just below 2.675
        {"-5", "-5.00"},      {"16777217", "16777216.00"},
        {"1E3", "1000.00"},   {"0.5", "0.50"},
        {".5", "0.50"},       {"5.", "5.00"},
        {"0", "0.00"},        {"-0.001", "0.00"},
        {"99.995", "100.00"}, // its float lies just above 99.995
        {"9.995", "9.99"},    // and this one just below 9.995
        {"1E-50", "0.00"},    {"3.4E38", "339999995214436425000000000000000000000.00"},
        {"1E-400", "0.00"},   {"-9E-99999999999999999999", "0.00"},
    };
    for (const TRateCase& C : Cases)
        EXPECT_EQ(FormatFixed2(StrToSingle(C.Payload)), C.Formatted) << C.Payload;
}

// The float range ends near 3.4E38, so 1E39 is refused while 3.4E38 above is accepted; inf, nan
// and hexadecimal text are refused as well.
TEST(SampleRateText, RefusesTextsThatAreNoNumberAndNumbersBeyondTheFloatRange) {
    for (const char* Text : {"", "abc", "1,5", "1E39", "-1E39", "1E", "E5", "--1", "1.2.3", "0x10",
                             "inf", "nan", "1 5", "1E400", "0.00001E4000000000000000000000"}) {
        EXPECT_THROW(StrToSingle(Text), EConvertError) << Text;
    }
}

TEST(SampleRateText, IgnoresTheProcessLocale) {
    // Copied into a string, since the pointer that setlocale returns may be overwritten by the
    // next call.
    const std::string Saved = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no German locale on this machine";
    // Under a locale whose decimal separator is a comma, the point must still be read and written.
    EXPECT_EQ(FormatFixed2(StrToSingle("0.5")), "0.50");
    // Puts back the locale that the other tests expect.
    std::setlocale(LC_NUMERIC, Saved.c_str());
}

} // namespace
