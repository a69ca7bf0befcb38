/*
 * Tests the main window end to end: each test drives the real window over a real emulator through
 * its controls, a TCP command client or worker threads, then checks the controls, the settings,
 * the log memo and the emulator's state. Each test gets a fresh window, emulator and dialog
 * catcher from TWindowTest. A test that expects an error box reads it from the catcher and then
 * clears it, because the fixture's TearDown fails on any box still recorded. Effects that arrive
 * through queued events are awaited with WaitFor or a short qWait before they are checked.
 */
#include "app/MainWindow.h"

#include "WindowFixture.h"
#include "app/LogPanel.h"
#include "app/StatusBar.h"
#include "common/CmdLineHelper.h"
#include "engine/Emulator.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Gets the text a control shows by trying widget types in turn; QAbstractButton covers push
// buttons, check boxes and radio buttons alike, and a widget of none of these types yields an
// empty string.
QString CaptionOf(const QWidget* Control) {
    if (auto* Edit = qobject_cast<const QLineEdit*>(Control))
        return Edit->text();
    if (auto* Button = qobject_cast<const QAbstractButton*>(Control))
        return Button->text();
    if (auto* Label = qobject_cast<const QLabel*>(Control))
        return Label->text();
    if (auto* Memo = qobject_cast<const QPlainTextEdit*>(Control))
        return Memo->toPlainText();
    if (auto* Group = qobject_cast<const QGroupBox*>(Control))
        return Group->title();
    return QString();
}

// The command line as the process would see it: the program name, then Arguments.
void SetCommandLine(const std::vector<const char*>& Arguments) {
    // The program name goes first, so the Arguments start at index 1 as in a real argv.
    std::vector<const char*> Argv{"daqemu"};
    Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
    // Argv carries no trailing null pointer, and the count given is its exact size.
    SetCmdLineFromArgv(static_cast<int>(Argv.size()), Argv.data());
}

// The empty subclass gives this file's tests their own suite name while reusing TWindowTest's
// window, emulator and catcher.
class MainWindowTest : public TWindowTest {};

// One row of the start-state table. Caption is compared with CaptionOf's result, and Checked is
// set only for button controls; an empty optional skips that check.
struct TControlCase {
    const char* Name;
    QString Caption;
    bool Enabled;
    std::optional<bool> Checked;
};

