/*
 * Shared rules for the settings' lists. Every character with code 0 to 32 counts as control, which
 * drives both trimming and blank-line detection; LeadingLines cuts a list at its first blank line.
 * SplitChannelLine scans a ";"-separated line by hand, honouring double-quoted fields, and
 * ChannelFields takes the first four fields, throwing when fewer are present.
 */
#include "engine/ChannelList.h"

#include "engine/EngineErrors.h"

namespace {

bool IsControlChar(QChar C) {
    return C.unicode() <= 32;
}

} // namespace

// Text made only of control characters leaves Begin equal to End and gives an empty text.
QString TrimControlChars(const QString& Text) {
    qsizetype Begin = 0;
    qsizetype End = Text.size();
    while (Begin < End && IsControlChar(Text[Begin]))
        ++Begin;
    while (End > Begin && IsControlChar(Text[End - 1]))
        --End;
    return Text.mid(Begin, End - Begin);
}

// An empty line also counts as blank.
bool IsBlankLine(const QString& Line) {
    for (const QChar C : Line)
        if (!IsControlChar(C))
            return false;
    return true;
}

QStringList LeadingLines(const QStringList& Lines) {
    QStringList Result;
    for (const QString& Line : Lines) {
        if (IsBlankLine(Line))
            break;
        Result.append(Line);
    }
    return Result;
}

QStringList SplitChannelLine(const QString& Line) {
    constexpr QChar Quote = u'"';
    constexpr QChar Delimiter = u';';
    QStringList Fields;
    qsizetype P = 0;
    const qsizetype Size = Line.size();
    while (true) {
        QString Field;
        if (P < Size && Line[P] == Quote) {
            ++P;
            while (P < Size) {
                if (Line[P] == Quote) {
                    // A doubled quote inside quoted text stands for one quote and does not close
                    // the field.
                    if (P + 1 < Size && Line[P + 1] == Quote) {
                        Field.append(Quote);
                        P += 2;
                        continue;
                    }
                    ++P;
                    break;
                }
                Field.append(Line[P++]);
            }
            // Text after the closing quote up to the next ";" forms a field of its own.
            if (P < Size && Line[P] != Delimiter) {
                Fields.append(Field);
                continue;
            }
        } else {
            const qsizetype Next = Line.indexOf(Delimiter, P);
            const qsizetype End = Next < 0 ? Size : Next;
            Field = Line.mid(P, End - P);
            P = End;
        }
        Fields.append(Field);
        if (P >= Size)
            break;
        ++P; // past the ";"; a final ";" leaves an empty last field
        // Example: "a;" gives "a" and an empty field; without this check the loop would end after
        // "a".
        if (P == Size) {
            Fields.append(QString());
            break;
        }
    }
    return Fields;
}

TChannelFields ChannelFields(const QString& Line) {
    const QStringList Fields = SplitChannelLine(Line);
    // Fields beyond the fourth are ignored.
    if (Fields.size() < 4)
        throw EListIndexError(QStringLiteral("List index out of bounds (%1)").arg(Fields.size()));
    return {Fields[0], Fields[1], Fields[2], Fields[3]};
}
