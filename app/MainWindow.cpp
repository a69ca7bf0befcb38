/*
 * Builds the operator's window and keeps its controls and the emulator's settings model in step in
 * both directions. The constructor lays out a fixed-width settings column beside a vertical
 * splitter of the live plot and the log, adds a hidden fault dock with its toggle on a View tool
 * bar, sets the tooltips, and then binds each control to a setting id through FViews. Operator
 * edits go through WriteSetting into the model. The model's SettingChanged and StateChanged
 * signals arrive queued at ShowSetting and ShowState, which put values back into the controls with
 * FShowingModel set, so that showing a value does not write it again. The test buttons and the log
 * save report failures in an error dialog instead of letting them escape.
 */
#include "app/MainWindow.h"

#include "app/Autostart.h"
#include "app/ErrorDialog.h"
#include "app/FaultPanel.h"
#include "app/LivePlot.h"
#include "app/LogPanel.h"
#include "app/StatusBar.h"
#include "common/CmdLineHelper.h"
#include "engine/Emulator.h"
#include "engine/EngineErrors.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDockWidget>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QShortcut>
#include <QSizePolicy>
#include <QSplitter>
#include <QTextDocument>
#include <QToolBar>
#include <QVBoxLayout>
#include <string>

namespace {

// Both the window's object name and the text in front of its title.
const QString Caption = QStringLiteral("FormTcpIpServerEmulator");
// The size wanted for the central area alone; the constructor adds the heights of the tool bar and
// the status bar, and the splitter splits ClientHeight evenly between plot and log.
constexpr int ClientWidth = 896;
constexpr int ClientHeight = 490;

// Qt uses the first family in the list that the system has, and falls back by the sans-serif style
// hint when it has neither.
QFont WindowFont() {
    QFont Font;
    Font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
    Font.setStyleHint(QFont::SansSerif);
    Font.setPointSize(8);
    return Font;
}

// Used for the channel lists and the log, where columns of text should line up.
QFont MonospacedFont() {
    QFont Font;
    Font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
    Font.setStyleHint(QFont::TypeWriter);
    Font.setPointSize(8);
    return Font;
}

// The height of a multi-line text that shows Lines lines without scrolling.
int HeightForLines(const QPlainTextEdit* Memo, int Lines) {
    // Example: 3 lines at a line spacing of 13 pixels, with a frame width of 1 and a margin of 4,
    // give 13 * 3 + 2 * (1 + 4) = 49 pixels.
    const int Margin = static_cast<int>(Memo->document()->documentMargin());
    return QFontMetrics(Memo->font()).lineSpacing() * Lines + 2 * (Memo->frameWidth() + Margin);
}

// Splits at every newline and keeps empty parts, so an empty memo gives one empty string and a
// trailing newline gives a last empty entry; ShowSetting compares these lists with the model's
// value, so both sides must split alike.
QStringList MemoLines(const QPlainTextEdit* Memo) {
    return Memo->toPlainText().split(QLatin1Char('\n'));
}

// Sets the object name and hands back the same pointer, so that a control can be created, named
// and stored in one expression.
template <typename T>
T* Named(T* Widget, const QString& Name) {
    Widget->setObjectName(Name);
    return Widget;
}

// The buddy is the control whose tooltip ExplainControls copies onto the label; setBuddy also lets
// a mnemonic in the caption move the focus to it.
QLabel* NewLabel(const char* Name, const char* Caption, QWidget* Buddy) {
    auto* Label = Named(new QLabel(QString::fromLatin1(Caption)), QString::fromLatin1(Name));
    Label->setBuddy(Buddy);
    return Label;
}

QPushButton* NewButton(const char* Name, const char* Caption) {
    return Named(new QPushButton(QString::fromLatin1(Caption)), QString::fromLatin1(Name));
}

// A Width of 0 or less leaves the width to the layout.
QLineEdit* NewEdit(const char* Name, int Width = 0) {
    auto* Edit = Named(new QLineEdit, QString::fromLatin1(Name));
    if (Width > 0)
        Edit->setFixedWidth(Width);
    return Edit;
}

QCheckBox* NewCheckBox(const char* Name, const char* Caption) {
    return Named(new QCheckBox(QString::fromLatin1(Caption)), QString::fromLatin1(Name));
}

QPlainTextEdit* NewMemo(const char* Name) {
    return Named(new QPlainTextEdit, QString::fromLatin1(Name));
}

} // namespace