TEST_F(MainWindowTest, EveryControlStartsWithItsCaptionValueAndState) {
    const TControlCase Cases[] = {
        {"Label1", "Port:", true, {}},
        {"EditCmdPort", "8112", true, {}},
        {"ButtonStartServer", "Start", true, {}},
        {"ButtonStop", "Stop", false, {}},
        {"Label3", "Version:", true, {}},
        {"EditVersion", "1.0", true, {}},
        {"Label4", "Sample Rates:", true, {}},
        {"MemoSampleRates", "0.1\n1\n10\n100\n1000\n10000", true, {}},
        {"Label5", "Sample Rate:", true, {}},
        {"EditSampleRate", "1", true, {}},
        {"CheckBoxSendWrongWelcome", "Send Invalid Welcome Msg", true, false},
        {"EditInvalidWelcome", QStringLiteral("invalid welcome! \u00b0C"), false, {}},
        {"CheckBoxSendResponses", "Send Responses", true, true},
        {"LabelResponseWaitTime", "Response Wait Time [ms]", true, {}},
        {"EditResponseWaitTime", "0", true, {}},
        {"chkNegativeSamplesSoFar", "Negative Samples So Far", true, false},
        {"CheckBoxAutoSendData", "Auto Send Data", true, true},
        {"rgTimerIntervalMs", "Send Data [ms]", true, {}},
        {"GroupBoxSendData", "Send Data", true, {}},
        {"ButtonGarbage", "ButtonGarbage", false, {}},
        {"ButtonSendHeader", "Send Header", false, {}},
        {"ButtonSendData", "Send Data", false, {}},
        {"RadioButtonConfig1", "Config1: UniqueId; Unit; Data Type", true, true},
        {"MemoChannelList1",
         QStringLiteral("CH010;Temperature Ch;\u00b0C;32fs\nCH020;Sample Number;#;32is"),
         true,
         {}},
        {"RadioButtonConfig2", "Config2: UniqueId; Unit; Data Type", true, false},
        {"MemoChannelList2",
         "CH077;Voltage;V;32fs\nCH020;Sample Number F;#;32fs\nCH007;Current;mA;32is",
         true,
         {}},
        {"Panel1", "", true, {}},
        {"Panel2", "", true, {}},
        {"Button3", "Clear", true, {}},
        {"MemoCom", "", true, {}},
        {"ButtonLogPause", "Pause", true, false},
        {"ButtonLogSave", QStringLiteral("Save\u2026"), true, {}},
        {"LabelLogState", "Following", true, {}},
        {"CheckBoxHideSent", "Hide \"Sent\" lines", true, false},
        {"EditLogFilter", "", true, {}},
        {"EditLogFind", "", true, {}},
        {"ButtonFindPrevious", "Previous", true, {}},
        {"ButtonFindNext", "Next", true, {}},
    };
    // SCOPED_TRACE names the failing control. ASSERT_NE ends the test on a missing object name
    // before the pointer is used.
    for (const TControlCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const auto* Control = Window.findChild<QWidget*>(QString::fromLatin1(Case.Name));
        ASSERT_NE(Control, nullptr);
        EXPECT_EQ(CaptionOf(Control), Case.Caption);
        EXPECT_EQ(Control->isEnabled(), Case.Enabled);
        if (Case.Checked) {
            // Only rows with Checked reach this cast, so those rows must name button controls.
            EXPECT_EQ(qobject_cast<const QAbstractButton*>(Control)->isChecked(), *Case.Checked);
        }
    }

    // Collects the send-interval choices and the checked one. The list comparison depends on
    // findChildren returning the buttons in the expected order.
    QStringList Items;
    QString Selected;
    for (const QRadioButton* Item : Window.rgTimerIntervalMs->findChildren<QRadioButton*>()) {
        Items.append(Item->text());
        if (Item->isChecked())
            Selected = Item->text();
    }
    EXPECT_EQ(Items, QStringList({"5", "10", "100", "500", "1000"}));
    EXPECT_EQ(Selected, QStringLiteral("100"));
    // The tooltip must match this whole sentence exactly.
    EXPECT_EQ(Window.chkNegativeSamplesSoFar->toolTip(),
              QStringLiteral("When we send a negative number for TotalSamplesSoFar, then the "
                             "client plugin should not use soft-sync time, but the time when the "
                             "data arrives"));
    EXPECT_EQ(Window.windowTitle(),
              QStringLiteral("FormTcpIpServerEmulator \u2014 daqemu, stopped"));
    // The window font is 8 points, and all three memos resolve to a fixed-pitch font, which
    // QFontInfo reports for the font actually used.
    EXPECT_EQ(Window.font().pointSize(), 8);
    for (const QPlainTextEdit* Memo :
         {Window.MemoChannelList1, Window.MemoChannelList2, Window.MemoCom})
        EXPECT_TRUE(QFontInfo(Memo->font()).fixedPitch()) << Memo->objectName().toStdString();
    // The alignment is a flag set, so the & tests only the right-align bit.
    EXPECT_TRUE(Window.MemoSampleRates->document()->defaultTextOption().alignment() &
                Qt::AlignRight);
    EXPECT_EQ(Window.MemoCom->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The non-visual components are the engine's: server, data connection and send timer.
    EXPECT_EQ(Emulator.ServerPort(), 0);
    // At start no data connection is open, the send timer is inactive and its interval is 100,
    // which matches the "100" choice checked above.
    EXPECT_FALSE(Emulator.Streaming().IsDataConnectionOpen());
    EXPECT_FALSE(Emulator.Settings().State(esSendTimerActive));
    EXPECT_EQ(Emulator.Streaming().SendTimerInterval(), 100);
}

// Port 0 lets the system pick a free port. The stored siPort text stays "0", so the settings keep
// what was entered, not the port that was bound.
TEST_F(MainWindowTest, StartListensAndStopEndsIt) {
    const quint16 Port = StartOnFreePort();
    EXPECT_FALSE(Window.ButtonStartServer->isEnabled());
    EXPECT_TRUE(Window.ButtonStop->isEnabled());
    EXPECT_EQ(Emulator.Settings().Text(siPort), QStringLiteral("0"));
    {
        // The client lives only in this block, so its socket is gone before Stop is pressed.
        const auto Client = ConnectClient();
        EXPECT_EQ(Command(*Client, QStringLiteral("getProtocolVersion")), "+OK 1.0");
    }

    Window.ButtonStop->click();
    // The buttons change through the emulator's state report, which may arrive queued, so the test
    // waits for it.
    ASSERT_TRUE(WaitFor([this] { return Window.ButtonStartServer->isEnabled(); }));
    EXPECT_FALSE(Window.ButtonStop->isEnabled());
    EXPECT_EQ(Emulator.ServerPort(), 0);
    // A connect to the former port must fail within 2 s; a refusal and a timeout both make
    // waitForConnected return false.
    QTcpSocket Refused;
    Refused.connectToHost(QHostAddress::LocalHost, Port);
    EXPECT_FALSE(Refused.waitForConnected(2000));
    // The log keeps the start line, and its last line is the stop line.
    EXPECT_TRUE(LogTexts().contains("server connected successfully"));
    EXPECT_EQ(LogTexts().last(), "server disconnected successfully");
}

TEST_F(MainWindowTest, FailedStartShowsTheErrorBoxThenLogsAndKeepsStartEnabled) {
    // Occupant holds a port, so the last case passes conversion and fails when the server tries to
    // listen.
    QTcpServer Occupant;
    ASSERT_TRUE(Occupant.listen(QHostAddress::Any, 0));
    struct TCase {
        QString PortText;
        QString Error; // the class name, ": " and the message; for a busy port only its start
    };
    const TCase Cases[] = {
        {"abc", "EConvertError: 'abc' is not a valid integer value"},
        {"", "EConvertError: '' is not a valid integer value"},
        {"70000", "EConvertError: port 70000 is out of range: a port is 0 to 65535"},
        {QString::number(Occupant.serverPort()), "ENetworkError: "},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.PortText.toStdString());
        Window.EditCmdPort->setText(Case.PortText);
        Window.ButtonStartServer->click();
        ASSERT_EQ(Catcher.Dialogs().size(), 1u);
        const TDialogCatcher::TDialog& Box = Catcher.Dialogs()[0];
        EXPECT_EQ(Box.Title, QStringLiteral("Error"));
        EXPECT_EQ(Box.Icon, QMessageBox::Critical);
        // Box text is "failed to activate server", a newline, the error class name, ": " and the
        // message; a busy port checks only the class name.
        EXPECT_TRUE(Box.Text.startsWith(QStringLiteral("failed to activate server\n") + Case.Error))
            << Box.Text.toStdString();
        // The message starts after the first ": ". The box's first line has none, so for "abc"
        // this gives "'abc' is not a valid integer value", and the log line carries that without
        // the class name.
        const QString Message = Box.Text.mid(Box.Text.indexOf(QStringLiteral(": ")) + 2);
        EXPECT_EQ(LogTexts().last(), QStringLiteral("failed to activate server: ") + Message);
        QTest::qWait(20); // a queued state change would arrive now
        EXPECT_TRUE(Window.ButtonStartServer->isEnabled());
        EXPECT_FALSE(Window.ButtonStop->isEnabled());
        EXPECT_EQ(Emulator.ServerPort(), 0);
        // Clearing makes the next case's size check count only its own box and leaves none for
        // TearDown.
        Catcher.Clear();
    }
}

