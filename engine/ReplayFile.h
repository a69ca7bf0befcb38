#pragma once

#include "protocol/RecordedStream.h"

#include <QString>
#include <memory>

// A recording read for replay: the file as the setting names it, and its first data stream.
struct TReplay {
    QString File;
    TRecordedStream Stream;

    // Seconds from the first unit's arrival to the last's.
    long double Duration() const;
};

// Recordings larger than this are refused rather than read into memory.
inline constexpr qint64 MaxReplayFileBytes = qint64{1} << 30;

// Reads and checks the recording File (relative to the working folder): a regular file of at
// most MaxReplayFileBytes, a valid recording, with bytes on its first data connection. Throws
// ESettingError with one line that names the setting, the file and the reason.
std::shared_ptr<const TReplay> ReadReplayFile(const QString& Setting, const QString& File);
