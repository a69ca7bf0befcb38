/*
 * Tests the window's log view, driven through the log model and the panel's controls. It covers
 * read-only text, pausing and following while scrolling, filters that hide lines without dropping
 * them, find with wrap-around, saving the kept lines under the line limit, a save that fails, and
 * clearing. Post feeds the model and flushes the lines to the view, and Saved reads a written file
 * back without time stamps, so the shown text (LogTexts) and the kept text can be compared.
 */
#include "WindowFixture.h"
#include "app/LogPanel.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

class LogViewTest : public TWindowTest {
protected:
    void SetUp() override { Window.show(); }

    TLogPanel& Log() { return *Window.Panel1; }
    QScrollBar* Bar() { return Window.MemoCom->verticalScrollBar(); }
    // True when the view is scrolled to the bottom, the position the log keeps while following.
    bool AtEnd() { return Bar()->value() == Bar()->maximum(); }

    // Posts Count numbered lines and shows them.
    void Post(int Count, const QString& Text = QStringLiteral("line %1")) {
        for (int I = 0; I < Count; ++I)
            Emulator.Log().Post(Text.arg(I));
        // Posted lines reach the view only through ShowPendingLog, so the checks right after Post
        // already see them.
        Window.ShowPendingLog();
    }

    // The saved log's texts, without their time stamps.
    QStringList Saved(const QString& Path) {
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::ReadOnly));
        QStringList Texts;
        // Drops everything up to and including the first space, which is the time stamp, and skips
        // empty lines so that a trailing newline adds no entry.
        for (const QByteArray& Line : File.readAll().split('\n'))
            if (!Line.isEmpty())
                Texts.append(QString::fromUtf8(Line.mid(Line.indexOf(' ') + 1)));
        return Texts;
    }

    QTemporaryDir Dir;
};

TEST_F(LogViewTest, IsReadOnly) {
    Post(1, QStringLiteral("as logged"));
    Window.MemoCom->setFocus();
    QTest::keyClicks(Window.MemoCom, QStringLiteral("typed"));
    QTest::keyClick(Window.MemoCom, Qt::Key_Backspace);
    EXPECT_EQ(LogTexts(), QStringList({"as logged"}));
    EXPECT_TRUE(Window.MemoCom->isReadOnly());
}

TEST_F(LogViewTest, PauseHoldsNewLinesCountsThemAndResumeShowsThem) {
    Post(300);
    ASSERT_GT(Bar()->maximum(), 0);
    EXPECT_TRUE(AtEnd());

    Log().ButtonLogPause->click();
    // Top records the scroll position before the held lines arrive, to show that a pause freezes
    // the view.
    const int Top = Bar()->value();
    Post(5, QStringLiteral("held %1"));
    EXPECT_EQ(LogTexts().size(), 300);
    EXPECT_EQ(Bar()->value(), Top) << "the view stays where it was";
    EXPECT_EQ(Log().LabelLogState->text(), QStringLiteral("Paused: 5 new lines"));
    // Reaching the end of what is shown does not end a pause that was pressed.
    Bar()->setValue(0);
    Bar()->setValue(Bar()->maximum());
    EXPECT_FALSE(Log().IsFollowing());

    // Resuming appends the five held lines in order, so the last one is "held 4", and scrolls to
    // the end.
    Log().ButtonLogPause->click();
    EXPECT_EQ(LogTexts().size(), 305);
    EXPECT_EQ(LogTexts().last(), QStringLiteral("held 4"));
    EXPECT_TRUE(AtEnd());
    EXPECT_EQ(Log().LabelLogState->text(), QStringLiteral("Following"));
}

TEST_F(LogViewTest, ScrollingUpStopsFollowingAndScrollingToTheEndResumes) {
    Post(300);
    // Scrolling up by a page pauses by itself and checks the pause button, unlike reaching the end
    // after a pause that was pressed.
    Bar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_FALSE(Log().IsFollowing());
    EXPECT_TRUE(Log().ButtonLogPause->isChecked()) << "the pause shows";
    const int Where = Bar()->value();
    Post(1, QStringLiteral("while reading %1"));
    EXPECT_EQ(Bar()->value(), Where);
    EXPECT_EQ(Log().LabelLogState->text(), QStringLiteral("Paused: 1 new line"));

    // Scrolling to the bottom resumes following and shows the line that arrived while reading.
    Bar()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_TRUE(Log().IsFollowing());
    EXPECT_EQ(LogTexts().last(), QStringLiteral("while reading 0"));
    EXPECT_TRUE(AtEnd());
}