// The cases show that the argument must equal "autostart" as a whole word in any letter case, at
// any position. A repeat still starts the server once, while a prefix, suffix, "=1" or an embedded
// space does not match.
TEST_F(MainWindowTest, AutostartArgumentStartsTheServerOnce) {
    struct TCase {
        std::vector<const char*> Arguments;
        bool Starts;
    };
    const TCase Cases[] = {
        {{"autostart"}, true},
        {{"--port", "0", "AutoStart"}, true},
        {{"AUTOSTART", "autostart"}, true},
        {{}, false},
        {{"/AUTOSTART"}, false},
        {{"AUTOSTART=1"}, false},
        {{"AUTOSTARTX"}, false},
        {{"AUTO START"}, false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::PrintToString(Case.Arguments));
        // A fresh emulator and window for each case, destroyed at the end of the iteration, so a
        // server started in one case cannot affect the next.
        TEmulator Fresh;
        TFormTcpIpServerEmulator FreshWindow(Fresh);
        FreshWindow.EditCmdPort->setText(QStringLiteral("0"));
        SetCommandLine(Case.Arguments);
        // The scan reads the process command line that SetCommandLine has just set.
        FreshWindow.ScanCmdLineForAutostart();
        // A nonzero ServerPort means the server is listening.
        EXPECT_EQ(Fresh.ServerPort() != 0, Case.Starts);
        QTest::qWait(20);
        EXPECT_EQ(FreshWindow.ButtonStartServer->isEnabled(), !Case.Starts);
        // Pending log lines are flushed first. Exactly one "server connected" line shows that the
        // duplicate argument did not start the server a second time.
        FreshWindow.ShowPendingLog();
        EXPECT_EQ(FreshWindow.MemoCom->toPlainText().count(QStringLiteral("server connected")),
                  Case.Starts ? 1 : 0);
    }
}

