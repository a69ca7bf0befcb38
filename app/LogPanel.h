#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <stdexcept>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class ELogSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The communication log as the operator reads it: a read-only view that follows the end until
// the operator scrolls up or presses Pause, filters (the per-packet lines, a text), find, and
// Save. It keeps the last lines it was given, whatever the filter shows, and shows new lines in
// batches: laying out and painting the log once per line would cost far more than the stream it
// reports.
class TLogPanel : public QFrame {
    Q_OBJECT
public:
    explicit TLogPanel(QWidget* Parent = nullptr);

    // Main thread: one stamped line, shown with the next batch.
    void Append(const QString& StampedLine);
    // Shows the lines that wait for the next batch now (held while not following).
    void ShowPendingLog();
    // How many lines are kept; the oldest go first.
    void SetMaxLines(int Lines);
    // Empties the log, what is kept and what is shown.
    void Clear();
    bool IsFollowing() const;
    // Stops or resumes following the end; resuming shows what arrived meanwhile.
    void SetPaused(bool Paused);
    // Selects the next (or previous) match of the find box's text in what is shown, wrapping
    // around at the end; false when there is none.
    bool FindNext(bool Backward = false);
    // Writes every kept line, shown or filtered out, to Path; an existing file is replaced only
    // once the whole log is written. Throws ELogSaveError.
    void SaveLog(const QString& Path) const;

    // The controls; each one's objectName is its member name.
    QFrame* Panel2;
    QPushButton* Button3;
    QPushButton* ButtonLogPause;
    QPushButton* ButtonLogSave;
    QLabel* LabelLogState;
    QCheckBox* CheckBoxHideSent;
    QLineEdit* EditLogFilter;
    QPlainTextEdit* MemoCom;
    QLineEdit* EditLogFind;
    QPushButton* ButtonFindPrevious;
    QPushButton* ButtonFindNext;
    QLabel* LabelFindResult;

signals:
    // The log view was double-clicked.
    void MemoComDoubleClicked();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QWidget* CreateFilterRow();
    QWidget* CreateFindRow();
    bool Shows(const QString& StampedLine) const;
    // Shows every kept line that the filter lets through, as if they had just arrived.
    void ShowKeptLines();
    void ScrollToEnd();
    void ScrollBarMoved(int Value);
    void ShowFollowState();

    std::deque<QString> FKept; // the last FMaxLines lines, oldest first
    std::size_t FMaxLines = 100000;
    QStringList FPending; // lines the filter lets through, not shown yet
    QTimer FBatchTimer;
    bool FPausedByScrolling = false;
    bool FUpdating = false; // set while the panel itself changes the view, so it is no scrolling
};
