/*
 * Keeps the process command line as one quoted UTF-16 string and splits it back into arguments.
 * SetCmdLineFromArgv quotes each argv entry with AppendQuotedParam and replaces the stored string
 * under ProcessCmdLineLock; until it runs, the string holds only the quoted program path read from
 * /proc/self/exe. NextCmdLineParam is the one parser, and both CmdLineParamCount and
 * CmdLineParamStr walk a locked copy with it, skipping the first parameter, the program.
 */
#include "common/CmdLineHelper.h"

#include "common/StringUtils.h"

#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool IsBlank(char16_t C) {
    // Space and every control character separate arguments; 0 is left out because it ends the
    // string.
    return C >= 1 && C <= 32;
}

std::u16string ProgramPath() {
    std::vector<char> Path(256);
    for (;;) {
        // readlink neither ends the text with NUL nor reports truncation, so a result that fills
        // the buffer may be cut short; the buffer doubles (256, 512, ...) until the result leaves
        // room.
        const ssize_t Length = readlink("/proc/self/exe", Path.data(), Path.size());
        if (Length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(Length) < Path.size()) {
            return Utf8ToUtf16(std::string_view(Path.data(), static_cast<std::size_t>(Length)));
        }
        Path.resize(Path.size() * 2);
    }
}

// Quotes one argument so that NextCmdLineParam reads it back unchanged: a backslash run is doubled
// where a double quote follows it (the escaped quote or the closing one), and kept as is elsewhere.
void AppendQuotedParam(std::u16string& CmdLine, const std::u16string& Param) {
    CmdLine += u'"';
    std::size_t Backslashes = 0;
    for (const char16_t C : Param) {
        if (C == u'\\') {
            ++Backslashes;
            continue;
        }
        if (C == u'"') {
            // For a\"b the one backslash before the quote becomes three, giving "a\\\"b", which
            // the parser reads back as a\"b.
            CmdLine.append(Backslashes * 2 + 1, u'\\');
        } else {
            CmdLine.append(Backslashes, u'\\');
        }
        Backslashes = 0;
        CmdLine += C;
    }
    CmdLine.append(Backslashes * 2, u'\\');
    CmdLine += u'"';
}

std::u16string QuotedProgramPath() {
    std::u16string CmdLine;
    AppendQuotedParam(CmdLine, ProgramPath());
    return CmdLine;
}

// Written once at start-up, read by whoever asks for an argument; the lock keeps a late writer
// safe too.
std::mutex ProcessCmdLineLock;
std::u16string& ProcessCmdLine() {
    // Built once, on first use, with only the program path.
    static std::u16string CmdLine = QuotedProgramPath();
    return CmdLine;
}

std::u16string CopyOfProcessCmdLine() {
    const std::scoped_lock Lock(ProcessCmdLineLock);
    // Returns a copy so the caller parses without holding the lock.
    return ProcessCmdLine();
}

} // namespace

bool NextCmdLineParam(const char16_t*& CmdLine, char16_t* Param, std::int32_t* ParamLen) {
    if (ParamLen != nullptr) {
        *ParamLen = 0;
    }
    if (CmdLine == nullptr) {
        return false;
    }
    // A null CmdLine, or one holding only blanks, returns false with *ParamLen set to 0.
    while (IsBlank(*CmdLine)) {
        ++CmdLine;
    }
    if (*CmdLine == u'\0') {
        return false;
    }
    std::int32_t Count = 0;
    const auto Emit = [&](char16_t C) {
        if (Param != nullptr) {
            // Param must have room for the whole argument and gets no terminating NUL; with a null
            // Param the call only counts, which lets CmdLineParamStr size its string.
            Param[Count] = C;
        }
        ++Count;
    };
    bool InQuotes = false;
    while (*CmdLine != u'\0') {
        if (*CmdLine == u'\\') {
            std::int32_t Run = 0;
            while (*CmdLine == u'\\') {
                ++Run;
                ++CmdLine;
            }
            // After an even run the quote is left in place, so the next pass of the loop toggles
            // InQuotes with it.
            if (*CmdLine == u'"') {
                for (std::int32_t K = 0; K < Run / 2; ++K) {
                    Emit(u'\\');
                }
                // An odd run escapes the quote; after an even one the quote is read as a quote.
                if (Run % 2 != 0) {
                    Emit(u'"');
                    ++CmdLine;
                }
            } else {
                for (std::int32_t K = 0; K < Run; ++K) {
                    Emit(u'\\');
                }
            }
        } else if (*CmdLine == u'"') {
            // The quotes are not emitted and may appear mid-word: a"b c"d gives the one argument
            // "ab cd".
            InQuotes = !InQuotes;
            ++CmdLine;
        } else if (IsBlank(*CmdLine) && !InQuotes) {
            // The cursor stays on the blank, and the next call skips it.
            break;
        } else {
            Emit(*CmdLine);
            ++CmdLine;
        }
    }
    if (ParamLen != nullptr) {
        *ParamLen = Count;
    }
    return true;
}

std::int32_t CmdLineParamCount() {
    return CmdLineParamCount(CopyOfProcessCmdLine());
}

std::int32_t CmdLineParamCount(const std::u16string& CmdLine) {
    const char16_t* Cursor = CmdLine.c_str();
    // The program comes first and is not counted, so "prog a b" counts 2.
    NextCmdLineParam(Cursor, nullptr, nullptr);
    std::int32_t Count = 0;
    while (NextCmdLineParam(Cursor, nullptr, nullptr)) {
        ++Count;
    }
    return Count;
}

std::u16string CmdLineParamStr(std::int32_t Index) {
    return CmdLineParamStr(CopyOfProcessCmdLine(), Index);
}

std::u16string CmdLineParamStr(const std::u16string& CmdLine, std::int32_t Index) {
    if (Index <= 0) {
        // Index 0 or below always reads the program path anew instead of taking it from CmdLine.
        return ProgramPath();
    }
    const char16_t* Cursor = CmdLine.c_str();
    NextCmdLineParam(Cursor, nullptr, nullptr);
    for (std::int32_t K = 1; K < Index; ++K) {
        if (!NextCmdLineParam(Cursor, nullptr, nullptr)) {
            return {};
        }
    }
    // Measure first, then copy into a string of exactly that length.
    const char16_t* Measure = Cursor;
    std::int32_t Length = 0;
    // Measure walks a copy of the cursor, so the same argument can be parsed a second time into
    // Result.
    if (!NextCmdLineParam(Measure, nullptr, &Length)) {
        return {};
    }
    std::u16string Result(static_cast<std::size_t>(Length), u'\0');
    NextCmdLineParam(Cursor, Result.data(), nullptr);
    return Result;
}

void SetCmdLineFromArgv(int Argc, const char* const* Argv) {
    std::u16string CmdLine;
    for (int K = 0; K < Argc; ++K) {
        if (K > 0) {
            CmdLine += u' ';
        }
        AppendQuotedParam(CmdLine, Utf8ToUtf16(Argv[K]));
    }
    const std::scoped_lock Lock(ProcessCmdLineLock);
    // The lock orders this write against readers taking a copy through CopyOfProcessCmdLine.
    ProcessCmdLine() = std::move(CmdLine);
}