// The scan runs before show(), so the box must be recorded while no main window is visible, and it
// must be the only log line.
TEST_F(MainWindowTest, FailedAutostartShowsTheBoxBeforeTheWindow) {
    Window.EditCmdPort->setText(QStringLiteral("abc"));
    SetCommandLine({"AUTOSTART"});
    Window.ScanCmdLineForAutostart();
    Window.show();
    ASSERT_EQ(Catcher.Dialogs().size(), 1u);
    EXPECT_FALSE(Catcher.Dialogs()[0].MainWindowVisible);
    EXPECT_EQ(Catcher.Dialogs()[0].Text,
              "failed to activate server\nEConvertError: 'abc' is not a valid integer value");
    EXPECT_TRUE(Window.ButtonStartServer->isEnabled());
    EXPECT_EQ(LogTexts(),
              QStringList({"failed to activate server: 'abc' is not a valid integer value"}));
    Catcher.Clear();
}

// The window is shown so that the memo's scroll bar gets a real range to check.
TEST_F(MainWindowTest, LogAppendsStampedLinesAtTheEndAndClearAndDoubleClickEmptyIt) {
    Window.show();
    TLog& Log = Emulator.Log();
    for (int I = 0; I < 200; ++I)
        Log.Post(QStringLiteral("line %1").arg(I));
    // The operator's cursor at the top does not change where lines go once the log follows again.
    QTextCursor Cursor = Window.MemoCom->textCursor();
    // The cursor goes to the top of 200 lines, far from where new lines are appended.
    Cursor.movePosition(QTextCursor::Start);
    Window.MemoCom->setTextCursor(Cursor);
    Window.Panel1->SetPaused(false);
    Log.Post(QStringLiteral("newest"));
    Window.ShowPendingLog();
    // Each shown line is a time stamp, a space, then the text, e.g. "12:34:56.789 newest".
    const QString Last = Window.MemoCom->document()->lastBlock().text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d newest$"))
                    .match(Last)
                    .hasMatch())
        << Last.toStdString();
    // 201 is the 200 numbered lines plus "newest".
    EXPECT_EQ(LogTexts().size(), 201);
    QScrollBar* Bar = Window.MemoCom->verticalScrollBar();
    EXPECT_GT(Bar->maximum(), 0);
    // The view stays scrolled to the bottom even though the cursor was moved to the top.
    EXPECT_EQ(Bar->value(), Bar->maximum());

    // "Clear" empties the memo.
    Window.Button3->click();
    EXPECT_TRUE(Window.MemoCom->toPlainText().isEmpty());

    Log.Post(QStringLiteral("again"));
    Window.ShowPendingLog();
    ASSERT_FALSE(Window.MemoCom->toPlainText().isEmpty());
    // A double click on the memo's viewport empties it as well.
    QTest::mouseDClick(Window.MemoCom->viewport(), Qt::LeftButton);
    EXPECT_TRUE(Window.MemoCom->toPlainText().isEmpty());
}

TEST_F(MainWindowTest, LinesFromWorkerThreadsAppearInPostingOrder) {
    // The worker posts from another thread and is joined before the wait. The lines reach the memo
    // only through events that WaitFor processes, and they must arrive in posting order.
    std::thread Worker([this] {
        for (int I = 0; I < 500; ++I)
            Emulator.Log().Post(QStringLiteral("worker %1").arg(I));
    });
    Worker.join();
    ASSERT_TRUE(WaitFor([this] { return LogTexts().size() == 500; }));
    const QStringList Texts = LogTexts();
    // ASSERT_EQ stops at the first line out of order instead of reporting every later one.
    for (int I = 0; I < 500; ++I)
        ASSERT_EQ(Texts[I], QStringLiteral("worker %1").arg(I));
}

