#pragma once

#include <QString>
#include <QStringList>

// Rules shared by the lists of the settings (sample rates, channel configurations).

// Removes leading and trailing characters with codes 0 to 32 (blanks and all control characters).
QString TrimControlChars(const QString& Text);

// A list counts only up to its first blank line: a line of which nothing is left after
// TrimControlChars.
bool IsBlankLine(const QString& Line);
QStringList LeadingLines(const QStringList& Lines);

// Splits one channel line "UniqueId;Name;Unit;DataType" into its fields: every ";" separates two
// fields, fields keep their blanks, an empty field counts and a final ";" adds an empty field. A
// field that begins with a double quote is quoted text: the quotes are dropped, ";" inside is text,
// two quotes stand for one, an unclosed quote runs to the end of the line, and text between the
// closing quote and the next ";" forms a field of its own.
QStringList SplitChannelLine(const QString& Line);

// The fields UniqueId, Name, Unit and DataType of a channel line, in that order. Throws
// EListIndexError "List index out of bounds (n)" when the line has only n < 4 fields.
struct TChannelFields {
    QString UniqueId;
    QString Name;
    QString Unit;
    QString DataType;
};
TChannelFields ChannelFields(const QString& Line);
