#include "app/MainWindow.h"

#include "app/Autostart.h"
#include "app/ErrorDialog.h"
#include "app/StatusBar.h"
#include "common/CmdLineHelper.h"
#include "engine/Emulator.h"
#include "engine/EngineErrors.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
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
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <chrono>
#include <string>

namespace {

constexpr int ClientWidth = 896;
constexpr int ClientHeight = 490;
constexpr int LogPanelWidth = 536;
constexpr int LogToolStripHeight = 35;
// How long log lines wait to be shown together.
constexpr std::chrono::milliseconds LogBatchInterval{100};

QFont WindowFont() {
    QFont Font;
    Font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
    Font.setStyleHint(QFont::SansSerif);
    Font.setPointSize(8);
    return Font;
}

QFont MonospacedFont() {
    QFont Font;
    Font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
    Font.setStyleHint(QFont::TypeWriter);
    Font.setPointSize(8);
    return Font;
}

// The height of a multi-line text that shows Lines lines without scrolling.
int HeightForLines(const QPlainTextEdit* Memo, int Lines) {
    const int Margin = static_cast<int>(Memo->document()->documentMargin());
    return QFontMetrics(Memo->font()).lineSpacing() * Lines + 2 * (Memo->frameWidth() + Margin);
}

QStringList MemoLines(const QPlainTextEdit* Memo) {
    return Memo->toPlainText().split(QLatin1Char('\n'));
}

void ShowErrorBox(const QString& What, const std::exception& E) {
    ShowExceptionDialog(What, &E);
}

template <typename T>
T* Named(T* Widget, const QString& Name) {
    Widget->setObjectName(Name);
    return Widget;
}

QLabel* NewLabel(const char* Name, const char* Caption, QWidget* Buddy) {
    auto* Label = Named(new QLabel(QString::fromLatin1(Caption)), QString::fromLatin1(Name));
    Label->setBuddy(Buddy);
    return Label;
}

QPushButton* NewButton(const char* Name, const char* Caption) {
    return Named(new QPushButton(QString::fromLatin1(Caption)), QString::fromLatin1(Name));
}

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

TFormTcpIpServerEmulator::TFormTcpIpServerEmulator(TEmulator& Emulator, QWidget* Parent)
    : QMainWindow(Parent), FEmulator(Emulator) {
    setObjectName(QStringLiteral("FormTcpIpServerEmulator"));
    setWindowTitle(QStringLiteral("FormTcpIpServerEmulator"));
    setFont(WindowFont());

    auto* Client = new QWidget;
    auto* Layout = new QHBoxLayout(Client);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    Layout->addWidget(CreateSettingsColumn());
    // A wider window leaves the settings where they are and moves the log panel to the right.
    Layout->addStretch(1);
    Layout->addWidget(CreateLogPanel());
    setCentralWidget(Client);
    setStatusBar(new TStatusBar(FEmulator, this));

    BindSettings();
    for (const TSettingDef& Def : TSettings::Table())
        ShowSetting(Def.Id);
    CheckBoxSendWrongWelcomeClick(CheckBoxSendWrongWelcome->isChecked());
    TSettings& Settings = FEmulator.Settings();
    UpdateServerButtons(Settings.State(esServerActive));
    EnableSendDataControls(Settings.State(esTestTransmissions));
    connect(&Settings, &TSettings::SettingChanged, this, &TFormTcpIpServerEmulator::ShowSetting,
            Qt::QueuedConnection);
    connect(&Settings, &TSettings::StateChanged, this, &TFormTcpIpServerEmulator::ShowState,
            Qt::QueuedConnection);
    connect(&FEmulator.Log(), &TLog::LineAppended, this, &TFormTcpIpServerEmulator::AppendLogLine);
    FLogFlushTimer.setSingleShot(true);
    FLogFlushTimer.setInterval(LogBatchInterval);
    connect(&FLogFlushTimer, &QTimer::timeout, this, &TFormTcpIpServerEmulator::ShowPendingLog);

    resize(ClientWidth, ClientHeight + statusBar()->sizeHint().height());
}

QWidget* TFormTcpIpServerEmulator::CreateSettingsColumn() {
    auto* Column = new QWidget;
    Column->setFixedWidth(ClientWidth - LogPanelWidth);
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
    MemoChannelList1->setFixedHeight(HeightForLines(MemoChannelList1, 3));
    Left->addWidget(RadioButtonConfig1);
    Left->addWidget(MemoChannelList1);
    Left->addWidget(RadioButtonConfig2);
    Left->addWidget(MemoChannelList2, 1);

    MemoSampleRates = NewMemo("MemoSampleRates");
    QTextOption RightAligned = MemoSampleRates->document()->defaultTextOption();
    RightAligned.setAlignment(Qt::AlignRight);
    MemoSampleRates->document()->setDefaultTextOption(RightAligned);
    MemoSampleRates->setFixedHeight(HeightForLines(MemoSampleRates, 6));
    Label4 = NewLabel("Label4", "Sample Rates:", MemoSampleRates);
    Right->addWidget(Label4);
    Right->addWidget(MemoSampleRates);

    rgTimerIntervalMs =
        Named(new QGroupBox(QStringLiteral("Send Data [ms]")), QStringLiteral("rgTimerIntervalMs"));
    FTimerIntervals = new QButtonGroup(this);
    auto* Intervals = new QVBoxLayout(rgTimerIntervalMs);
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
    TestButtons->addStretch(1);
    connect(ButtonGarbage, &QPushButton::clicked, this,
            &TFormTcpIpServerEmulator::ButtonGarbageClick);
    connect(ButtonSendHeader, &QPushButton::clicked, this,
            &TFormTcpIpServerEmulator::ButtonSendHeaderClick);
    connect(ButtonSendData, &QPushButton::clicked, this,
            &TFormTcpIpServerEmulator::ButtonSendDataClick);
    Right->addWidget(GroupBoxSendData, 1);
    return Column;
}

QFrame* TFormTcpIpServerEmulator::CreateLogPanel() {
    Panel1 = Named(new QFrame, QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setFixedWidth(LogPanelWidth);
    auto* Layout = new QVBoxLayout(Panel1);
    Layout->setContentsMargins(1, 1, 1, 1);
    Layout->setSpacing(0);

    Panel2 = Named(new QFrame, QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::NoFrame);
    Panel2->setFixedHeight(LogToolStripHeight);
    Button3 = NewButton("Button3", "Clear");
    connect(Button3, &QPushButton::clicked, this, &TFormTcpIpServerEmulator::Button3Click);
    auto* Strip = new QHBoxLayout(Panel2);
    Strip->setContentsMargins(6, 0, 6, 0);
    Strip->addWidget(Button3);
    Strip->addStretch(1);

    MemoCom = Named(new QPlainTextEdit, QStringLiteral("MemoCom"));
    MemoCom->setFont(MonospacedFont());
    MemoCom->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoCom->viewport()->installEventFilter(this);
    Layout->addWidget(Panel2);
    Layout->addWidget(MemoCom, 1);
    return Panel1;
}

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
    connect(FTimerIntervals, &QButtonGroup::idToggled, this, [this](int, bool Checked) {
        if (Checked)
            rgTimerIntervalMsClick();
    });
    auto* Configs = new QButtonGroup(this);
    Configs->addButton(RadioButtonConfig1, 0);
    Configs->addButton(RadioButtonConfig2, 1);
    FViews[siConfig] = Configs;
    connect(RadioButtonConfig1, &QRadioButton::toggled, this, [this](bool Checked) {
        if (Checked)
            RadioButtonConfig1Click();
    });
    connect(RadioButtonConfig2, &QRadioButton::toggled, this, [this](bool Checked) {
        if (Checked)
            RadioButtonConfig2Click();
    });
}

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
    connect(Memo, &QPlainTextEdit::textChanged, this,
            [this, Id, Memo] { WriteSetting(Id, MemoLines(Memo)); });
}