TEST_F(MainWindowTest, EditsReachTheSettingsAtOnce) {
    TSettings& Settings = Emulator.Settings();
    Window.EditVersion->setFocus();
    // With the cursor after "1", typing "x" gives "1x.0", and the cursor ends at 2.
    Window.EditVersion->setCursorPosition(1);
    QTest::keyClicks(Window.EditVersion, QStringLiteral("x"));
    EXPECT_EQ(Settings.Text(siVersion), QStringLiteral("1x.0"));
    // The model's echo of the edit leaves the operator's cursor where it is.
    QTest::qWait(20);
    EXPECT_EQ(Window.EditVersion->text(), QStringLiteral("1x.0"));
    EXPECT_EQ(Window.EditVersion->cursorPosition(), 2);

    // For "5\n\n7" Lines yields only "5"; the entry after the empty line is not included.
    Window.MemoSampleRates->setPlainText(QStringLiteral("5\n\n7"));
    EXPECT_EQ(Settings.Lines(siSampleRates), QStringList({"5"}));
    Window.MemoChannelList2->setPlainText(QStringLiteral("CH1;A;V;32fs"));
    EXPECT_EQ(Settings.Lines(siChannels2), QStringList({"CH1;A;V;32fs"}));
    Window.EditResponseWaitTime->setText(QStringLiteral("25"));
    EXPECT_EQ(Settings.Text(siResponseWaitMs), QStringLiteral("25"));

    Window.CheckBoxSendResponses->click();
    EXPECT_FALSE(Settings.IsOn(siSendResponses));
    Window.chkNegativeSamplesSoFar->click();
    EXPECT_TRUE(Settings.IsOn(siNegativeSamplesSoFar));

    // The invalid-welcome edit is enabled only while its check box is checked. Two clicks turn the
    // option on and then off again.
    Window.CheckBoxSendWrongWelcome->click();
    EXPECT_TRUE(Settings.IsOn(siInvalidWelcome));
    EXPECT_TRUE(Window.EditInvalidWelcome->isEnabled());
    Window.CheckBoxSendWrongWelcome->click();
    EXPECT_FALSE(Settings.IsOn(siInvalidWelcome));
    EXPECT_FALSE(Window.EditInvalidWelcome->isEnabled());

    // The two config radio buttons are exclusive, and siConfig holds "1" or "2" for the checked
    // one.
    Window.RadioButtonConfig2->click();
    EXPECT_EQ(Settings.Text(siConfig), QStringLiteral("2"));
    EXPECT_FALSE(Window.RadioButtonConfig1->isChecked());
    Window.RadioButtonConfig1->click();
    EXPECT_EQ(Settings.Text(siConfig), QStringLiteral("1"));
    EXPECT_FALSE(Window.RadioButtonConfig2->isChecked());
}

TEST_F(MainWindowTest, AutoSendAndSendPeriodSwitchTheSendTimerAtOnce) {
    // Auto send starts checked, so the first click turns it off and stops the send timer; the
    // second click turns it back on.
    Window.CheckBoxAutoSendData->click();
    EXPECT_FALSE(Emulator.Settings().IsOn(siAutoSend));
    EXPECT_FALSE(Emulator.Settings().State(esSendTimerActive));
    Window.CheckBoxAutoSendData->click();
    EXPECT_TRUE(Emulator.Settings().State(esSendTimerActive));

    // Each interval choice stores its text as siSendPeriodMs, and the timer interval becomes its
    // integer value, e.g. "500" gives 500.
    for (QRadioButton* Item : Window.rgTimerIntervalMs->findChildren<QRadioButton*>()) {
        SCOPED_TRACE(Item->text().toStdString());
        Item->click();
        EXPECT_EQ(Emulator.Settings().Text(siSendPeriodMs), Item->text());
        EXPECT_EQ(Emulator.Streaming().SendTimerInterval(), Item->text().toInt());
    }
    // A third click leaves auto send off at the end of the test.
    Window.CheckBoxAutoSendData->click();
}

