/*
 * An editor that builds one fault as a JSON object. The kind chosen decides which parameter inputs
 * exist (rebuilt on each kind change), which triggers are offered and which common inputs are
 * enabled. Every change runs ShowParameters, EnableTrigger and ShowPreview in that order. The
 * trigger list comes from ShowParameters, Fault reads the enabled states, and the preview re-emits
 * Edited. Fault is what callers take.
 */
#include "app/FaultForm.h"

#include "engine/JsonText.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>

namespace {

// A number where Text is one (as JSON writes it), otherwise the text itself: the engine then says
// what the member takes.
QJsonValue NumberOrText(const QString& Text) {
    // QJsonDocument parses only an array or object, so the text is wrapped in brackets. "12"
    // becomes the number 12 and "1e3" becomes 1000. "abc", "12abc", "1,2" (two elements) and
    // "true" (not a number) stay as text.
    const QJsonDocument Document =
        QJsonDocument::fromJson(QByteArray("[") + Text.toUtf8() + QByteArray("]"));
    if (Document.isArray() && Document.array().size() == 1 && Document.array().first().isDouble())
        return Document.array().first();
    return Text;
}

// What an empty input of Param means.
QString EmptyMeaning(const TFaultParam& Param) {
    // Required wins over a default. A default that is undefined counts as none, leaving
    // "automatic".
    if (Param.Required)
        return QStringLiteral("required");
    if (!Param.Default.isUndefined())
        return QStringLiteral("default ") + CompactJsonText(Param.Default);
    return QStringLiteral("automatic");
}

// What Param takes, for its tooltip.
QString Takes(const TFaultParam& Param) {
    // Every enum value returns above; the empty string is only for a value outside the enum.
    switch (Param.Type) {
    case fpWhole:
    case fpNumber:
        return QStringLiteral("Takes %1.").arg(FaultNumberRange(Param));
    case fpChoice:
        return QStringLiteral("One of %1.").arg(Param.Choices.join(QStringLiteral(", ")));
    case fpText:
        return QStringLiteral("Any text.");
    case fpCorruptValue:
        return QStringLiteral(
            "The field's new value in its own type: a number, or nan, inf or -inf "
            "for relative-time. Empty: +1, and nan for relative-time; markers "
            "take none (their first byte is inverted).");
    }
    return {};
}

// Item 0 of the trigger box is always one of these two. Items after it are counted triggers whose
// text is itself the JSON member name, such as "after-ms".
const QString NextOpportunity = QStringLiteral("next opportunity");
const QString EachTransfer = QStringLiteral("each startTransfer");

} // namespace