// The order matters: the controls must exist before BindSettings fills FViews, and every setting
// is shown once before the model's signals are connected. The two model connections are queued, so
// a change made on another thread reaches ShowSetting and ShowState on the window's thread.
TFormTcpIpServerEmulator::TFormTcpIpServerEmulator(TEmulator& Emulator, QWidget* Parent)
    : QMainWindow(Parent), FEmulator(Emulator) {
    setObjectName(Caption);
    setFont(WindowFont());

    auto* Client = new QWidget;
    auto* Layout = new QHBoxLayout(Client);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    // The settings keep their natural width; the plot and the log take whatever room the window
    // has beyond.
    QWidget* Column = CreateSettingsColumn();
    Column->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    Layout->addWidget(Column);
    CreateLogPanel();
    // The plot reads from the emulator itself and sits above the log in the splitter.
    PanelPlot = new TLivePlot(FEmulator);
    SplitterOutput = Named(new QSplitter(Qt::Vertical), QStringLiteral("SplitterOutput"));
    // Neither pane can be dragged down to nothing.
    SplitterOutput->setChildrenCollapsible(false);
    SplitterOutput->addWidget(PanelPlot);
    SplitterOutput->addWidget(Panel1);
    SplitterOutput->setSizes({ClientHeight / 2, ClientHeight / 2});
    Layout->addWidget(SplitterOutput, 1);
    setCentralWidget(Client);
    setStatusBar(new TStatusBar(FEmulator, this));
    CreateFaultDock();
    // Runs after every control exists, since its last loop copies tooltips onto every label of the
    // window that has a buddy.
    ExplainControls();

    BindSettings();
    for (const TSettingDef& Def : TSettings::Table())
        ShowSetting(Def.Id);
    // ShowSetting above emits toggled only when the box changes, so a box that stays unticked
    // would never set EditInvalidWelcome's state; this call sets it at once and writes back the
    // value the model already holds.
    CheckBoxSendWrongWelcomeClick(CheckBoxSendWrongWelcome->isChecked());
    TSettings& Settings = FEmulator.Settings();
    // The server buttons and the test buttons start from the engine's current state; later changes
    // come through ShowState.
    UpdateServerButtons(Settings.State(esServerActive));
    EnableSendDataControls(Settings.State(esTestTransmissions));
    connect(&Settings, &TSettings::SettingChanged, this, &TFormTcpIpServerEmulator::ShowSetting,
            Qt::QueuedConnection);
    connect(&Settings, &TSettings::StateChanged, this, &TFormTcpIpServerEmulator::ShowState,
            Qt::QueuedConnection);
    // Left to Qt's automatic connection type, which delivers queued when the line is appended on a
    // thread other than the panel's.
    connect(&FEmulator.Log(), &TLog::LineAppended, Panel1, &TLogPanel::Append);
    ShowTitle();

    // The hidden dock takes no room, so the window is sized for the central area, the tool bar and
    // the status bar only.
    resize(ClientWidth,
           ClientHeight + ViewToolBar->sizeHint().height() + statusBar()->sizeHint().height());
}

