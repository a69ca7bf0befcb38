#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Conversions between numbers and the texts an operator or a client types. They always use "."
// as the decimal separator and no digit grouping, whatever the process locale says.

// A 32-bit signed integer: optional leading blanks, an optional sign, then decimal digits, or
// hexadecimal digits behind "$" or "0x", and nothing after them. Throws EConvertError with
// "'<text>' is not a valid integer value" otherwise (the empty text included).
std::int32_t StrToInt(std::string_view Text);

// A number with "." as the decimal separator (optional sign, digits with an optional fraction, an
// optional exponent), surrounded by optional blanks, rounded to the nearest single-precision float.
// Throws EConvertError when the text is no such number or lies beyond the range of a float.
float StrToSingle(std::string_view Text);

// The number pattern "0.00": the value written with 18 significant digits, then rounded half away
// from zero at the second decimal (so 0.125 gives "0.13" and the float nearest 2.675 gives "2.67").
std::string FormatFixed2(float Value);
