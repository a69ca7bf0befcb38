#include "common/NumberText.h"

#include "common/Exceptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

bool IsDigit(char C) {
    return C >= '0' && C <= '9';
}

int HexDigitValue(char C) {
    if (IsDigit(C))
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

[[noreturn]] void ThrowNotAnInteger(std::string_view Text) {
    throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
}

[[noreturn]] void ThrowNotAFloat(std::string_view Text) {
    throw EConvertError("'" + std::string(Text) + "' is not a valid floating point value");
}

// True when Text (without surrounding blanks) is: [sign] (digits [. digits] | . digits)
// [(E|e) [sign] digits].
bool IsDecimalNumber(std::string_view Text) {
    std::size_t P = 0;
    const auto Digits = [&] {
        const std::size_t Begin = P;
        while (P < Text.size() && IsDigit(Text[P]))
            ++P;
        return P - Begin;
    };
    if (P < Text.size() && (Text[P] == '+' || Text[P] == '-'))
        ++P;
    std::size_t Mantissa = Digits();
    if (P < Text.size() && Text[P] == '.') {
        ++P;
        Mantissa += Digits();
    }
    if (Mantissa == 0)
        return false;
    if (P < Text.size() && (Text[P] == 'E' || Text[P] == 'e')) {
        ++P;
        if (P < Text.size() && (Text[P] == '+' || Text[P] == '-'))
            ++P;
        if (Digits() == 0)
            return false;
    }
    return P == Text.size();
}

// Whether a number that IsDecimalNumber accepted, without its sign, lies below 1 in magnitude: its
// first significant digit stands right of the point once the exponent has moved it. The exponent
// may have any number of digits, so its value is capped far beyond the range of any float.
bool IsBelowOne(std::string_view Number) {
    const std::size_t ExponentAt = std::min(Number.find_first_of("eE"), Number.size());
    const std::string_view Mantissa = Number.substr(0, ExponentAt);
    const std::size_t Point = std::min(Mantissa.find('.'), Mantissa.size());
    const std::size_t First = Mantissa.find_first_not_of("0.");
    if (First == std::string_view::npos)
        return true;
    // The power of ten of the first significant digit: 0 for the ones, -1 for the tenths.
    const std::int64_t Power = First < Point ? static_cast<std::int64_t>(Point - First) - 1
                                             : -static_cast<std::int64_t>(First - Point);
    std::string_view Exponent = Number.substr(std::min(ExponentAt + 1, Number.size()));
    const bool NegativeExponent = Exponent.starts_with('-');
    if (Exponent.starts_with('-') || Exponent.starts_with('+'))
        Exponent.remove_prefix(1);
    std::int64_t Shift = 0;
    for (const char C : Exponent)
        Shift = std::min<std::int64_t>(Shift * 10 + (C - '0'), 1000000);
    return Power + (NegativeExponent ? -Shift : Shift) < 0;
}

std::string_view TrimBlanks(std::string_view Text) {
    while (!Text.empty() && Text.front() == ' ')
        Text.remove_prefix(1);
    while (!Text.empty() && Text.back() == ' ')
        Text.remove_suffix(1);
    return Text;
}

} // namespace

std::int32_t StrToInt(std::string_view Text) {
    std::size_t P = 0;
    while (P < Text.size() && Text[P] == ' ')
        ++P;
    bool Negative = false;
    if (P < Text.size() && (Text[P] == '+' || Text[P] == '-'))
        Negative = Text[P++] == '-';
    int Base = 10;
    if (P < Text.size() && Text[P] == '$') {
        Base = 16;
        ++P;
    } else if (P + 1 < Text.size() && Text[P] == '0' &&
               (Text[P + 1] == 'x' || Text[P + 1] == 'X')) {
        Base = 16;
        P += 2;
    }
    if (P == Text.size())
        ThrowNotAnInteger(Text);
    // One more than INT32_MAX is allowed in magnitude so that the most negative value parses.
    const std::int64_t Limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t Magnitude = 0;
    for (; P < Text.size(); ++P) {
        const int Digit =
            Base == 16 ? HexDigitValue(Text[P]) : (IsDigit(Text[P]) ? Text[P] - '0' : -1);
        if (Digit < 0)
            ThrowNotAnInteger(Text);
        Magnitude = Magnitude * Base + Digit;
        if (Magnitude > Limit)
            ThrowNotAnInteger(Text);
    }
    if (!Negative && Magnitude == Limit)
        ThrowNotAnInteger(Text);
    return static_cast<std::int32_t>(Negative ? -Magnitude : Magnitude);
}

