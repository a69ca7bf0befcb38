#pragma once

#include <QMutex>
#include <QString>
#include <cstdint>
#include <deque>
#include <vector>

// One line of the log as the control API hands it out: its sequence number (from 1, without
// gaps), the time of its appending ("hh:mm:ss.zzz") and its text.
struct TLogEntry {
    std::int64_t Seq = 0;
    QString Time;
    QString Text;
};

// The last Capacity lines of the log. The log appends on the main thread; any thread reads. The
// lock is held only to copy entries in or out.
class TLogRing {
public:
    static constexpr std::size_t Capacity = 10000;

    void Append(TLogEntry Entry);
    // Every kept line with a sequence number above After, oldest first.
    std::vector<TLogEntry> After(std::int64_t After) const;

private:
    mutable QMutex FLock; // guards FEntries
    std::deque<TLogEntry> FEntries;
};
