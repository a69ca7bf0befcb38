#pragma once

#include "app/ToolTips.h"

#include <QJsonArray>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;
class TEmulator;
class TFaultForm;

// The faults at the desk: the active faults with what they have done so far, the form that adds
// one, and the buttons that remove them, load and save a profile and reset to the start values.
// Lives on the main thread; the table follows the fault engine's journal a few times a second
// while it is shown.
class TFaultPanel : public QWidget {
    Q_OBJECT
public:
    explicit TFaultPanel(TEmulator& Emulator, QWidget* Parent = nullptr);

    // The columns of the table.
    enum TColumn { fcId, fcKind, fcParameters, fcTrigger, fcFired, fcRetired, fcColumnCount };

    // Shows the journal now.
    void Refresh();
    // Adds the form's fault; a refusal shows the engine's message under the form.
    void AddFault();
    // Removes the faults of the selected rows.
    void RemoveSelected();
    void ClearFaults();
    // Asks for a file, then loads or saves the profile there.
    void ButtonLoadClick();
    void ButtonSaveClick();
    // Load or save the profile of Path; a failure shows the error box and is logged.
    void LoadProfileFrom(const QString& Path);
    void SaveProfileTo(const QString& Path);
    // Every setting but the port and the seed, and the fault list, back to their start values.
    void ResetToStart();

    QTableWidget* Table;
    TFaultForm* Form;
    QPushButton* ButtonAdd;
    QPushButton* ButtonRemove;
    QPushButton* ButtonClear;
    QPushButton* ButtonLoad;
    QPushButton* ButtonSave;
    QPushButton* ButtonReset;
    QLabel* Message; // what the last action said: the engine's refusal, or what was done

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void Say(const QString& Text, bool Failure);
    void EnableRemove();

    TEmulator& FEmulator;
    TToolTips FToolTips;
    QTimer FRefreshTimer;
    QJsonArray FShown; // the journal and definitions the table shows
};