void TFormTcpIpServerEmulator::WriteSetting(TSettingId Id, const QVariant& Value) {
    if (!FShowingModel)
        FEmulator.Settings().SetValue(Id, Value);
}

// Shows the model's current value (not the one at the time of the change: later changes may be
// queued behind it) and touches the control only when it shows something else, so the cursor of
// an edit the operator is typing in stays where it is.
void TFormTcpIpServerEmulator::ShowSetting(TSettingId Id) {
    const QVariant Value = FEmulator.Settings().Value(Id);
    if (Id == siLogMaxLines)
        MemoCom->setMaximumBlockCount(Value.toInt());
    QObject* View = FViews[Id];
    if (!View)
        return; // a setting of the command line only
    const QScopedValueRollback Showing(FShowingModel, true);
    switch (TSettings::Def(Id).Kind) {
    case skText:
        if (auto* Edit = qobject_cast<QLineEdit*>(View); Edit->text() != Value.toString())
            Edit->setText(Value.toString());
        break;
    case skOnOff:
        qobject_cast<QCheckBox*>(View)->setChecked(Value.toBool());
        break;
    case skList:
        if (auto* Memo = qobject_cast<QPlainTextEdit*>(View);
            MemoLines(Memo) != Value.toStringList())
            Memo->setPlainText(Value.toStringList().join(QLatin1Char('\n')));
        break;
    case skChoice: {
        const auto Index = TSettings::Def(Id).Choices.indexOf(Value.toString());
        qobject_cast<QButtonGroup*>(View)->button(static_cast<int>(Index))->setChecked(true);
        break;
    }
    }
}