// Two inner columns: Left holds the server row, the reply edits, the greeting and response options
// and both channel lists; Right holds the sample rates, the send-period choice and the test
// buttons. Left gets the stretch, so spare width within the column goes to it.
QWidget* TFormTcpIpServerEmulator::CreateSettingsColumn() {
    auto* Column = Named(new QWidget, QStringLiteral("SettingsColumn"));
    auto* Layout = new QHBoxLayout(Column);
    Layout->setContentsMargins(8, 8, 8, 8);
    auto* Left = new QVBoxLayout;
    auto* Right = new QVBoxLayout;
    Layout->addLayout(Left, 1);
    Layout->addLayout(Right);

    EditCmdPort = NewEdit("EditCmdPort", 48);
    Label1 = NewLabel("Label1", "Port:", EditCmdPort);
    ButtonStartServer = NewButton("ButtonStartServer", "Start");
    ButtonStop = NewButton("ButtonStop", "Stop");
    // Narrow, so that the column leaves the test buttons their full captions.
    for (QPushButton* Button : {ButtonStartServer, ButtonStop})
        Button->setFixedWidth(64);
    connect(ButtonStartServer, &QPushButton::clicked, this,
            &TFormTcpIpServerEmulator::ButtonStartServerClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TFormTcpIpServerEmulator::ButtonStopClick);
    auto* ServerRow = new QHBoxLayout;
    ServerRow->addWidget(Label1);
    ServerRow->addWidget(EditCmdPort);
    ServerRow->addWidget(ButtonStartServer);
    ServerRow->addWidget(ButtonStop);
    Left->addLayout(ServerRow);

    EditVersion = NewEdit("EditVersion", 72);
    Label3 = NewLabel("Label3", "Version:", EditVersion);
    EditSampleRate = NewEdit("EditSampleRate", 72);
    Label5 = NewLabel("Label5", "Sample Rate:", EditSampleRate);
    auto* Replies = new QGridLayout;
    Replies->addWidget(Label3, 0, 0);
    Replies->addWidget(EditVersion, 0, 1);
    Replies->addWidget(Label5, 1, 0);
    Replies->addWidget(EditSampleRate, 1, 1);
    // An empty third column takes the spare width, so the edits keep their fixed widths right
    // beside their labels.
    Replies->setColumnStretch(2, 1);
    Left->addLayout(Replies);

    CheckBoxSendWrongWelcome = NewCheckBox("CheckBoxSendWrongWelcome", "Send Invalid Welcome Msg");
    EditInvalidWelcome = NewEdit("EditInvalidWelcome");
    CheckBoxSendResponses = NewCheckBox("CheckBoxSendResponses", "Send Responses");
    EditResponseWaitTime = NewEdit("EditResponseWaitTime", 48);
    LabelResponseWaitTime =
        NewLabel("LabelResponseWaitTime", "Response Wait Time [ms]", EditResponseWaitTime);
    chkNegativeSamplesSoFar = NewCheckBox("chkNegativeSamplesSoFar", "Negative Samples So Far");
    chkNegativeSamplesSoFar->setToolTip(
        QStringLiteral("When we send a negative number for TotalSamplesSoFar, then the client "
                       "plugin should not use soft-sync time, but the time when the data arrives"));
    CheckBoxAutoSendData = NewCheckBox("CheckBoxAutoSendData", "Auto Send Data");
    Left->addWidget(CheckBoxSendWrongWelcome);
    Left->addWidget(EditInvalidWelcome);
    Left->addWidget(CheckBoxSendResponses);
    auto* WaitRow = new QHBoxLayout;
    WaitRow->addWidget(LabelResponseWaitTime);
    WaitRow->addWidget(EditResponseWaitTime);
    WaitRow->addStretch(1);
    Left->addLayout(WaitRow);
    Left->addWidget(chkNegativeSamplesSoFar);
    Left->addWidget(CheckBoxAutoSendData);

    RadioButtonConfig1 =
        Named(new QRadioButton(QStringLiteral("Config1: UniqueId; Unit; Data Type")),
              QStringLiteral("RadioButtonConfig1"));
    RadioButtonConfig2 =
        Named(new QRadioButton(QStringLiteral("Config2: UniqueId; Unit; Data Type")),
              QStringLiteral("RadioButtonConfig2"));
    MemoChannelList1 = NewMemo("MemoChannelList1");
    MemoChannelList2 = NewMemo("MemoChannelList2");
    for (QPlainTextEdit* Memo : {MemoChannelList1, MemoChannelList2})
        Memo->setFont(MonospacedFont());
    // Only the first list gets a fixed height; the second is added with a stretch of 1, so the
    // spare height of the column goes to it.
    MemoChannelList1->setFixedHeight(HeightForLines(MemoChannelList1, 3));
    Left->addWidget(RadioButtonConfig1);
    Left->addWidget(MemoChannelList1);
    Left->addWidget(RadioButtonConfig2);
    Left->addWidget(MemoChannelList2, 1);

    MemoSampleRates = NewMemo("MemoSampleRates");
    // defaultTextOption returns a copy, so the option is changed and set back for every line of
    // the rates to be right-aligned.
    QTextOption RightAligned = MemoSampleRates->document()->defaultTextOption();
    RightAligned.setAlignment(Qt::AlignRight);
    MemoSampleRates->document()->setDefaultTextOption(RightAligned);
    // Six lines show without scrolling; more scroll.
    MemoSampleRates->setFixedHeight(HeightForLines(MemoSampleRates, 6));
    Label4 = NewLabel("Label4", "Sample Rates:", MemoSampleRates);
    Right->addWidget(Label4);
    Right->addWidget(MemoSampleRates);

    rgTimerIntervalMs =
        Named(new QGroupBox(QStringLiteral("Send Data [ms]")), QStringLiteral("rgTimerIntervalMs"));
    // Parented to the window, since a QButtonGroup is no widget; its ids are the indexes into the
    // choices of siSendPeriodMs, and both rgTimerIntervalMsClick and ShowSetting rely on that.
    FTimerIntervals = new QButtonGroup(this);
    auto* Intervals = new QVBoxLayout(rgTimerIntervalMs);
    // One radio button per choice of the send-period setting, so the periods offered come from the
    // settings table, and a choice added there appears here.
    const QStringList& Items = TSettings::Def(siSendPeriodMs).Choices;
    for (qsizetype I = 0; I < Items.size(); ++I) {
        auto* Item = new QRadioButton(Items[I]);
        FTimerIntervals->addButton(Item, static_cast<int>(I));
        Intervals->addWidget(Item);
    }
    Right->addWidget(rgTimerIntervalMs);

    GroupBoxSendData =
        Named(new QGroupBox(QStringLiteral("Send Data")), QStringLiteral("GroupBoxSendData"));
    ButtonGarbage = NewButton("ButtonGarbage", "ButtonGarbage");
    ButtonSendHeader = NewButton("ButtonSendHeader", "Send Header");
    ButtonSendData = NewButton("ButtonSendData", "Send Data");
    auto* TestButtons = new QVBoxLayout(GroupBoxSendData);
    for (QPushButton* Button : {ButtonGarbage, ButtonSendHeader, ButtonSendData})
        TestButtons->addWidget(Button);
    // Keeps the three test buttons at the top of the group.
    TestButtons->addStretch(1);
    connect(ButtonGarbage, &QPushButton::clicked, this,
            &TFormTcpIpServerEmulator::ButtonGarbageClick);
    connect(ButtonSendHeader, &QPushButton::clicked, this,
            &TFormTcpIpServerEmulator::ButtonSendHeaderClick);
    connect(ButtonSendData, &QPushButton::clicked, this,
            &TFormTcpIpServerEmulator::ButtonSendDataClick);
    // The group's stretch gives it the rest of the right column's height.
    Right->addWidget(GroupBoxSendData, 1);
    return Column;
}