TEST_F(MainWindowTest, ChangesOfTheModelShowInTheControls) {
    TSettings& Settings = Emulator.Settings();
    // The settings are changed from a worker thread, so the controls can follow only through
    // queued events.
    std::thread Worker([&Settings] {
        Settings.SetValue(siSampleRate, QStringLiteral("3.00"));
        Settings.SetValue(siSampleRate, QStringLiteral("4.00"));
        Settings.SetValue(siConfig, QStringLiteral("2"));
        Settings.SetValue(siChannels1, QStringList({"CH9;X;V;32is", ""}));
        Settings.SetValue(siAutoSend, false);
        Settings.SetValue(siSendPeriodMs, QStringLiteral("500"));
        Settings.SetValue(siInvalidWelcome, true);
    });
    Worker.join();
    // The sample rate is set twice. Waiting for the final "4.00" and then a further 20 ms lets the
    // remaining changes arrive.
    ASSERT_TRUE(WaitFor([this] { return Window.EditSampleRate->text() == "4.00"; }));
    QTest::qWait(20);
    EXPECT_EQ(Settings.Text(siSampleRate), QStringLiteral("4.00"));
    EXPECT_TRUE(Window.RadioButtonConfig2->isChecked());
    // The entries are joined with newlines, so the trailing empty entry shows as a trailing
    // newline; AllLines still holds that empty entry.
    EXPECT_EQ(Window.MemoChannelList1->toPlainText(), QStringLiteral("CH9;X;V;32is\n"));
    EXPECT_EQ(Settings.AllLines(siChannels1), QStringList({"CH9;X;V;32is", ""}));
    EXPECT_FALSE(Window.CheckBoxAutoSendData->isChecked());
    for (const QRadioButton* Item : Window.rgTimerIntervalMs->findChildren<QRadioButton*>())
        EXPECT_EQ(Item->isChecked(), Item->text() == "500") << Item->text().toStdString();
    // Changing siSendPeriodMs in the model also resets the send timer's interval.
    EXPECT_EQ(Emulator.Streaming().SendTimerInterval(), 500);
    EXPECT_TRUE(Window.CheckBoxSendWrongWelcome->isChecked());
    EXPECT_TRUE(Window.EditInvalidWelcome->isEnabled());
}

TEST_F(MainWindowTest, SampleRateSetByAClientShowsInSampleRate) {
    StartOnFreePort();
    const auto Client = ConnectClient();
    // The client's rate of 50 is echoed with two decimals, and the edit shows that same text,
    // "50.00".
    EXPECT_EQ(Command(*Client, QStringLiteral("setSampleRate 50")),
              QStringLiteral("+OK setSampleRate to 50.00 Hz"));
    EXPECT_TRUE(WaitFor([this] { return Window.EditSampleRate->text() == "50.00"; }));
    EXPECT_EQ(Command(*Client, QStringLiteral("getSampleRate")), QStringLiteral("+OK 50.00"));
}

// Adds a manual data transfer to the command server: the emulator opens its data connection to a
// listener owned by the test.
class ManualTransferTest : public MainWindowTest {
protected:
    // Starts a transfer with "Auto Send Data" cleared to a listener of the test; returns the
    // accepted data connection.
    QTcpSocket* StartManualTransfer() {
        StartOnFreePort();
        // Auto send is cleared first, so only presses of the test buttons write to the data
        // connection.
        Window.CheckBoxAutoSendData->click();
        EXPECT_TRUE(DataListener.listen(QHostAddress::LocalHost, 0));
        // The command client is kept as a member so the command connection stays open for the
        // whole test.
        Client = ConnectClient();
        const QString Port = QString::number(DataListener.serverPort());
        EXPECT_EQ(Command(*Client, QStringLiteral("startTransfer ") + Port),
                  QStringLiteral("+OK streaming data to 127.0.0.1:") + Port);
        EXPECT_TRUE(WaitFor([this] { return DataListener.hasPendingConnections(); }));
        // The accepted socket is a child of DataListener, so the listener deletes it.
        return DataListener.nextPendingConnection();
    }

