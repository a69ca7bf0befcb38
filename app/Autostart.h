#pragma once

#include "common/StringUtils.h"

#include <string_view>

// The word of the command line that starts the command server when the window opens: AUTOSTART in
// any ASCII letter case.
inline constexpr std::u16string_view AutostartWord = u"AUTOSTART";

inline bool IsAutostartWord(std::u16string_view Word) {
    return UpperAscii(Word) == AutostartWord;
}
