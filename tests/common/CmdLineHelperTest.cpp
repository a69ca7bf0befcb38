/*
 * Tests the command-line tokenizer. CmdLineParamCount and CmdLineParamStr split a UTF-16 line by
 * the quoting and backslash rules the cases below pin down, and they skip the program name by
 * those same rules. NextCmdLineParam walks a cursor one parameter at a time, measuring first and
 * then copying. The process-wide line holds only the program name until SetCmdLineFromArgv sets
 * it, and after that argv must come back unchanged. Index 0 and below give the running
 * executable's path, never the name written in the line.
 */
#include "common/CmdLineHelper.h"

#include "common/StringUtils.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Collects parameters 1..Count only, so the program name is left out and a line with no arguments
// gives an empty vector.
std::vector<std::u16string> ArgsOf(const std::u16string& CmdLine) {
    std::vector<std::u16string> Args;
    const std::int32_t Count = CmdLineParamCount(CmdLine);
    for (std::int32_t K = 1; K <= Count; ++K) {
        Args.push_back(CmdLineParamStr(CmdLine, K));
    }
    return Args;
}

std::u16string ExePath() {
    // The path the kernel reports for this process, which index 0 and below are expected to
    // return.
    return Utf8ToUtf16(std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(CmdLineHelperTest, SplitsArguments) {
    struct TCase {
        std::u16string AfterProgramName;
        std::vector<std::u16string> Args;
    };
    // Backslashes are literal unless a quote follows. In a\\"b c" the pair becomes one backslash
    // and the quote opens a quoted run, while a\\\"b keeps one backslash and a literal quote. A
    // doubled quote inside quotes just closes and reopens. Tabs, newlines and control characters
    // below the space separate arguments.
    const std::vector<TCase> Cases = {
        {u"AUTOSTART", {u"AUTOSTART"}},
        {u"\"AUTOSTART\"", {u"AUTOSTART"}},
        {u"a\"b c\"d e", {u"ab cd", u"e"}},
        {u"\"\" x", {u"", u"x"}},
        {u"a\\\\\"b c\"", {u"a\\b c"}},
        {u"a\\\\\\\"b", {u"a\\\"b"}},
        {u"a\\\\b", {u"a\\\\b"}},
        {u"\"a\"\"b\"", {u"ab"}},
        {u"a\tb", {u"a", u"b"}},
        {u"a\nb", {u"a", u"b"}},
        {u"a\x01\x1F b", {u"a", u"b"}},
        {u"  spaced   out  ", {u"spaced", u"out"}},
        {u"trailing\\", {u"trailing\\"}},
        {u"\"open quote runs to the end", {u"open quote runs to the end"}},
        {u"", {}},
    };
    for (const auto& Case : Cases) {
        // The program name is quoted and contains a space, so the tokenizer must skip it whole
        // before the tested text starts.
        const std::u16string CmdLine = u"\"C:\\prog dir\\prog.exe\" " + Case.AfterProgramName;
        EXPECT_EQ(ArgsOf(CmdLine), Case.Args) << Utf16ToUtf8(Case.AfterProgramName);
    }
}

TEST(CmdLineHelperTest, ProgramNameIsSkippedByTheSameRules) {
    // The name token is "my prog" followed by an escaped quote and x, running up to the blank, so
    // y is the only parameter.
    const std::u16string CmdLine = u"\"my prog\"\\\"x y";
    EXPECT_EQ(ArgsOf(CmdLine), (std::vector<std::u16string>{u"y"}));
}

TEST(CmdLineHelperTest, IndexesBeyondTheCountGiveEmpty) {
    EXPECT_EQ(CmdLineParamCount(u"prog"), 0);
    EXPECT_EQ(CmdLineParamStr(u"prog", 1), u"");
    EXPECT_EQ(CmdLineParamStr(u"prog a", 2), u"");
    EXPECT_EQ(CmdLineParamCount(u""), 0);
    EXPECT_EQ(CmdLineParamStr(u"", 1), u"");
}

TEST(CmdLineHelperTest, IndexZeroAndBelowGiveTheProgramPath) {
    EXPECT_EQ(CmdLineParamStr(u"other.exe a b", 0), ExePath());
    EXPECT_EQ(CmdLineParamStr(u"other.exe a b", -1), ExePath());
    EXPECT_EQ(CmdLineParamStr(0), ExePath());
}

// A null buffer with a length pointer only measures (5 for ab cd). The copy writes no terminator,
// so the trailing X's survive. Both calls leave the cursor on the blank after the parameter.
TEST(NextCmdLineParamTest, MeasuresThenCopiesWithoutTerminator) {
    const std::u16string Text = u"  a\"b c\"d  next";
    const char16_t* Cursor = Text.c_str();

    const char16_t* Measure = Cursor;
    std::int32_t Length = -1;
    ASSERT_TRUE(NextCmdLineParam(Measure, nullptr, &Length));
    EXPECT_EQ(Length, 5);

    std::u16string Param(8, u'X');
    ASSERT_TRUE(NextCmdLineParam(Cursor, Param.data(), nullptr));
    EXPECT_EQ(Param, u"ab cdXXX");
    EXPECT_EQ(Cursor, Measure);
    EXPECT_EQ(*Cursor, u' ');

    ASSERT_TRUE(NextCmdLineParam(Cursor, nullptr, &Length));
    EXPECT_EQ(Length, 4);
    EXPECT_EQ(*Cursor, u'\0');
    // Past the last parameter the call returns false, sets Length to 0 and leaves the cursor on
    // the terminator.
    EXPECT_FALSE(NextCmdLineParam(Cursor, nullptr, &Length));
    EXPECT_EQ(Length, 0);
    EXPECT_EQ(*Cursor, u'\0');
}

TEST(NextCmdLineParamTest, NoCursorOrOnlyBlanksGiveNothing) {
    const char16_t* None = nullptr;
    std::int32_t Length = -1;
    EXPECT_FALSE(NextCmdLineParam(None, nullptr, &Length));
    EXPECT_EQ(Length, 0);
    EXPECT_EQ(None, nullptr);

    const std::u16string Blanks = u" \t\r\n";
    const char16_t* Cursor = Blanks.c_str();
    EXPECT_FALSE(NextCmdLineParam(Cursor, nullptr, nullptr));
    EXPECT_EQ(Cursor, Blanks.c_str() + Blanks.size());
}

TEST(ProcessCmdLineTest, HoldsOnlyTheProgramNameUntilSet) {
    // A fresh process: other tests of this binary may have set the command line already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT runs this in a child process, and the threadsafe style starts the binary afresh.
    // The child exits 0 only if no argument is recorded.
    EXPECT_EXIT(std::exit(CmdLineParamCount() == 0 && CmdLineParamStr(1).empty() ? 0 : 1),
                testing::ExitedWithCode(0), "");
}

TEST(ProcessCmdLineTest, ArgvRoundTripsThroughTheTokenizer) {
    // Each argument needs quoting or escaping once joined into one line: empty strings, including
    // a trailing one, bare quotes, trailing backslashes, a lone blank, and UTF-8 beyond the BMP
    // that becomes a surrogate pair. argv[0] itself contains a space.
    const std::vector<const char*> Argv = {
        "/usr/bin/daq emu",
        "",
        "AUTOSTART",
        "two words",
        "tab\there",
        "say \"hi\"",
        "\"",
        "\"\"",
        "a\\\\\"b",
        "trailing\\",
        "trailing\\\\",
        "\\\\server\\share\\",
        "back\\slash in\\ middle",
        " ",
        "\xC2\xB5s \xE2\x82\xAC \xF0\x9F\x98\x80",
        "",
    };
    SetCmdLineFromArgv(static_cast<int>(Argv.size()), Argv.data());

    ASSERT_EQ(CmdLineParamCount(), static_cast<std::int32_t>(Argv.size()) - 1);
    for (std::size_t K = 1; K < Argv.size(); ++K) {
        EXPECT_EQ(CmdLineParamStr(static_cast<std::int32_t>(K)), Utf8ToUtf16(Argv[K]))
            << "argument " << K << ": " << Argv[K];
    }
    EXPECT_EQ(CmdLineParamStr(static_cast<std::int32_t>(Argv.size())), u"");
    // Index 0 gives the executable path, not argv[0].
    EXPECT_EQ(CmdLineParamStr(0), ExePath());
}

} // namespace