// Builds the fault panel in a dock on the right, hidden at start, and the View tool bar that
// carries the action which shows or hides it.
void TFormTcpIpServerEmulator::CreateFaultDock() {
    FaultPanel = new TFaultPanel(FEmulator);
    // Scrolled, so that the panel never makes the window wider than its screen.
    auto* Scroll = new QScrollArea;
    Scroll->setWidget(FaultPanel);
    Scroll->setWidgetResizable(true);
    Scroll->setFrameShape(QFrame::NoFrame);
    FaultDock = Named(new QDockWidget(QStringLiteral("Faults")), QStringLiteral("FaultDock"));
    FaultDock->setWidget(Scroll);
    addDockWidget(Qt::RightDockWidgetArea, FaultDock);
    // Hidden before the window is shown, so the first layout leaves no room for it; the toggle
    // action below follows this visibility.
    FaultDock->hide();
    ViewToolBar = Named(new QToolBar(QStringLiteral("View")), QStringLiteral("ViewToolBar"));
    ViewToolBar->setMovable(false);
    // The dock's own toggle action stays checked in step with the dock, however it is shown or
    // closed, so the tool bar button and the shortcut never disagree with it.
    QAction* ShowFaults = FaultDock->toggleViewAction();
    ShowFaults->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    ShowFaults->setToolTip(QStringLiteral("Shows the fault panel: the active faults, a form that "
                                          "adds one, profiles and reset (Ctrl+Shift+F)"));
    // The window grows by the panel, so that the log keeps its room.
    connect(ShowFaults, &QAction::triggered, this, [this](bool Shown) {
        // Grows only for a docked panel in a normal window: a floating dock takes no room, and a
        // maximized or full-screen window cannot grow. Hiding the panel again does not shrink the
        // window back.
        if (Shown && !FaultDock->isFloating() && !isMaximized() && !isFullScreen())
            resize(width() + FaultPanel->sizeHint().width(), height());
    });
    ViewToolBar->addAction(ShowFaults);
    addToolBar(Qt::TopToolBarArea, ViewToolBar);
}

