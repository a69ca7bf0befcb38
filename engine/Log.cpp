#include "engine/Log.h"

#include <QLocale>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QTime>

TLog::TLog(QObject* Parent) : QObject(Parent) {}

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

QString TLog::TimeStamp() {
    static const QString Separator = UserTimeSeparator();
    const QTime Now = QTime::currentTime();
    const QLatin1Char Zero('0');
    return QStringLiteral("%1%2%3%4%5.%6 ")
        .arg(Now.hour(), 2, 10, Zero)
        .arg(Separator)
        .arg(Now.minute(), 2, 10, Zero)
        .arg(Separator)
        .arg(Now.second(), 2, 10, Zero)
        .arg(Now.msec(), 3, 10, Zero);
}

bool TLog::OnMainThread() const {
    return QThread::currentThread() == thread();
}

void TLog::MemoComLinesNotify(const QString& Line) {
    if (OnMainThread()) {
        // Lines queued earlier by other threads come first, so the log keeps the posting order.
        Flush();
        AddTimestampedLine(Line);
        return;
    }
    bool WakeMainThread = false;
    {
        QMutexLocker Lock(&FLock);
        WakeMainThread = FPending.isEmpty();
        FPending.append(Line);
    }
    // One queued call drains everything posted until it runs, so a burst costs one wake-up.
    if (WakeMainThread)
        QMetaObject::invokeMethod(this, &TLog::Flush, Qt::QueuedConnection);
}

void TLog::MemoComLinesAdd(const QString& NewLine) {
    if (OnMainThread()) {
        MemoComLinesNotify(NewLine);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, NewLine] { MemoComLinesNotify(NewLine); }, Qt::BlockingQueuedConnection);
}

void TLog::Flush() {
    QStringList Lines;
    {
        QMutexLocker Lock(&FLock);
        Lines.swap(FPending);
    }
    for (const QString& Line : Lines)
        AddTimestampedLine(Line);
}

void TLog::AddTimestampedLine(const QString& Line) {
    emit LineAppended(TimeStamp() + Line);
}
