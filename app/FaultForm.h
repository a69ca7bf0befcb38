#pragma once

#include "app/ToolTips.h"
#include "engine/FaultCatalogue.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;

// The form that describes one fault without writing JSON: the kind, its trigger and repetition,
// and the parameters of the kind, built from the fault catalogue. What the form holds is a fault
// object as the profile files and the control API take it; the engine checks it, so the form
// refuses nothing itself and a wrong entry gets the engine's own message.
class TFaultForm : public QWidget {
    Q_OBJECT
public:
    explicit TFaultForm(QWidget* Parent = nullptr);

    // The fault object of the inputs: an input left empty (or at "default") is left out, a number
    // goes in as a number, anything else that a number is due for as the text given.
    QJsonObject Fault() const;
    // Shows Kind's trigger and parameters, every input empty.
    void SetKind(TFaultKind Kind);
    TFaultKind Kind() const;
    // The input of the kind's parameter Name (a line edit, or a combo box for a choice); null
    // when the kind shown has no such parameter.
    QWidget* ParameterInput(const QString& Name) const;

    QComboBox* KindBox;
    QLineEdit* EditId;
    QComboBox* TriggerBox; // "next opportunity", or the trigger member that EditTriggerAt gives
    QLineEdit* EditTriggerAt;
    QLineEdit* EditEvery;
    QLineEdit* EditTimes;
    QLineEdit* EditProbability;
    QLineEdit* EditCommand;
    QLineEdit* Preview; // the fault object as JSON, as it would go into a profile

signals:
    // An input changed: Fault() says something else now.
    void Edited();

private:
    void ShowParameters();
    void EnableTrigger();
    void ShowPreview();

    TToolTips FToolTips;
    QGridLayout* FParameterGrid;
    std::vector<std::pair<QString, QWidget*>> FParameterInputs; // the kind shown, in order
    std::vector<QLabel*> FParameterLabels;
};
