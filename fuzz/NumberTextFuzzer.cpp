// The number texts of the command channel and the settings: StrToInt and StrToSingle on any text,
// each checked against the C++ library's own conversion, and the two-decimal format of
// setSampleRate on any finite float, which must read back as itself.

#include "FuzzSupport.h"
#include "common/Exceptions.h"
#include "common/NumberText.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The integer that Text names by StrToInt's rules (leading blanks, a sign, "$" or "0x" for
// hexadecimal, digits to the end, 32 bits), worked out with std::from_chars.
std::optional<std::int32_t> ExpectedInt(std::string_view Text) {
    while (!Text.empty() && Text.front() == ' ') {
        Text.remove_prefix(1);
    }
    bool Negative = false;
    if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
        Negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    int Base = 10;
    if (Text.starts_with('$')) {
        Base = 16;
        Text.remove_prefix(1);
    } else if (Text.starts_with("0x") || Text.starts_with("0X")) {
        Base = 16;
        Text.remove_prefix(2);
    }
    if (Text.empty() || Text.front() == '+' || Text.front() == '-') {
        return std::nullopt;
    }
    std::uint64_t Magnitude = 0;
    const char* const End = Text.data() + Text.size();
    const auto [Stop, Error] = std::from_chars(Text.data(), End, Magnitude, Base);
    constexpr std::uint64_t Limit = 2147483648ULL;
    if (Error != std::errc{} || Stop != End || Magnitude > Limit ||
        (!Negative && Magnitude == Limit)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(Negative ? -static_cast<std::int64_t>(Magnitude)
                                              : static_cast<std::int64_t>(Magnitude));
}

void CheckStrToInt(std::string_view Text) {
    std::optional<std::int32_t> Converted;
    try {
        Converted = StrToInt(Text);
    } catch (const EConvertError&) {
    }
    Check(Converted == ExpectedInt(Text), "StrToInt accepts exactly the integers it describes");
}

// Only the characters of a decimal number: for such texts strtof accepts a superset of
// StrToSingle's grammar and stops at anything else.
bool OnlyNumberCharacters(std::string_view Text) {
    return Text.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view Text) {
    const std::size_t First = Text.find_first_not_of(' ');
    if (First == std::string_view::npos) {
        return {};
    }
    return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

void CheckFormat(float Value);

void CheckStrToSingle(std::string_view Text) {
    std::optional<float> Converted;
    try {
        Converted = StrToSingle(Text);
    } catch (const EConvertError&) {
    }
    const std::string Number(TrimBlanks(Text));
    if (!OnlyNumberCharacters(Number) || Number.empty()) {
        Check(!Converted, "StrToSingle refuses a text with other characters");
        return;
    }
    // strtof reads the C locale's "." in this process, which never changes its locale.
    char* End = nullptr;
    const float Expected = std::strtof(Number.c_str(), &End);
    const bool Whole = End == Number.c_str() + Number.size();
    if (!Whole || std::isinf(Expected)) {
        Check(!Converted, "StrToSingle refuses what is no number or beyond a float's range");
        return;
    }
    Check(Converted.has_value(), "StrToSingle accepts every decimal number within range");
    Check(std::bit_cast<std::uint32_t>(*Converted) == std::bit_cast<std::uint32_t>(Expected),
          "StrToSingle gives the float nearest to the number");
    CheckFormat(*Converted);
}

bool IsFormatted(std::string_view Text) {
    if (Text.starts_with('-')) {
        Text.remove_prefix(1);
    }
    const std::size_t Dot = Text.find('.');
    return Dot != std::string_view::npos && Dot > 0 && Text.size() == Dot + 3 &&
           Text.find_first_not_of("0123456789") == Dot &&
           Text.substr(Dot + 1).find_first_not_of("0123456789") == std::string_view::npos &&
           (Dot == 1 || Text.front() != '0');
}

void CheckFormat(float Value) {
    const std::string Text = FormatFixed2(Value);
    Check(IsFormatted(Text), "FormatFixed2 writes digits, a point and two decimals");
    const float Back = StrToSingle(Text);
    Check(FormatFixed2(Back) == Text, "a formatted rate reads back as itself");
    const double Error = std::fabs(static_cast<double>(Back) - static_cast<double>(Value));
    Check(Error <= 0.005 + std::fabs(static_cast<double>(Value)) * 0x1p-23,
          "a formatted rate lies within half a hundredth of the float");
}

} // namespace

// The input is the text; its first four bytes are also taken as the bits of a float to format.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
    CheckStrToInt(Text);
    CheckStrToSingle(Text);
    if (Size >= 4) {
        float Value = 0;
        std::memcpy(&Value, Data, sizeof Value);
        if (std::isfinite(Value)) {
            CheckFormat(Value);
        }
    }
    return 0;
}
