#pragma once

#include "engine/LogRing.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

// The communication log. Lines reach it from any thread; it stamps each line with the local time
// at the moment the main thread appends it ("hh:nn:ss.zzz " then the text; the user's time
// separator stands between hours, minutes and seconds) and hands the result to the views through
// LineAppended, always on the main thread (the thread the log lives in). The log is written for
// people: control characters of a line (but the tab) show as \xNN instead of acting on a terminal.
// Each appended line gets the next sequence number, from 1: the views see the lines in that order,
// and the last lines are kept, with their numbers, for the control API.
class TLog : public QObject {
    Q_OBJECT
public:
    explicit TLog(QObject* Parent = nullptr);

    // Posts a line from any thread without waiting: appended at once on the main thread, otherwise
    // queued to it. Lines appear in the order in which they were posted, whichever threads posted
    // them. Queued lines are appended together, at most every BatchInterval: a busy command
    // connection then wakes the main thread a few hundred times a second instead of twice per
    // command. A worker never waits: while the main thread is behind by MaxPendingLines or
    // MaxPendingChars, further lines are dropped and counted, and "N log lines dropped" follows the
    // lines that made it.
    void Post(const QString& Line);

    static QString TimeStamp();
    // The last lines appended, with their sequence numbers.
    const TLogRing& Recent() const { return FRecent; }
    // Lines dropped because the main thread or a view could not keep up, since daqemu started.
    std::int64_t DroppedLines() const { return FDroppedLines.load(std::memory_order_relaxed); }
    // Lines dropped by the log itself or by a view whose reader cannot keep up; any thread.
    void CountDropped(std::size_t Count);
    // The line that stands for Count lines that were dropped.
    static QString DroppedLinesText(std::size_t Count);

    static constexpr std::chrono::milliseconds BatchInterval{5};
    static constexpr std::size_t MaxPendingLines = 100000;
    static constexpr std::size_t MaxPendingChars = 16u << 20;

signals:
    void LineAppended(const QString& StampedLine);
    // After the lines appended together, one or many: a view that writes them somewhere can do so
    // in one go.
    void LinesAppended();

private:
    // Main thread: appends the queued lines now, or once BatchInterval has passed since the last
    // lines were appended.
    void ScheduleFlush();
    void Flush();
    void AddTimestampedLine(const QString& Line);
    // Numbers, keeps and hands on one line; Stamp is TimeStamp()'s.
    void Append(const QString& Stamp, const QString& Line);
    bool OnMainThread() const;

    // The thread the log lives in; it is never moved. Compared by id, which is cheaper to get than
    // the current QThread.
    const Qt::HANDLE FMainThreadId;
    QMutex FLock; // guards FPending, FPendingChars, FDropped and FFlushScheduled
    // Lines posted by other threads, not yet appended. Each batch hands its room back through
    // FSpareRoom, so that posting a line allocates nothing once a batch of that size was seen.
    std::vector<QString> FPending;
    std::size_t FPendingChars = 0;
    std::size_t FDropped = 0;        // lines not queued since the last flush
    std::vector<QString> FSpareRoom; // main thread only
    bool FFlushScheduled = false;    // a ScheduleFlush or FFlushTimer will append FPending
    QTimer FFlushTimer;              // main thread only
    std::chrono::steady_clock::time_point FLastFlush; // main thread only
    std::int64_t FLastSeq = 0;                        // main thread only
    TLogRing FRecent;
    std::atomic<std::int64_t> FDroppedLines{0};
};
