/*
 * Checks that a channel line is split on semicolons with double-quote rules, and that a line of
 * three fields is refused with EListIndexError. Also checks that leading lines end at the first
 * line that is blank once control characters are trimmed.
 */
#include "engine/ChannelList.h"

#include "engine/EngineErrors.h"

#include <gtest/gtest.h>

namespace {

struct TSplitCase {
    QString Line;
    QStringList Fields;
};

TEST(SplitChannelLine, FollowsTheDelimiterAndQuoteRules) {
    // Fields keep their spaces. A quote opens only at the start of a field, so a"b stays literal,
    // and a doubled quote inside quotes is one quote. An unclosed quote runs to the line's end,
    // and text after a closing quote becomes a field of its own.
    const TSplitCase Cases[] = {
        {"CH010;Temperature Ch;\u00b0C;32fs", {"CH010", "Temperature Ch", "\u00b0C", "32fs"}},
        {" a ; b ;c", {" a ", " b ", "c"}},
        {"a;;b", {"a", "", "b"}},
        {";a", {"", "a"}},
        {"a;b;c;", {"a", "b", "c", ""}},
        {"a;b;c;d;e", {"a", "b", "c", "d", "e"}},
        {"\"x;y\";b", {"x;y", "b"}},
        {"\"say \"\"hi\"\"\";b", {"say \"hi\"", "b"}},
        {"\"open;to the end", {"open;to the end"}},
        {"\"q\"tail;b", {"q", "tail", "b"}},
        {"a\"b;c", {"a\"b", "c"}},
        {"\"q\";", {"q", ""}},
    };
    for (const TSplitCase& C : Cases)
        EXPECT_EQ(SplitChannelLine(C.Line), C.Fields) << C.Line.toStdString();
}

TEST(ChannelFields, NamesTheFieldCountOfAShortLine) {
    // A trailing semicolon supplies an empty fourth field, which is enough to be accepted.
    EXPECT_EQ(ChannelFields("a;b;c;").DataType, QString());
    try {
        ChannelFields("a;b;c");
        FAIL() << "a line of three fields was accepted";
    } catch (const EListIndexError& E) {
        // The 3 is both this line's field count and the index of the missing fourth field.
        EXPECT_STREQ(E.what(), "List index out of bounds (3)");
    }
}

TEST(LeadingLines, EndAtTheFirstLineThatIsBlankAfterTrimmingControlCharacters) {
    EXPECT_EQ(LeadingLines({"a", "b"}), QStringList({"a", "b"}));
    EXPECT_EQ(LeadingLines({"a", " \t\r", "b"}), QStringList({"a"}));
    // A NUL line trims to nothing, so no lines are kept.
    EXPECT_EQ(LeadingLines({QString(QChar(0)), "b"}), QStringList());
    EXPECT_EQ(LeadingLines({" a "}), QStringList({" a "})); // lines stay untrimmed
    // Spaces and tabs are trimmed along with \x01, from both ends.
    EXPECT_EQ(TrimControlChars(QStringLiteral("\x01 50\t")), QStringLiteral("50"));
}

} // namespace