    // True only when all three test buttons match Enabled.
    bool TestButtonsEnabled(bool Enabled) const {
        return Window.ButtonGarbage->isEnabled() == Enabled &&
               Window.ButtonSendHeader->isEnabled() == Enabled &&
               Window.ButtonSendData->isEnabled() == Enabled;
    }

    QTcpServer DataListener;
    std::unique_ptr<QTcpSocket> Client;
};

TEST_F(ManualTransferTest, StartTransferEnablesTheTestButtonsAndStopTransferDisablesThem) {
    QTcpSocket* Data = StartManualTransfer();
    ASSERT_NE(Data, nullptr);
    ASSERT_TRUE(WaitFor([this] { return TestButtonsEnabled(true); }));

    Window.ButtonSendData->click();
    // A Send Data press writes one 76-byte packet. Only its first and last 8 bytes are compared.
    ASSERT_TRUE(WaitFor([Data] { return Data->bytesAvailable() >= 76; }));
    const QByteArray Packet = Data->readAll();
    EXPECT_EQ(Packet.size(), 76);
    EXPECT_EQ(Packet.left(8), QByteArray("\x00\x01\x02\x03\x04\x05\x06\x07", 8));
    EXPECT_EQ(Packet.right(8), QByteArray("\x07\x06\x05\x04\x03\x02\x01\x00", 8));
    Window.ButtonGarbage->click();
    // The garbage button writes exactly the 9 bytes "garbage\r\n".
    ASSERT_TRUE(WaitFor([Data] { return Data->bytesAvailable() >= 9; }));
    EXPECT_EQ(Data->readAll(), QByteArray("garbage\r\n"));

    EXPECT_EQ(Command(*Client, QStringLiteral("stopTransfer")), QStringLiteral("+OK"));
    // After stopTransfer the test buttons turn disabled, but their group box stays enabled.
    EXPECT_TRUE(WaitFor([this] { return TestButtonsEnabled(false); }));
    EXPECT_TRUE(Window.GroupBoxSendData->isEnabled());
}

TEST_F(ManualTransferTest, TestButtonOnAClosedConnectionShowsTheErrorBox) {
    QTcpSocket* Data = StartManualTransfer();
    ASSERT_NE(Data, nullptr);
    ASSERT_TRUE(WaitFor([this] { return TestButtonsEnabled(true); }));
    // On loopback the close has reached the emulator by the time close() returns; the press
    // finds the connection gone and writes nothing.
    Data->close();

    // With the connection gone, the press shows an error box, and the test buttons stay enabled.
    Window.ButtonSendHeader->click();
    ASSERT_EQ(Catcher.Dialogs().size(), 1u);
    EXPECT_EQ(Catcher.Dialogs()[0].Title, QStringLiteral("Error"));
    EXPECT_EQ(Catcher.Dialogs()[0].Text, QStringLiteral("The data connection is not open."));
    EXPECT_TRUE(TestButtonsEnabled(true));
    Catcher.Clear();
}

TEST_F(ManualTransferTest, StatusBarShowsServerConnectionAndSending) {
    StartManualTransfer();
    // The status bar is found by type, since it has no object name in these tests.
    const auto* Bar = Window.findChild<TStatusBar*>();
    ASSERT_NE(Bar, nullptr);
    // Shows is true when any label in the status bar has exactly Text.
    const auto Shows = [Bar](const QString& Text) {
        for (const QLabel* Label : Bar->findChildren<QLabel*>())
            if (Label->text() == Text)
                return true;
        return false;
    };
    const QString Target = QStringLiteral("127.0.0.1:%1").arg(DataListener.serverPort());
    // The bar must show the listening port, the data connection's target and that auto send is
    // stopped, since StartManualTransfer cleared it.
    EXPECT_TRUE(WaitFor([&] {
        return Shows(QStringLiteral("Listening on port %1").arg(Emulator.ServerPort())) &&
               Shows(QStringLiteral("Data connection: ") + Target) &&
               Shows(QStringLiteral("Auto send: stopped"));
    }));
    // Checking auto send shows "running". The second click clears it again, leaving the state
    // StartManualTransfer set.
    Window.CheckBoxAutoSendData->click();
    EXPECT_TRUE(WaitFor([&] { return Shows(QStringLiteral("Auto send: running")); }));
    Window.CheckBoxAutoSendData->click();
}

} // namespace