TFaultForm::TFaultForm(QWidget* Parent) : QWidget(Parent) {
    KindBox = new QComboBox;
    // Each item stores its kind as an int, which Kind() reads back, so the item order does not
    // matter.
    for (int Kind = 0; Kind < fkKindCount; ++Kind)
        KindBox->addItem(FaultKindName(static_cast<TFaultKind>(Kind)), Kind);
    KindBox->setToolTip(QStringLiteral("What goes wrong; docs/faults.md says what the client sees "
                                       "for each kind."));
    EditId = new QLineEdit;
    EditId->setPlaceholderText(QStringLiteral("automatic: f1, f2, …"));
    EditId->setToolTip(QStringLiteral(
        "A name of your choice for the fault: letters, digits, _ . - (at most 64)."));
    TriggerBox = new QComboBox;
    FToolTips.Explain(TriggerBox,
                      QStringLiteral("Where the fault first fires: the next opportunity, or the "
                                     "packet, ms or command counted from the start."),
                      QStringLiteral("a fault of the connect fires at each startTransfer until it "
                                     "retires; it takes no trigger"));
    EditTriggerAt = new QLineEdit;
    // Wide enough for ten digits.
    EditTriggerAt->setMinimumWidth(
        EditTriggerAt->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
    const QString ChooseTrigger =
        QStringLiteral("choose a trigger first: after-packets, after-ms or after-commands");
    FToolTips.Explain(EditTriggerAt,
                      QStringLiteral("The packet index, ms or command index at which the fault "
                                     "may fire first, counted from 0."),
                      ChooseTrigger);
    EditEvery = new QLineEdit;
    EditEvery->setPlaceholderText(QStringLiteral("0"));
    FToolTips.Explain(EditEvery,
                      QStringLiteral("After a firing, fire again at least this many packets, ms "
                                     "or commands later, as the trigger counts; 0: the next "
                                     "opportunity."),
                      ChooseTrigger);
    EditTimes = new QLineEdit;
    EditTimes->setPlaceholderText(QStringLiteral("1"));
    EditTimes->setToolTip(QStringLiteral("Firings before the fault retires; 0: it never retires."));
    EditProbability = new QLineEdit;
    EditProbability->setPlaceholderText(QStringLiteral("1"));
    EditProbability->setToolTip(QStringLiteral("The chance, from 0 to 1, that an opportunity "
                                               "fires, drawn from the generator of the seed."));
    EditCommand = new QLineEdit;
    EditCommand->setPlaceholderText(QStringLiteral("*"));
    FToolTips.Explain(EditCommand,
                      QStringLiteral("The command whose reply the fault meets, in any letter "
                                     "case; empty or *: every command."),
                      QStringLiteral("only a fault of the command channel (delay-reply … "
                                     "close-command) meets a command"));
    Preview = new QLineEdit;
    Preview->setReadOnly(true);
    Preview->setToolTip(QStringLiteral("The fault as a JSON object: what `fault add`, POST /faults "
                                       "and a profile file take."));

    auto* Layout = new QGridLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    // Puts a caption and its input side by side. Column 0 or 2 places the pair in the left or
    // right half of the four-column grid.
    const auto AddRow = [Layout](int Row, const char* Caption, QWidget* Input, int Column = 0) {
        auto* Label = new QLabel(QString::fromLatin1(Caption));
        Label->setBuddy(Input);
        Layout->addWidget(Label, Row, Column);
        Layout->addWidget(Input, Row, Column + 1);
    };
    AddRow(0, "Kind:", KindBox);
    AddRow(0, "Id:", EditId, 2);
    // The trigger choice and its value share one cell, with the caption's buddy being the choice.
    auto* Trigger = new QHBoxLayout;
    Trigger->addWidget(TriggerBox);
    Trigger->addWidget(EditTriggerAt);
    auto* TriggerLabel = new QLabel(QStringLiteral("Trigger:"));
    TriggerLabel->setBuddy(TriggerBox);
    Layout->addWidget(TriggerLabel, 1, 0);
    Layout->addLayout(Trigger, 1, 1);
    AddRow(1, "Every:", EditEvery, 2);
    AddRow(2, "Times:", EditTimes);
    AddRow(2, "Probability:", EditProbability, 2);
    AddRow(3, "Command:", EditCommand);
    // Holds the kind's own parameters and spans all four columns. ShowParameters refills it on
    // each kind change.
    FParameterGrid = new QGridLayout;
    Layout->addLayout(FParameterGrid, 4, 0, 1, 4);
    auto* PreviewLabel = new QLabel(QStringLiteral("JSON:"));
    PreviewLabel->setBuddy(Preview);
    Layout->addWidget(PreviewLabel, 5, 0);
    Layout->addWidget(Preview, 5, 1, 1, 3);
    Layout->setColumnStretch(1, 1);
    Layout->setColumnStretch(3, 1);

    // A kind change must rebuild the parameters first. Fault pairs FParameterInputs with
    // FaultParameters(Kind()) by index, and EnableTrigger reads the trigger list that
    // ShowParameters refills.
    connect(KindBox, &QComboBox::currentIndexChanged, this, [this] {
        ShowParameters();
        EnableTrigger();
        ShowPreview();
    });
    connect(TriggerBox, &QComboBox::currentIndexChanged, this, [this] {
        EnableTrigger();
        ShowPreview();
    });
    for (QLineEdit* Edit :
         {EditId, EditTriggerAt, EditEvery, EditTimes, EditProbability, EditCommand})
        connect(Edit, &QLineEdit::textChanged, this, &TFaultForm::ShowPreview);
    // The same three steps as on a kind change, so the form starts consistent with the first kind.
    ShowParameters();
    EnableTrigger();
    ShowPreview();
}

TFaultKind TFaultForm::Kind() const {
    return static_cast<TFaultKind>(KindBox->currentData().toInt());
}

void TFaultForm::SetKind(TFaultKind Kind) {
    // Selecting the same kind again emits no change signal, so the three steps are called here
    // too. Running ShowParameters also empties the parameter inputs by recreating them.
    KindBox->setCurrentIndex(KindBox->findData(static_cast<int>(Kind)));
    for (QLineEdit* Edit :
         {EditId, EditTriggerAt, EditEvery, EditTimes, EditProbability, EditCommand})
        Edit->clear();
    ShowParameters();
    EnableTrigger();
    ShowPreview();
}

// Looks the input up by parameter name. Returns nullptr when the current kind has no such
// parameter.
QWidget* TFaultForm::ParameterInput(const QString& Name) const {
    for (const auto& [ParamName, Input] : FParameterInputs)
        if (ParamName == Name)
            return Input;
    return nullptr;
}

void TFaultForm::ShowParameters() {
    // Deleting a widget also takes it out of its layout, so the old kind's rows disappear before
    // the new ones are added.
    for (const auto& Input : FParameterInputs)
        delete Input.second;
    for (QLabel* Label : FParameterLabels)
        delete Label;
    FParameterInputs.clear();
    FParameterLabels.clear();
    const std::vector<TFaultParam>& Params = FaultParameters(Kind());
    for (std::size_t I = 0; I < Params.size(); ++I) {
        const TFaultParam& Param = Params[I];
        QWidget* Input = nullptr;
        if (Param.Type == fpChoice) {
            auto* Box = new QComboBox;
            // Index 0 stands for leaving the member out, captioned with what that means, such as
            // "(required)". Fault skips it.
            Box->addItem(QStringLiteral("(%1)").arg(EmptyMeaning(Param)));
            Box->addItems(Param.Choices);
            connect(Box, &QComboBox::currentIndexChanged, this, &TFaultForm::ShowPreview);
            Input = Box;
        } else {
            auto* Edit = new QLineEdit;
            Edit->setPlaceholderText(EmptyMeaning(Param));
            connect(Edit, &QLineEdit::textChanged, this, &TFaultForm::ShowPreview);
            Input = Edit;
        }
        const QString Name = QString::fromLatin1(Param.Name);
        Input->setObjectName(Name);
        Input->setToolTip(Takes(Param));
        auto* Label = new QLabel(Name + QLatin1Char(':'));
        Label->setBuddy(Input);
        // Two parameters to a row, as the common members above.
        const int Row = static_cast<int>(I / 2);
        const int Column = static_cast<int>(I % 2) * 2;
        FParameterGrid->addWidget(Label, Row, Column);
        FParameterGrid->addWidget(Input, Row, Column + 1);
        FParameterGrid->setColumnStretch(Column + 1, 1);
        FParameterInputs.emplace_back(Name, Input);
        FParameterLabels.push_back(Label);
    }
    // Refilling the box would emit currentIndexChanged partway through the rebuild. The blocker
    // suppresses that, and the callers run EnableTrigger and ShowPreview afterwards.
    const QSignalBlocker Blocker(TriggerBox);
    TriggerBox->clear();
    switch (FaultFamily(Kind())) {
    case ffData:
        TriggerBox->addItems(
            {NextOpportunity, QStringLiteral("after-packets"), QStringLiteral("after-ms")});
        break;
    case ffCommand:
        TriggerBox->addItems(
            {NextOpportunity, QStringLiteral("after-commands"), QStringLiteral("after-ms")});
        break;
    case ffConnection:
        // A connection fault has this one item only, so no counted trigger can be chosen for it.
        TriggerBox->addItem(EachTransfer);
        break;
    }
}

void TFaultForm::EnableTrigger() {
    const bool Connection = FaultFamily(Kind()) == ffConnection;
    // Index 0 is the uncounted choice, so a connection fault's single item leaves trigger-at and
    // every disabled.
    const bool Counted = TriggerBox->currentIndex() > 0;
    TriggerBox->setEnabled(!Connection);
    EditTriggerAt->setEnabled(Counted);
    EditEvery->setEnabled(Counted);
    EditCommand->setEnabled(FaultFamily(Kind()) == ffCommand);
}

QJsonObject TFaultForm::Fault() const {
    QJsonObject Object{{QStringLiteral("kind"), FaultKindName(Kind())}};
    // A disabled or empty edit is left out of the object, so inputs that do not apply to the kind
    // never reach it.
    const auto Put = [&Object](const QString& Name, const QLineEdit* Edit, bool Number) {
        if (Edit->isEnabled() && !Edit->text().isEmpty())
            Object.insert(Name, Number ? NumberOrText(Edit->text()) : QJsonValue(Edit->text()));
    };
    Put(QStringLiteral("id"), EditId, false);
    if (TriggerBox->currentIndex() > 0)
        // A trigger chosen without its value is given empty, so that the engine says so.
        Object.insert(TriggerBox->currentText(), NumberOrText(EditTriggerAt->text()));
    Put(QStringLiteral("every"), EditEvery, true);
    Put(QStringLiteral("times"), EditTimes, true);
    Put(QStringLiteral("probability"), EditProbability, true);
    Put(QStringLiteral("command"), EditCommand, false);
    const std::vector<TFaultParam>& Params = FaultParameters(Kind());
    for (std::size_t I = 0; I < Params.size(); ++I) {
        // FParameterInputs has one entry per parameter, in the same order, because ShowParameters
        // built it from FaultParameters(Kind()) on the last kind change.
        const auto& [Name, Input] = FParameterInputs[I];
        if (const auto* Box = qobject_cast<const QComboBox*>(Input)) {
            if (Box->currentIndex() > 0)
                Object.insert(Name, Box->currentText());
        } else {
            // Only text parameters go in as strings; all others go through NumberOrText.
            Put(Name, static_cast<const QLineEdit*>(Input), Params[I].Type != fpText);
        }
    }
    return Object;
}

void TFaultForm::ShowPreview() {
    // Runs on every edit, so Edited fires on each change, not only once editing is finished.
    Preview->setText(CompactJsonText(Fault()));
    emit Edited();
}