void TFormTcpIpServerEmulator::CreateLogPanel() {
    // TLogPanel builds the log's widgets; the window keeps pointers to some of them under their
    // form names and wires their signals to its own handlers.
    Panel1 = new TLogPanel;
    Panel2 = Panel1->Panel2;
    Button3 = Panel1->Button3;
    MemoCom = Panel1->MemoCom;
    MemoCom->setFont(MonospacedFont());
    connect(Button3, &QPushButton::clicked, this, &TFormTcpIpServerEmulator::Button3Click);
    connect(Panel1, &TLogPanel::MemoComDoubleClicked, this,
            &TFormTcpIpServerEmulator::MemoComDblClick);
    connect(Panel1->ButtonLogSave, &QPushButton::clicked, this,
            &TFormTcpIpServerEmulator::ButtonLogSaveClick);
    // Selecting the old search text lets typing replace it at once.
    const auto Find = [this] {
        Panel1->EditLogFind->setFocus(Qt::ShortcutFocusReason);
        Panel1->EditLogFind->selectAll();
    };
    // A QShortcut's context is its window by default, so these work wherever the focus is in the
    // window; the two find lambdas are tied to Panel1 as receiver, so they are dropped with the
    // panel.
    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, Find);
    connect(new QShortcut(QKeySequence::FindNext, this), &QShortcut::activated, Panel1,
            [this] { Panel1->FindNext(); });
    connect(new QShortcut(QKeySequence::FindPrevious, this), &QShortcut::activated, Panel1,
            [this] { Panel1->FindNext(true); });
}

// What every control does, for its tooltip; a label explains the control it names.
void TFormTcpIpServerEmulator::ExplainControls() {
    FToolTips.Explain(EditCmdPort,
                      QStringLiteral("The command port, read when the server starts; 0 lets the "
                                     "system pick a free one (the status bar shows which)"));
    FToolTips.Explain(ButtonStartServer, QStringLiteral("Starts the command server on the port"),
                      QStringLiteral("the server is running; press Stop first"));
    FToolTips.Explain(
        ButtonStop,
        QStringLiteral("Stops the send timer and the command server; the data connection "
                       "stays open"),
        QStringLiteral("the server is not running"));
    FToolTips.Explain(EditVersion, QStringLiteral("The text of the reply to getProtocolVersion"));
    FToolTips.Explain(
        MemoSampleRates,
        QStringLiteral("The rates listed by getSampleRates, one a line, up to the first "
                       "blank line"));
    FToolTips.Explain(
        EditSampleRate,
        QStringLiteral("The reply to getSampleRate and the samples per second and channel "
                       "of every packet; a client's setSampleRate writes it"));
    FToolTips.Explain(
        CheckBoxSendWrongWelcome,
        QStringLiteral("Greets new clients with the text below instead of the right greeting"));
    FToolTips.Explain(EditInvalidWelcome, QStringLiteral("The wrong greeting"),
                      QStringLiteral("tick Send Invalid Welcome Msg to use it"));
    FToolTips.Explain(
        CheckBoxSendResponses,
        QStringLiteral("Off: no greeting and no reply line at all; received lines are still "
                       "logged"));
    FToolTips.Explain(
        EditResponseWaitTime,
        QStringLiteral("Milliseconds to wait before each line sent on the command channel"));
    FToolTips.Explain(
        CheckBoxAutoSendData,
        QStringLiteral("On: startTransfer streams packets by itself; off: it enables the test "
                       "buttons instead. Also switches the send timer at once."));
    FToolTips.Explain(
        rgTimerIntervalMs,
        QStringLiteral("How often the send timer sends the samples that have become due"));
    // Each period's button gets its own tooltip, built from its caption, which is the choice text.
    for (QRadioButton* Item : rgTimerIntervalMs->findChildren<QRadioButton*>())
        FToolTips.Explain(Item, QStringLiteral("A packet every %1 ms").arg(Item->text()));
    const QString TestButtonsOff =
        QStringLiteral("they work during a transfer that a client started while Auto Send Data "
                       "was cleared");
    FToolTips.Explain(GroupBoxSendData,
                      QStringLiteral("Hand-made test data for the data connection"));
    FToolTips.Explain(ButtonGarbage,
                      QStringLiteral("Sends the text line \"garbage\" where packets are expected"),
                      TestButtonsOff);
    FToolTips.Explain(
        ButtonSendHeader,
        QStringLiteral("Sends a lone header with fields close to their largest values"),
        TestButtonsOff);
    FToolTips.Explain(ButtonSendData, QStringLiteral("Sends one complete packet, always the same"),
                      TestButtonsOff);
    FToolTips.Explain(
        RadioButtonConfig1,
        QStringLiteral("getChannels lists, and every packet carries, the channels below"));
    // Reads back the first button's tooltip, so this must follow the Explain call for
    // RadioButtonConfig1.
    FToolTips.Explain(RadioButtonConfig2, RadioButtonConfig1->toolTip());
    for (QPlainTextEdit* Memo : {MemoChannelList1, MemoChannelList2})
        FToolTips.Explain(Memo,
                          QStringLiteral("One channel a line: UniqueId;Name;Unit;DataType (32fs or "
                                         "32is), up to the first blank line"));
    // A label with its own tooltip keeps it; any other label with a buddy takes the buddy's, which
    // is why this loop comes after every Explain call. The search covers every QLabel below the
    // window, those of the log and fault panels included.
    for (QLabel* Label : findChildren<QLabel*>())
        if (Label->buddy() && Label->toolTip().isEmpty())
            Label->setToolTip(Label->buddy()->toolTip());
}

