/*
 * Shows the communication log. Every appended line goes into FKept, capped at FMaxLines; lines
 * that pass the filter also wait in FPending until the single-shot batch timer shows them with a
 * single append. While not following, FPending keeps growing and its count is shown.
 * ScrollBarMoved pauses when the operator leaves the end and resumes on return if scrolling caused
 * the pause; FUpdating hides the view changes the panel makes itself. Filter changes rebuild the
 * view from FKept.
 */
#include "app/LogPanel.h"

#include "engine/DataStreaming.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QVBoxLayout>
#include <chrono>

namespace {

// Fixed height of the button strip.
constexpr int ToolStripHeight = 35;
// How long log lines wait to be shown together.
constexpr std::chrono::milliseconds BatchInterval{100};

template <typename T>
T* Named(T* Widget, const char* Name, const char* ToolTip) {
    Widget->setObjectName(QString::fromLatin1(Name));
    Widget->setToolTip(QString::fromUtf8(ToolTip));
    return Widget;
}

QPushButton* NewButton(const char* Name, const char* Caption, const char* ToolTip) {
    return Named(new QPushButton(QString::fromUtf8(Caption)), Name, ToolTip);
}

QLabel* NewLabel(const char* Name, const char* Caption, QWidget* Buddy) {
    // A label gets its buddy's tooltip, so hovering over either explains the field.
    auto* Label = Named(new QLabel(QString::fromLatin1(Caption)), Name, "");
    Label->setToolTip(Buddy->toolTip());
    Label->setBuddy(Buddy);
    return Label;
}

QHBoxLayout* RowLayout(QWidget* Row) {
    // Standard row margins; the button strip narrows them after creation.
    auto* Layout = new QHBoxLayout(Row);
    Layout->setContentsMargins(6, 2, 6, 2);
    return Layout;
}

} // namespace

