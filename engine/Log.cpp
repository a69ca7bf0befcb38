#include "engine/Log.h"

#include <QLocale>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <ctime>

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
        AddTimestampedLine(Line);
        return;
    }
    bool Schedule = false;
    {
        QMutexLocker Lock(&FLock);
        FPending.push_back(Line);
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
    {
        QMutexLocker Lock(&FLock);
        Lines.swap(FPending);
        FFlushScheduled = false;
    }
    if (!Lines.empty()) {
        FLastFlush = std::chrono::steady_clock::now();
        // Lines appended together carry the same moment.
        const QString Stamp = TimeStamp();
        for (const QString& Line : Lines)
            emit LineAppended(Stamp + Line);
        emit LinesAppended();
    }
    Lines.clear();
    FSpareRoom = std::move(Lines);
}

void TLog::AddTimestampedLine(const QString& Line) {
    emit LineAppended(TimeStamp() + Line);
    emit LinesAppended();
}