// The caption stays in front; the program and the port follow, so that several emulators can be
// told apart in the task bar.
void TFormTcpIpServerEmulator::ShowTitle() {
    // A port of 0 is shown as a stopped server.
    const quint16 Port = FEmulator.ServerPort();
    setWindowTitle(Port != 0 ? QStringLiteral("%1 \u2014 daqemu, port %2").arg(Caption).arg(Port)
                             : QStringLiteral("%1 \u2014 daqemu, stopped").arg(Caption));
}

// Maps each editable setting to its control in FViews and connects the control's change signal to
// WriteSetting; settings whose controls have handlers of their own get their view here and their
// write in the handler.
void TFormTcpIpServerEmulator::BindSettings() {
    BindText(EditCmdPort, siPort);
    BindText(EditVersion, siVersion);
    BindLines(MemoSampleRates, siSampleRates);
    BindText(EditSampleRate, siSampleRate);
    BindText(EditInvalidWelcome, siInvalidWelcomeText);
    BindOnOff(CheckBoxSendResponses, siSendResponses);
    BindText(EditResponseWaitTime, siResponseWaitMs);
    BindOnOff(chkNegativeSamplesSoFar, siNegativeSamplesSoFar);
    BindLines(MemoChannelList1, siChannels1);
    BindLines(MemoChannelList2, siChannels2);

    // The controls with handlers of their own write their settings there.
    FViews[siInvalidWelcome] = CheckBoxSendWrongWelcome;
    connect(CheckBoxSendWrongWelcome, &QCheckBox::toggled, this,
            &TFormTcpIpServerEmulator::CheckBoxSendWrongWelcomeClick);
    FViews[siAutoSend] = CheckBoxAutoSendData;
    connect(CheckBoxAutoSendData, &QCheckBox::toggled, this,
            &TFormTcpIpServerEmulator::CheckBoxAutoSendDataClick);
    FViews[siSendPeriodMs] = FTimerIntervals;
    // idToggled fires for the button turned off as well as for the one turned on; only the checked
    // one writes, so one click writes once.
    connect(FTimerIntervals, &QButtonGroup::idToggled, this, [this](int, bool Checked) {
        if (Checked)
            rgTimerIntervalMsClick();
    });
    // Makes the two config buttons exclusive and, as the view of siConfig, gives ShowSetting a
    // button per choice index.
    auto* Configs = new QButtonGroup(this);
    Configs->addButton(RadioButtonConfig1, 0);
    Configs->addButton(RadioButtonConfig2, 1);
    FViews[siConfig] = Configs;
    // As with the periods, only the button that becomes checked writes.
    connect(RadioButtonConfig1, &QRadioButton::toggled, this, [this](bool Checked) {
        if (Checked)
            RadioButtonConfig1Click();
    });
    connect(RadioButtonConfig2, &QRadioButton::toggled, this, [this](bool Checked) {
        if (Checked)
            RadioButtonConfig2Click();
    });
}