TLogPanel::TLogPanel(QWidget* Parent) : QFrame(Parent) {
    setObjectName(QStringLiteral("Panel1"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(1, 1, 1, 1);
    Layout->setSpacing(0);

    Panel2 = Named(new QFrame, "Panel2", "");
    Panel2->setFrameStyle(QFrame::NoFrame);
    Panel2->setFixedHeight(ToolStripHeight);
    Button3 = NewButton("Button3", "Clear",
                        "Empties the log (a double-click into the log does the same)");
    ButtonLogPause = NewButton(
        "ButtonLogPause", "Pause",
        "Stops following the end of the log; new lines are counted and shown when you press it "
        "again. Scrolling up stops following too, scrolling back to the end resumes it.");
    ButtonLogPause->setCheckable(true);
    ButtonLogSave = NewButton("ButtonLogSave", "Save…",
                              "Writes every kept line of the log, also those the filter hides, "
                              "to a text file");
    LabelLogState = Named(new QLabel, "LabelLogState",
                          "Whether the log follows its end, and how many lines arrived while "
                          "it did not");
    auto* Strip = RowLayout(Panel2);
    Strip->setContentsMargins(6, 0, 6, 0);
    for (QPushButton* Button : {Button3, ButtonLogPause, ButtonLogSave})
        Strip->addWidget(Button);
    Strip->addStretch(1);
    Strip->addWidget(LabelLogState);

    MemoCom = Named(new QPlainTextEdit, "MemoCom",
                    "The log of all traffic. Scroll up or press Pause to read it while lines "
                    "arrive; a double-click empties it, as Clear does.");
    MemoCom->setReadOnly(true);
    MemoCom->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    MemoCom->setUndoRedoEnabled(false);
    MemoCom->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The view never holds more lines than are kept.
    MemoCom->setMaximumBlockCount(static_cast<int>(FMaxLines));
    // Double clicks arrive at the viewport, not at the edit itself.
    MemoCom->viewport()->installEventFilter(this);
    QScrollBar* Bar = MemoCom->verticalScrollBar();
    connect(Bar, &QScrollBar::valueChanged, this, &TLogPanel::ScrollBarMoved);
    // A page step on the bar moves the view with the bar's signals blocked; where it goes is the
    // slider's position.
    connect(Bar, &QScrollBar::actionTriggered, this,
            [this, Bar] { ScrollBarMoved(Bar->sliderPosition()); });
    // A smaller view has a larger range; the end stays in view while following.
    connect(Bar, &QScrollBar::rangeChanged, this, [this] {
        if (IsFollowing())
            ScrollToEnd();
    });

    Layout->addWidget(Panel2);
    Layout->addWidget(CreateFilterRow());
    Layout->addWidget(MemoCom, 1);
    Layout->addWidget(CreateFindRow());

    connect(ButtonLogPause, &QPushButton::toggled, this, [this](bool Paused) {
        if (!Paused) {
            // A resume, by the button or by scrolling back, clears the scrolling flag; held lines
            // are shown before jumping to the end.
            FPausedByScrolling = false;
            ShowPendingLog();
            ScrollToEnd();
        }
        ShowFollowState();
    });
    // Single-shot: the first line starts it, and lines that arrive within the next 100 ms are
    // shown together.
    FBatchTimer.setSingleShot(true);
    FBatchTimer.setInterval(BatchInterval);
    connect(&FBatchTimer, &QTimer::timeout, this, &TLogPanel::ShowPendingLog);
    ShowFollowState();
}

QWidget* TLogPanel::CreateFilterRow() {
    auto* Row = Named(new QWidget, "LogFilterRow", "");
    CheckBoxHideSent =
        Named(new QCheckBox(QStringLiteral("Hide \"Sent\" lines")), "CheckBoxHideSent",
              "Hides the line logged for each packet of automatic sending (\"Sent 5 samples "
              "(total: 100)\"); they are still kept and saved");
    EditLogFilter = Named(new QLineEdit, "EditLogFilter",
                          "Shows only the lines that contain this text (any letter case); "
                          "the others are still kept and saved");
    EditLogFilter->setPlaceholderText(QStringLiteral("text in the line"));
    EditLogFilter->setClearButtonEnabled(true);
    auto* Layout = RowLayout(Row);
    Layout->addWidget(CheckBoxHideSent);
    Layout->addWidget(NewLabel("LabelLogFilter", "Filter:", EditLogFilter));
    Layout->addWidget(EditLogFilter, 1);
    // Either filter control rebuilds the view from every kept line.
    connect(CheckBoxHideSent, &QCheckBox::toggled, this, &TLogPanel::ShowKeptLines);
    connect(EditLogFilter, &QLineEdit::textChanged, this, &TLogPanel::ShowKeptLines);
    return Row;
}

QWidget* TLogPanel::CreateFindRow() {
    auto* Row = Named(new QWidget, "LogFindRow", "");
    EditLogFind = Named(new QLineEdit, "EditLogFind",
                        "Text to find in the shown log (Ctrl+F); Enter or F3 finds the next, "
                        "Shift+F3 the previous");
    EditLogFind->setClearButtonEnabled(true);
    ButtonFindPrevious = NewButton("ButtonFindPrevious", "Previous",
                                   "Selects the previous line with the text (Shift+F3)");
    ButtonFindNext =
        NewButton("ButtonFindNext", "Next", "Selects the next line with the text (F3)");
    LabelFindResult = Named(new QLabel, "LabelFindResult", "Whether the text was found");
    auto* Layout = RowLayout(Row);
    Layout->addWidget(NewLabel("LabelLogFind", "Find:", EditLogFind));
    Layout->addWidget(EditLogFind, 1);
    Layout->addWidget(ButtonFindPrevious);
    Layout->addWidget(ButtonFindNext);
    Layout->addWidget(LabelFindResult);
    connect(EditLogFind, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(ButtonFindNext, &QPushButton::clicked, this, [this] { FindNext(); });
    connect(ButtonFindPrevious, &QPushButton::clicked, this, [this] { FindNext(true); });
    return Row;
}

void TLogPanel::Append(const QString& StampedLine) {
    // Kept whatever the filter, so later filter changes and Save still have it.
    FKept.push_back(StampedLine);
    if (FKept.size() > FMaxLines)
        FKept.pop_front();
    if (!Shows(StampedLine))
        return;
    FPending.append(StampedLine);
    // Capped too, so a long pause holds at most FMaxLines waiting lines.
    if (static_cast<std::size_t>(FPending.size()) > FMaxLines)
        FPending.removeFirst();
    // Not restarted while running, so a steady stream is still shown every interval instead of
    // being put off forever.
    if (!FBatchTimer.isActive())
        FBatchTimer.start();
}

void TLogPanel::ShowPendingLog() {
    // While paused the lines stay pending, and ShowFollowState shows their count.
    if (!FPending.isEmpty() && IsFollowing()) {
        // The scrolling caused by appending must not count as the operator scrolling away.
        const QScopedValueRollback Updating(FUpdating, true);
        // One append of the joined lines costs a single layout pass.
        MemoCom->appendPlainText(FPending.join(QLatin1Char('\n')));
        FPending.clear();
        ScrollToEnd();
    }
    ShowFollowState();
}

void TLogPanel::SetMaxLines(int Lines) {
    FMaxLines = static_cast<std::size_t>(Lines);
    while (FKept.size() > FMaxLines)
        FKept.pop_front();
    // The view drops its oldest blocks under the same limit.
    MemoCom->setMaximumBlockCount(Lines);
}

void TLogPanel::Clear() {
    // Clearing the view moves the scroll bar, which must not count as scrolling.
    const QScopedValueRollback Updating(FUpdating, true);
    FKept.clear();
    FPending.clear();
    MemoCom->clear();
    ShowFollowState();
}

bool TLogPanel::IsFollowing() const {
    return !ButtonLogPause->isChecked();
}

void TLogPanel::SetPaused(bool Paused) {
    ButtonLogPause->setChecked(Paused);
}

// The line's text follows the time stamp and its blank.
bool TLogPanel::Shows(const QString& StampedLine) const {
    // Example: "12:00:00.000 Sent 5 samples" is tested as "Sent 5 samples"; a line without a blank
    // is tested whole, since indexOf gives -1.
    if (CheckBoxHideSent->isChecked() &&
        TDataStreaming::IsPacketLogLine(QStringView(StampedLine).mid(StampedLine.indexOf(' ') + 1)))
        return false;
    const QString Filter = EditLogFilter->text();
    return Filter.isEmpty() || StampedLine.contains(Filter, Qt::CaseInsensitive);
}

void TLogPanel::ShowKeptLines() {
    QStringList Lines;
    for (const QString& Line : FKept)
        if (Shows(Line))
            Lines.append(Line);
    const QScopedValueRollback Updating(FUpdating, true);
    // The rebuilt text already holds the pending lines, so they are dropped from FPending and
    // shown even while paused.
    FPending.clear();
    MemoCom->setPlainText(Lines.join(QLatin1Char('\n')));
    ScrollToEnd();
    ShowFollowState();
}

void TLogPanel::ScrollToEnd() {
    const QScopedValueRollback Updating(FUpdating, true);
    QScrollBar* Bar = MemoCom->verticalScrollBar();
    // Guarded by FUpdating, so the jump does not change the follow state.
    Bar->setValue(Bar->maximum());
}

// The operator moved the view: away from the end it stops following, back at the end it
// follows again, unless Pause was pressed.
void TLogPanel::ScrollBarMoved(int Value) {
    if (FUpdating)
        return;
    // At or past the maximum counts as the end.
    const bool AtEnd = Value >= MemoCom->verticalScrollBar()->maximum();
    if (!AtEnd && IsFollowing()) {
        FPausedByScrolling = true;
        SetPaused(true);
    } else if (AtEnd && FPausedByScrolling) {
        SetPaused(false);
    }
}

void TLogPanel::ShowFollowState() {
    if (IsFollowing())
        LabelLogState->setText(QStringLiteral("Following"));
    else if (FPending.isEmpty())
        LabelLogState->setText(QStringLiteral("Paused"));
    else
        LabelLogState->setText(
            QStringLiteral("Paused: %1 new line%2")
                .arg(FPending.size())
                .arg(FPending.size() == 1 ? QLatin1String() : QLatin1String("s")));
}

bool TLogPanel::FindNext(bool Backward) {
    const QString Text = EditLogFind->text();
    if (Text.isEmpty()) {
        LabelFindResult->clear();
        return false;
    }
    const QTextDocument::FindFlags Flags =
        Backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    bool Found = MemoCom->find(Text, Flags);
    // The search starts at the cursor; on a miss it runs once more from the start, or from the end
    // when going backward.
    if (!Found) { // once more from the other end
        const QTextCursor Where = MemoCom->textCursor();
        QTextCursor Cursor = Where;
        Cursor.movePosition(Backward ? QTextCursor::End : QTextCursor::Start);
        MemoCom->setTextCursor(Cursor);
        Found = MemoCom->find(Text, Flags);
        if (!Found)
            MemoCom->setTextCursor(Where);
    }
    LabelFindResult->setText(Found ? QString() : QStringLiteral("not found"));
    return Found;
}

void TLogPanel::SaveLog(const QString& Path) const {
    QByteArray Bytes;
    // The whole log is built in memory before the file is opened.
    for (const QString& Line : FKept)
        Bytes += Line.toUtf8() + '\n';
    QSaveFile File(Path);
    // A short write counts as failure; without commit, QSaveFile leaves any existing file
    // untouched.
    if (!File.open(QIODevice::WriteOnly) || File.write(Bytes) != Bytes.size() || !File.commit())
        throw ELogSaveError(Path.toStdString() + ": " + File.errorString().toStdString());
}

bool TLogPanel::eventFilter(QObject* Watched, QEvent* Event) {
    // Consumed, so the view does not select a word; the signal is all that happens.
    if (Watched == MemoCom->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
        emit MemoComDoubleClicked();
        return true;
    }
    return QFrame::eventFilter(Watched, Event);
}