float StrToSingle(std::string_view Text) {
    const std::string_view Number = TrimBlanks(Text);
    if (!IsDecimalNumber(Number))
        ThrowNotAFloat(Text);
    // from_chars takes no leading "+", and it is locale independent, unlike strtof.
    const std::string_view Digits = Number.front() == '+' ? Number.substr(1) : Number;
    float Value = 0.0F;
    const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
    if (Error == std::errc::result_out_of_range) {
        // Out of range is either beyond the largest float or below the smallest denormal; the
        // latter is zero, as the nearest float, however long its exponent.
        const bool Negative = Digits.front() == '-';
        if (IsBelowOne(Negative ? Digits.substr(1) : Digits))
            return Negative ? -0.0F : 0.0F;
        throw EConvertError("'" + std::string(Text) +
                            "' is beyond the range of a single-precision floating point value");
    }
    if (Error != std::errc{} || End != Digits.data() + Digits.size())
        ThrowNotAFloat(Text);
    return Value;
}

std::string FormatFixed2(float Value) {
    // 18 significant digits in scientific form: "d.ddddddddddddddddde+XX".
    char Scientific[64];
    const auto Written =
        std::to_chars(Scientific, Scientific + sizeof Scientific,
                      std::fabs(static_cast<double>(Value)), std::chars_format::scientific, 17);
    const std::string_view Text(Scientific, static_cast<std::size_t>(Written.ptr - Scientific));
    const std::size_t EPos = Text.find('e');
    std::string Mantissa;
    for (const char C : Text.substr(0, EPos))
        if (C != '.')
            Mantissa += C;
    int Exponent = 0;
    std::from_chars(Text.data() + EPos + 1 + (Text[EPos + 1] == '+' ? 1 : 0),
                    Text.data() + Text.size(), Exponent);

    // Lay the digits out as a fixed-point number with at least three decimals: Digits holds the
    // integer part followed by exactly three decimals.
    const int IntegerDigits = Exponent + 1;
    std::string Digits;
    if (IntegerDigits <= 0)
        Digits = "0" + std::string(static_cast<std::size_t>(-IntegerDigits), '0') + Mantissa;
    else
        Digits = Mantissa + std::string(IntegerDigits > 18 ? IntegerDigits - 18 : 0, '0');
    const std::size_t IntegerLength =
        IntegerDigits <= 0 ? 1 : static_cast<std::size_t>(IntegerDigits);
    Digits.resize(IntegerLength + 3, '0');

    // Half away from zero at the second decimal, decided on the third.
    const bool RoundUp = Digits.back() >= '5';
    Digits.pop_back();
    if (RoundUp) {
        std::size_t I = Digits.size();
        while (I > 0 && Digits[I - 1] == '9')
            Digits[--I] = '0';
        if (I == 0)
            Digits.insert(Digits.begin(), '1');
        else
            ++Digits[I - 1];
    }
    const bool IsZero = Digits.find_first_not_of('0') == std::string::npos;
    std::string Result = (std::signbit(Value) && !IsZero) ? "-" : "";
    Result += Digits.substr(0, Digits.size() - 2);
    Result += '.';
    Result += Digits.substr(Digits.size() - 2);
    return Result;
}