// Every keystroke writes the whole current text as the setting's value.
void TFormTcpIpServerEmulator::BindText(QLineEdit* Edit, TSettingId Id) {
    FViews[Id] = Edit;
    connect(Edit, &QLineEdit::textChanged, this,
            [this, Id](const QString& Text) { WriteSetting(Id, Text); });
}

void TFormTcpIpServerEmulator::BindOnOff(QCheckBox* Box, TSettingId Id) {
    FViews[Id] = Box;
    connect(Box, &QCheckBox::toggled, this,
            [this, Id](bool Checked) { WriteSetting(Id, Checked); });
}

void TFormTcpIpServerEmulator::BindLines(QPlainTextEdit* Memo, TSettingId Id) {
    FViews[Id] = Memo;
    // The memo's text goes in as a list of lines; an empty memo is written as one empty line.
    connect(Memo, &QPlainTextEdit::textChanged, this,
            [this, Id, Memo] { WriteSetting(Id, MemoLines(Memo)); });
}

// Drops the write while ShowSetting is putting a model value into a control, since the control's
// change signal fires then too.
void TFormTcpIpServerEmulator::WriteSetting(TSettingId Id, const QVariant& Value) {
    if (!FShowingModel)
        FEmulator.Settings().SetValue(Id, Value);
}

// Shows the model's current value (not the one at the time of the change: later changes may be
// queued behind it) and touches the control only when it shows something else, so the cursor of
// an edit the operator is typing in stays where it is.
void TFormTcpIpServerEmulator::ShowSetting(TSettingId Id) {
    const QVariant Value = FEmulator.Settings().Value(Id);
    // This setting has no control of its own; its value goes to the log panel before the view
    // check below can return.
    if (Id == siLogMaxLines)
        Panel1->SetMaxLines(Value.toInt());
    // FViews starts as all null, so an id that no Bind call or handler set has no view.
    QObject* View = FViews[Id];
    if (!View)
        return; // a setting of the command line only
    // Restores the previous value of FShowingModel on every way out of the method, a nested call
    // included.
    const QScopedValueRollback Showing(FShowingModel, true);
    switch (TSettings::Def(Id).Kind) {
    case skText:
        if (auto* Edit = qobject_cast<QLineEdit*>(View); Edit->text() != Value.toString())
            Edit->setText(Value.toString());
        break;
    case skOnOff:
        // setChecked with the state already shown emits no toggled, so no compare is needed here.
        qobject_cast<QCheckBox*>(View)->setChecked(Value.toBool());
        break;
    case skList:
        if (auto* Memo = qobject_cast<QPlainTextEdit*>(View);
            MemoLines(Memo) != Value.toStringList())
            Memo->setPlainText(Value.toStringList().join(QLatin1Char('\n')));
        break;
    case skChoice: {
        // The stored value is the choice text; its index in the setting's choices is the button id
        // given when the group was filled.
        const auto Index = TSettings::Def(Id).Choices.indexOf(Value.toString());
        qobject_cast<QButtonGroup*>(View)->button(static_cast<int>(Index))->setChecked(true);
        break;
    }
    }
}

// Only the server state and the test-transmission state change the window; the other states are
// ignored here.
void TFormTcpIpServerEmulator::ShowState(TEngineState Which, bool On) {
    switch (Which) {
    case esServerActive:
        UpdateServerButtons(On);
        ShowTitle();
        break;
    case esTestTransmissions:
        EnableSendDataControls(On);
        break;
    case esSendTimerActive:
    case esDataConnectionOpen:
    case esCommandClient:
    case esEngineStateCount:
        break;
    }
}

