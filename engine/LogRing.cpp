#include "engine/LogRing.h"

#include <QMutexLocker>
#include <algorithm>

void TLogRing::Append(TLogEntry Entry) {
    QMutexLocker Lock(&FLock);
    if (FEntries.size() == Capacity)
        FEntries.pop_front();
    FEntries.push_back(std::move(Entry));
}

std::vector<TLogEntry> TLogRing::After(std::int64_t After) const {
    QMutexLocker Lock(&FLock);
    // Sequence numbers rise without gaps, so the first line wanted is found by its distance from
    // the oldest.
    std::size_t Skip = FEntries.size();
    if (FEntries.empty() || After < FEntries.front().Seq)
        Skip = 0;
    else if (After - FEntries.front().Seq + 1 < static_cast<std::int64_t>(FEntries.size()))
        Skip = static_cast<std::size_t>(After - FEntries.front().Seq + 1);
    return {FEntries.begin() + static_cast<std::ptrdiff_t>(Skip), FEntries.end()};
}
