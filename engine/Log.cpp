#include "engine/Log.h"

#include <QLocale>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <ctime>
#include <utility>

TLog::TLog(QObject* Parent) : QObject(Parent), FMainThreadId(QThread::currentThreadId()) {
    FFlushTimer.setSingleShot(true);
    connect(&FFlushTimer, &QTimer::timeout, this, &TLog::Flush);
}

namespace {

// What stands between the hours and the minutes in the user's time format: ":" in most regions.
QString UserTimeSeparator() {
    const QString Format = QLocale::system().timeFormat(QLocale::LongFormat);
    const qsizetype Hours = Format.indexOf(QRegularExpression(QStringLiteral("[hH]+")));
    const qsizetype Minutes = Format.indexOf(QLatin1Char('m'), Hours);
    if (Hours < 0 || Minutes < 0)
        return QStringLiteral(":");
    qsizetype Begin = Hours;
    while (Begin < Minutes && (Format[Begin] == u'h' || Format[Begin] == u'H'))
        ++Begin;
    const QString Separator = Format.mid(Begin, Minutes - Begin);
    return Separator.isEmpty() || Separator.contains(QLatin1Char('\'')) ? QStringLiteral(":")
                                                                        : Separator;
}

// Control characters as \xNN (a tab stays), so that a line received from a client can neither
// move the cursor, recolour or retitle a terminal nor start a forged line. A backslash stays as it
// is: the escaping protects the reader; it need not be reversible.
QString EscapeControlChars(const QString& Line) {
    const auto IsControl = [](QChar C) {
        return (C.unicode() < 0x20 && C != u'\t') || C.unicode() == 0x7F;
    };
    if (std::none_of(Line.begin(), Line.end(), IsControl))
        return Line;
    QString Escaped;
    Escaped.reserve(Line.size() + 16);
    for (const QChar C : Line) {
        if (IsControl(C))
            Escaped += QStringLiteral("\\x%1").arg(C.unicode(), 2, 16, QLatin1Char('0'));
        else
            Escaped += C;
    }
    return Escaped;
}

} // namespace

// The local time from the C library, which reads the time zone once; QTime::currentTime() checks
// the zone file again for every line.
QString TLog::TimeStamp() {
    static const QString Separator = UserTimeSeparator();
    timespec Now{};
    ::clock_gettime(CLOCK_REALTIME, &Now);
    tm Local{};
    ::localtime_r(&Now.tv_sec, &Local);
    QString Stamp;
    Stamp.reserve(13 + 2 * Separator.size());
    const auto AppendDigits = [&Stamp](int Value, int Width) {
        char Text[3];
        for (int I = Width - 1; I >= 0; --I, Value /= 10)
            Text[I] = static_cast<char>('0' + Value % 10);
        Stamp += QLatin1String(Text, Width);
    };
    AppendDigits(Local.tm_hour, 2);
    Stamp += Separator;
    AppendDigits(Local.tm_min, 2);
    Stamp += Separator;
    AppendDigits(Local.tm_sec, 2);
    Stamp += QLatin1Char('.');
    AppendDigits(static_cast<int>(Now.tv_nsec / 1000000), 3);
    Stamp += QLatin1Char(' ');
    return Stamp;
}

bool TLog::OnMainThread() const {
    return QThread::currentThreadId() == FMainThreadId;
}

void TLog::Post(const QString& Line) {
    if (OnMainThread()) {
        // Lines queued earlier by other threads come first, so the log keeps the posting order.
        Flush();
        AddTimestampedLine(EscapeControlChars(Line));
        return;
    }
    bool Schedule = false;
    {
        QMutexLocker Lock(&FLock);
        const auto Chars = static_cast<std::size_t>(Line.size());
        if (FPending.size() >= MaxPendingLines || FPendingChars + Chars > MaxPendingChars) {
            ++FDropped;
        } else {
            FPending.push_back(Line);
            FPendingChars += Chars;
        }
        Schedule = !FFlushScheduled;
        FFlushScheduled = true;
    }
    if (Schedule)
        QMetaObject::invokeMethod(this, &TLog::ScheduleFlush, Qt::QueuedConnection);
}

void TLog::ScheduleFlush() {
    const auto SinceLast = std::chrono::steady_clock::now() - FLastFlush;
    if (SinceLast >= BatchInterval)
        Flush();
    else if (!FFlushTimer.isActive())
        FFlushTimer.start(std::chrono::ceil<std::chrono::milliseconds>(BatchInterval - SinceLast));
}

void TLog::Flush() {
    std::vector<QString> Lines = std::move(FSpareRoom);
    std::size_t Dropped = 0;
    {
        QMutexLocker Lock(&FLock);
        Lines.swap(FPending);
        FPendingChars = 0;
        Dropped = std::exchange(FDropped, 0);
        FFlushScheduled = false;
    }
    if (!Lines.empty() || Dropped > 0) {
        FLastFlush = std::chrono::steady_clock::now();
        // Lines appended together carry the same moment.
        const QString Stamp = TimeStamp();
        for (const QString& Line : Lines)
            Append(Stamp, EscapeControlChars(Line));
        if (Dropped > 0) {
            CountDropped(Dropped);
            Append(Stamp, DroppedLinesText(Dropped));
        }
        emit LinesAppended();
    }
    Lines.clear();
    FSpareRoom = std::move(Lines);
}

QString TLog::DroppedLinesText(std::size_t Count) {
    return QStringLiteral("%1 log lines dropped").arg(Count);
}

void TLog::AddTimestampedLine(const QString& Line) {
    Append(TimeStamp(), Line);
    emit LinesAppended();
}

void TLog::Append(const QString& Stamp, const QString& Line) {
    // The API's time carries no trailing blank.
    FRecent.Append({++FLastSeq, Stamp.chopped(1), Line});
    emit LineAppended(Stamp + Line);
}

void TLog::CountDropped(std::size_t Count) {
    FDroppedLines.fetch_add(static_cast<std::int64_t>(Count), std::memory_order_relaxed);
}