void TFormTcpIpServerEmulator::ShowState(TEngineState Which, bool On) {
    switch (Which) {
    case esServerActive:
        UpdateServerButtons(On);
        break;
    case esTestTransmissions:
        EnableSendDataControls(On);
        break;
    case esSendTimerActive:
    case esDataConnectionOpen:
    case esEngineStateCount:
        break;
    }
}

void TFormTcpIpServerEmulator::ScanCmdLineForAutostart() {
    const std::int32_t Count = CmdLineParamCount();
    for (std::int32_t I = 1; I <= Count; ++I)
        if (IsAutostartWord(CmdLineParamStr(I))) {
            ButtonStartServerClick();
            return;
        }
}

void TFormTcpIpServerEmulator::ButtonStartServerClick() {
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
    FPendingLog.clear();
    MemoCom->clear();
}

void TFormTcpIpServerEmulator::MemoComDblClick() {
    Button3Click();
}

void TFormTcpIpServerEmulator::CheckBoxSendWrongWelcomeClick(bool Checked) {
    WriteSetting(siInvalidWelcome, Checked);
    EditInvalidWelcome->setEnabled(Checked);
}

// The engine switches the send timer when the setting changes.
void TFormTcpIpServerEmulator::CheckBoxAutoSendDataClick(bool Checked) {
    WriteSetting(siAutoSend, Checked);
}

// The two buttons are exclusive, so selecting one deselects the other.
void TFormTcpIpServerEmulator::RadioButtonConfig1Click() {
    WriteSetting(siConfig, TSettings::Def(siConfig).Choices[0]);
}

void TFormTcpIpServerEmulator::RadioButtonConfig2Click() {
    WriteSetting(siConfig, TSettings::Def(siConfig).Choices[1]);
}

void TFormTcpIpServerEmulator::rgTimerIntervalMsClick() {
    WriteSetting(siSendPeriodMs,
                 TSettings::Def(siSendPeriodMs).Choices[FTimerIntervals->checkedId()]);
}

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

// Lines are shown in batches: laying out and painting the log once per line would cost far more
// than the stream they report.
void TFormTcpIpServerEmulator::AppendLogLine(const QString& StampedLine) {
    FPendingLog.append(StampedLine);
    if (!FLogFlushTimer.isActive())
        FLogFlushTimer.start();
}

// Appended at the end whatever the operator's cursor, and scrolled into view.
void TFormTcpIpServerEmulator::ShowPendingLog() {
    if (FPendingLog.isEmpty())
        return;
    MemoCom->appendPlainText(FPendingLog.join(QLatin1Char('\n')));
    FPendingLog.clear();
    QScrollBar* Bar = MemoCom->verticalScrollBar();
    Bar->setValue(Bar->maximum());
}

bool TFormTcpIpServerEmulator::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == MemoCom->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
        MemoComDblClick();
        return true;
    }
    return QMainWindow::eventFilter(Watched, Event);
}
