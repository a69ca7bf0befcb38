#include "engine/Log.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTime>

TLog::TLog(QObject* Parent) : QObject(Parent) {}

QString TLog::TimeStamp() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz "));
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