TEST_F(LogViewTest, FiltersHideLinesThatStayKeptAndSaved) {
    const QStringList Lines = {"A client connected", "Sent 5 samples (total: 5)",
                               ">getChannels<",      "Sent 7 samples (total: 12)",
                               "Sent by hand",       "<+OK streaming data to 127.0.0.1:5000>"};
    struct TCase {
        bool HideSent;
        QString Filter;
        QStringList Shown;
    };
    // Hiding sent lines hides the "Sent N samples" lines but keeps "Sent by hand". The filter
    // ignores case, so both SENT and sent match.
    const TCase Cases[] = {
        {false, "", Lines},
        {true,
         "",
         {"A client connected", ">getChannels<", "Sent by hand",
          "<+OK streaming data to 127.0.0.1:5000>"}},
        {false,
         "SENT",
         {"Sent 5 samples (total: 5)", "Sent 7 samples (total: 12)", "Sent by hand"}},
        {true, "sent", {"Sent by hand"}},
        {true, "127.0.0.1", {"<+OK streaming data to 127.0.0.1:5000>"}},
        {false, "no such text", {}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(QStringLiteral("%1 '%2'").arg(Case.HideSent).arg(Case.Filter).toStdString());
        // Button3 empties the log, so each case starts from nothing.
        Window.Button3->click();
        Log().CheckBoxHideSent->setChecked(Case.HideSent);
        Log().EditLogFilter->setText(Case.Filter);
        // The first half is shown again by a change of the filter, the rest as it arrives: both
        // are filtered alike.
        for (const QString& Line : Lines.mid(0, 3))
            Emulator.Log().Post(Line);
        // Toggling twice leaves the setting as the case set it but filters the lines already
        // posted again.
        Log().CheckBoxHideSent->toggle();
        Log().CheckBoxHideSent->toggle();
        for (const QString& Line : Lines.mid(3))
            Emulator.Log().Post(Line);
        EXPECT_EQ(LogTexts(), Case.Shown);

        const QString Path = Dir.filePath(QStringLiteral("filtered.log"));
        Window.SaveLogTo(Path);
        EXPECT_EQ(Saved(Path), Lines) << "every kept line, whatever the filter";
    }
    Log().CheckBoxHideSent->setChecked(false);
    Log().EditLogFilter->clear();
    EXPECT_EQ(LogTexts(), Lines);
}

TEST_F(LogViewTest, FindSelectsMatchesForwardAndBackwardAndWrapsAround) {
    for (const char* Line : {"first needle", "hay", "second NEEDLE", "hay"})
        Emulator.Log().Post(QString::fromLatin1(Line));
    Window.ShowPendingLog();
    const auto SelectedLine = [this] { return Window.MemoCom->textCursor().block().text(); };

    Window.activateWindow();
    // The Find shortcut goes to the active window, so the test waits for the window to be
    // activated first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    QTest::keySequence(&Window, QKeySequence::Find);
    EXPECT_TRUE(Log().EditLogFind->hasFocus());
    QTest::keyClicks(Log().EditLogFind, QStringLiteral("needle"));
    // Return finds the first match from the top. The search ignores case, since "NEEDLE" matches
    // "needle".
    QTest::keyClick(Log().EditLogFind, Qt::Key_Return);
    EXPECT_TRUE(SelectedLine().endsWith(QLatin1String("first needle")));
    Log().ButtonFindNext->click();
    EXPECT_TRUE(SelectedLine().endsWith(QLatin1String("second NEEDLE")));
    Log().ButtonFindNext->click();
    EXPECT_TRUE(SelectedLine().endsWith(QLatin1String("first needle"))) << "wrapped around";
    Log().ButtonFindPrevious->click();
    EXPECT_TRUE(SelectedLine().endsWith(QLatin1String("second NEEDLE"))) << "wrapped back";
    EXPECT_TRUE(Log().LabelFindResult->text().isEmpty());

    Log().EditLogFind->setText(QStringLiteral("straw"));
    // FindNext returns false when nothing matches and leaves the previous selection in place.
    EXPECT_FALSE(Log().FindNext());
    EXPECT_EQ(Log().LabelFindResult->text(), QStringLiteral("not found"));
    EXPECT_TRUE(SelectedLine().endsWith(QLatin1String("second NEEDLE"))) << "selection kept";
}

TEST_F(LogViewTest, SaveWritesTheKeptLinesUpToTheLineLimit) {
    Emulator.Settings().SetFromText(QStringLiteral("log-max-lines"), QStringLiteral("50"));
    QTest::qWait(20); // the setting reaches the window through the model's queued signal
    // With a limit of 50, the 120 posted lines and 3 held lines are cut to the last 50: "kept 73"
    // to "kept 119", then "held 0" to "held 2".
    Post(120, QStringLiteral("kept %1"));
    Log().ButtonLogPause->click();
    Post(3, QStringLiteral("held %1"));

    const QString Path = Dir.filePath(QStringLiteral("daqemu.log"));
    QFile Old(Path);
    ASSERT_TRUE(Old.open(QIODevice::WriteOnly));
    // A file already at the path must be replaced, leaving just the 50 saved lines.
    Old.write("an older, longer file that the log replaces\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
    Old.close();
    Window.SaveLogTo(Path);
    const QStringList Texts = Saved(Path);
    ASSERT_EQ(Texts.size(), 50);
    EXPECT_EQ(Texts.first(), QStringLiteral("kept 73"));
    EXPECT_EQ(Texts.last(), QStringLiteral("held 2")) << "held lines are kept lines";
    // The view also holds no more lines than the limit.
    EXPECT_LE(Window.MemoCom->blockCount(), 50);
}

TEST_F(LogViewTest, SaveThatCannotWriteShowsTheErrorBoxAndLogsIt) {
    Post(2);
    // The directory does not exist, so the save fails.
    const QString Path = Dir.filePath(QStringLiteral("missing/dir/daqemu.log"));
    Window.SaveLogTo(Path);
    ASSERT_EQ(Catcher.Dialogs().size(), 1u);
    const QString Text = Catcher.Dialogs()[0].Text;
    EXPECT_EQ(Catcher.Dialogs()[0].Title, QStringLiteral("Error"));
    // The box text is the message, then the error's class name and a text that starts with the
    // path.
    EXPECT_TRUE(Text.startsWith(QStringLiteral("failed to save the log\nELogSaveError: ") + Path))
        << Text.toStdString();
    // The logged line leaves out the class name: everything after the first ": " of the box text
    // follows "failed to save the log: ".
    EXPECT_EQ(LogTexts().last(), QStringLiteral("failed to save the log: ") +
                                     Text.mid(Text.indexOf(QStringLiteral(": ")) + 2));
    EXPECT_FALSE(QFile::exists(Path));
    Catcher.Clear();
}

TEST_F(LogViewTest, ClearAndDoubleClickEmptyWhatIsShownHeldAndKept) {
    for (const bool DoubleClick : {false, true}) {
        SCOPED_TRACE(DoubleClick ? "double-click" : "Clear");
        // Unpausing first undoes the pause left over from the previous iteration.
        Log().SetPaused(false);
        Post(10);
        Log().SetPaused(true);
        Post(2);
        if (DoubleClick)
            QTest::mouseDClick(Window.MemoCom->viewport(), Qt::LeftButton);
        else
            Window.Button3->click();
        // Unpausing after the clear shows that the two held lines were cleared as well, not only
        // the ten that were shown.
        Log().SetPaused(false);
        EXPECT_TRUE(LogTexts().isEmpty());
        const QString Path = Dir.filePath(QStringLiteral("cleared.log"));
        Window.SaveLogTo(Path);
        EXPECT_TRUE(Saved(Path).isEmpty());
    }
}

} // namespace
