#pragma once

#include "app/ToolTips.h"
#include "engine/Settings.h"

#include <QMainWindow>
#include <QString>
#include <array>

class QButtonGroup;
class QCheckBox;
class QDockWidget;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QToolBar;
class TDataStreaming;
class TEmulator;
class TFaultPanel;
class TLivePlot;
class TLogPanel;

// The operator's window: a view of the emulator's settings, the buttons that start and stop the
// command server and push test data, and the communication log. Every edit goes into the settings
// model at once; what the engine changes (the sample rate set by a client, the server and transfer
// state) comes back through the model's queued signals, so the window never waits for a worker.
class TFormTcpIpServerEmulator : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormTcpIpServerEmulator(TEmulator& Emulator, QWidget* Parent = nullptr);

    // Starts the command server at the first command-line argument that reads AUTOSTART in any
    // letter case; meant to run once, after creation and before the window is shown.
    void ScanCmdLineForAutostart();

    void ButtonStartServerClick();
    void ButtonStopClick();
    void UpdateServerButtons(bool ServerActive);
    // Every control directly inside GroupBoxSendData; the box itself keeps its state.
    void EnableSendDataControls(bool Enable);
    void Button3Click();
    void MemoComDblClick();
    void CheckBoxSendWrongWelcomeClick(bool Checked);
    void CheckBoxAutoSendDataClick(bool Checked);
    void RadioButtonConfig1Click();
    void RadioButtonConfig2Click();
    void rgTimerIntervalMsClick();
    void ButtonGarbageClick();
    void ButtonSendHeaderClick();
    void ButtonSendDataClick();
    // Shows the log lines that wait for the next batch now.
    void ShowPendingLog();
    // Asks for a file and saves the whole kept log there.
    void ButtonLogSaveClick();
    // Saves the whole kept log to Path; a failure shows the error box and is logged.
    void SaveLogTo(const QString& Path);

    // The controls, public as a form's components are; each one's objectName is its member name.
    QLabel* Label1;
    QLineEdit* EditCmdPort;
    QPushButton* ButtonStartServer;
    QPushButton* ButtonStop;
    QLabel* Label3;
    QLineEdit* EditVersion;
    QLabel* Label4;
    QPlainTextEdit* MemoSampleRates;
    QLabel* Label5;
    QLineEdit* EditSampleRate;
    QCheckBox* CheckBoxSendWrongWelcome;
    QLineEdit* EditInvalidWelcome;
    QCheckBox* CheckBoxSendResponses;
    QLabel* LabelResponseWaitTime;
    QLineEdit* EditResponseWaitTime;
    QCheckBox* chkNegativeSamplesSoFar;
    QCheckBox* CheckBoxAutoSendData;
    QGroupBox* rgTimerIntervalMs;
    QGroupBox* GroupBoxSendData;
    QPushButton* ButtonGarbage;
    QPushButton* ButtonSendHeader;
    QPushButton* ButtonSendData;
    QRadioButton* RadioButtonConfig1;
    QPlainTextEdit* MemoChannelList1;
    QRadioButton* RadioButtonConfig2;
    QPlainTextEdit* MemoChannelList2;
    TLogPanel* Panel1;         // the log with its tool strip, filter and find rows
    TLivePlot* PanelPlot;      // what goes out, drawn; above the log
    QSplitter* SplitterOutput; // the plot and the log, sharing the room beside the settings
    QFrame* Panel2;
    QPushButton* Button3;
    QPlainTextEdit* MemoCom;
    QDockWidget* FaultDock; // holds FaultPanel; hidden until the View tool bar shows it
    TFaultPanel* FaultPanel;
    QToolBar* ViewToolBar; // the actions that show or hide the panels beside the log

private:
    QWidget* CreateSettingsColumn();
    void CreateLogPanel();
    void CreateFaultDock();
    // What every control does, for its tooltip.
    void ExplainControls();
    void ShowTitle();
    void BindSettings();
    void BindText(QLineEdit* Edit, TSettingId Id);
    void BindOnOff(QCheckBox* Box, TSettingId Id);
    void BindLines(QPlainTextEdit* Memo, TSettingId Id);
    void WriteSetting(TSettingId Id, const QVariant& Value);
    void ShowSetting(TSettingId Id);
    void ShowState(TEngineState Which, bool On);
    void RunTestButton(void (TDataStreaming::*Press)());

    TEmulator& FEmulator;
    // The widget that shows each setting: an edit box, a check box, a multi-line text, or the
    // button group of a choice.
    std::array<QObject*, siSettingCount> FViews{};
    QButtonGroup* FTimerIntervals;
    QButtonGroup* FConfigs;
    // Set while a value from the model is being shown, so that it is not written back: a write
    // from a worker in the meantime would otherwise be overwritten by the older value.
    bool FShowingModel = false;
    TToolTips FToolTips;
};
