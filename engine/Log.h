#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// The communication log. Lines reach it from any thread; it stamps each line with the local time
// at the moment the main thread appends it ("hh:nn:ss.zzz " then the text; the user's time
// separator stands between hours, minutes and seconds) and hands the result to the views through
// LineAppended, always on the main thread (the thread the log lives in).
class TLog : public QObject {
    Q_OBJECT
public:
    explicit TLog(QObject* Parent = nullptr);

    // Posts a line without waiting: appended at once on the main thread, otherwise queued to it.
    // Lines appear in the order in which they were posted, whichever threads posted them.
    void MemoComLinesNotify(const QString& Line);
    // Appends a line through the main thread and returns after it was appended. Meant for the main
    // thread, where it appends at once; a worker thread must use MemoComLinesNotify.
    void MemoComLinesAdd(const QString& NewLine);

    static QString TimeStamp();

signals:
    void LineAppended(const QString& StampedLine);

private:
    void Flush();
    void AddTimestampedLine(const QString& Line);
    bool OnMainThread() const;

    QMutex FLock;         // guards FPending
    QStringList FPending; // lines posted by other threads, not yet appended
};
