/*
 * Loads a recording for replay after checking the file's kind and size, and hands out its first
 * data stream shared and read-only.
 */
#include "engine/ReplayFile.h"

#include "engine/Settings.h"

#include <QFile>
#include <QFileInfo>

long double TReplay::Duration() const {
    const auto& Units = Stream.Units;
    // Assumes at least one unit. Units at 1 s and 3.5 s, in nanoseconds, give 2.5.
    return static_cast<long double>(Units.back().Nanoseconds - Units.front().Nanoseconds) / 1e9L;
}

std::shared_ptr<const TReplay> ReadReplayFile(const QString& Setting, const QString& File) {
    // Every refusal throws, as "SETTING 'FILE': REASON".
    const auto Refuse = [&](const QString& Why) {
        throw ESettingError(
            QStringLiteral("%1 '%2': %3").arg(Setting, File, Why).toUtf8().toStdString());
    };
    const QString TooLarge =
        QStringLiteral("larger than %1 bytes, the most a replay reads").arg(MaxReplayFileBytes);
    const QFileInfo Info(File);
    if (!Info.exists())
        Refuse(QStringLiteral("no such file"));
    // A pipe or a device could block or never end.
    if (!Info.isFile())
        Refuse(QStringLiteral("not a regular file"));
    // The size is checked before reading so that an oversized file is not loaded; the read below
    // checks again.
    if (Info.size() > MaxReplayFileBytes)
        Refuse(TooLarge);
    QFile In(File);
    if (!In.open(QIODevice::ReadOnly))
        Refuse(QStringLiteral("cannot read: ") + In.errorString());
    // At most one byte beyond the limit, in case the file grew since it was looked at.
    const QByteArray Bytes = In.read(MaxReplayFileBytes + 1);
    if (Bytes.size() > MaxReplayFileBytes)
        Refuse(TooLarge);
    if (In.error() != QFileDevice::NoError)
        Refuse(QStringLiteral("cannot read: ") + In.errorString());
    auto Replay = std::make_shared<TReplay>();
    Replay->File = File;
    // A recording error becomes an ESettingError with the same text, after the setting and file
    // names.
    try {
        Replay->Stream = FirstDataStream(
            ReadRecording(std::span(reinterpret_cast<const std::uint8_t*>(Bytes.constData()),
                                    static_cast<std::size_t>(Bytes.size()))));
    } catch (const ERecordingError& E) {
        Refuse(QString::fromUtf8(E.what()));
    }
    return Replay;
}