void TFormTcpIpServerEmulator::ScanCmdLineForAutostart() {
    // Argument 0 is the program, so the scan starts at 1 and stops at the first match; further
    // matches start nothing more.
    const std::int32_t Count = CmdLineParamCount();
    for (std::int32_t I = 1; I <= Count; ++I)
        if (IsAutostartWord(CmdLineParamStr(I))) {
            ButtonStartServerClick();
            return;
        }
}

void TFormTcpIpServerEmulator::ButtonStartServerClick() {
    // Errors go to ShowErrorBox; the buttons change state when the engine reports esServerActive
    // back through ShowState.
    FEmulator.StartServer(ShowErrorBox);
}

void TFormTcpIpServerEmulator::ButtonStopClick() {
    FEmulator.StopServer(ShowErrorBox);
}

void TFormTcpIpServerEmulator::UpdateServerButtons(bool ServerActive) {
    ButtonStartServer->setEnabled(!ServerActive);
    ButtonStop->setEnabled(ServerActive);
}

void TFormTcpIpServerEmulator::EnableSendDataControls(bool Enable) {
    for (QWidget* Control : GroupBoxSendData->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        Control->setEnabled(Enable);
}

void TFormTcpIpServerEmulator::Button3Click() {
    Panel1->Clear();
}

void TFormTcpIpServerEmulator::MemoComDblClick() {
    // A double click on the log clears it, as Button3 does.
    Button3Click();
}

void TFormTcpIpServerEmulator::CheckBoxSendWrongWelcomeClick(bool Checked) {
    // During ShowSetting the write is dropped, but the edit's enabled state still follows the box.
    WriteSetting(siInvalidWelcome, Checked);
    EditInvalidWelcome->setEnabled(Checked);
}

// The engine switches the send timer when the setting changes.
void TFormTcpIpServerEmulator::CheckBoxAutoSendDataClick(bool Checked) {
    WriteSetting(siAutoSend, Checked);
}

// The two buttons are exclusive, so selecting one deselects the other.
void TFormTcpIpServerEmulator::RadioButtonConfig1Click() {
    // The setting holds the choice text, not the index; ShowSetting turns it back into a button
    // id.
    WriteSetting(siConfig, TSettings::Def(siConfig).Choices[0]);
}

void TFormTcpIpServerEmulator::RadioButtonConfig2Click() {
    WriteSetting(siConfig, TSettings::Def(siConfig).Choices[1]);
}

void TFormTcpIpServerEmulator::rgTimerIntervalMsClick() {
    // The checked id is the index into the period choices, as the buttons were added with those
    // ids.
    WriteSetting(siSendPeriodMs,
                 TSettings::Def(siSendPeriodMs).Choices[FTimerIntervals->checkedId()]);
}

// Calls one test member on the streaming object; any std::exception it throws is shown in a
// critical dialog instead of leaving the click handler.
void TFormTcpIpServerEmulator::RunTestButton(void (TDataStreaming::*Press)()) {
    try {
        (FEmulator.Streaming().*Press)();
    } catch (const std::exception& E) {
        ShowDialog(ErrorText(E), QMessageBox::Critical);
    }
}

void TFormTcpIpServerEmulator::ButtonGarbageClick() {
    RunTestButton(&TDataStreaming::SendGarbage);
}

void TFormTcpIpServerEmulator::ButtonSendHeaderClick() {
    RunTestButton(&TDataStreaming::SendExtremeHeader);
}

void TFormTcpIpServerEmulator::ButtonSendDataClick() {
    RunTestButton(&TDataStreaming::SendTestPacket);
}

void TFormTcpIpServerEmulator::ShowPendingLog() {
    Panel1->ShowPendingLog();
}

void TFormTcpIpServerEmulator::ButtonLogSaveClick() {
    const QString Path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save the log"), QStringLiteral("daqemu.log"),
        QStringLiteral("Text files (*.log *.txt);;All files (*)"));
    // An empty path means the dialog was cancelled; nothing is saved then.
    if (!Path.isEmpty())
        SaveLogTo(Path);
}

void TFormTcpIpServerEmulator::SaveLogTo(const QString& Path) {
    FEmulator.RunOperatorAction(
        QStringLiteral("failed to save the log"), [this, &Path] { Panel1->SaveLog(Path); },
        ShowErrorBox);
}
