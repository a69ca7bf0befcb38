// The channel-line splitter and the list rules of the settings, on any text: fields without quotes
// are the text between the ";", and fields written back quoted split into themselves again.

#include "FuzzSupport.h"
#include "engine/ChannelList.h"
#include "engine/EngineErrors.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace {

// Each field between double quotes, its quotes doubled, joined by ";".
QString Quoted(const QStringList& Fields) {
    QStringList Parts;
    for (QString Field : Fields) {
        Parts.append(QLatin1Char('"') + Field.replace(QLatin1Char('"'), QLatin1String("\"\"")) +
                     QLatin1Char('"'));
    }
    return Parts.join(QLatin1Char(';'));
}

void CheckSplit(const QString& Line) {
    const QStringList Fields = SplitChannelLine(Line);
    Check(!Fields.isEmpty(), "a line has at least one field");
    if (!Line.contains(QLatin1Char('"'))) {
        Check(Fields == Line.split(QLatin1Char(';')), "without quotes, every ';' separates");
    }
    Check(SplitChannelLine(Quoted(Fields)) == Fields, "quoted fields split into themselves");
    try {
        const TChannelFields Channel = ChannelFields(Line);
        Check(Fields.size() >= 4 && Channel.UniqueId == Fields[0] && Channel.DataType == Fields[3],
              "a channel is the first four fields");
    } catch (const EListIndexError&) {
        Check(Fields.size() < 4, "only a line of fewer than four fields is refused");
    }
}

void CheckLists(const QString& Text) {
    const QStringList Lines = Text.split(QLatin1Char('\n'));
    const QStringList Leading = LeadingLines(Lines);
    Check(Leading == Lines.mid(0, Leading.size()), "the leading lines begin the list");
    Check(Leading.size() == Lines.size() || IsBlankLine(Lines[Leading.size()]),
          "the list ends at its first blank line");
    for (const QString& Line : Leading) {
        const QString Trimmed = TrimControlChars(Line);
        Check(!Trimmed.isEmpty() && Trimmed.front().unicode() > 32 &&
                  Trimmed.back().unicode() > 32 && Line.contains(Trimmed),
              "trimming leaves the line's inner part");
    }
}

} // namespace

// The input as the operator's UTF-8 text: one channel line, and a list of lines split at LF.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const QString Text =
        QString::fromUtf8(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    CheckSplit(Text);
    CheckLists(Text);
    return 0;
}
