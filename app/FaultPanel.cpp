/*
 * Connects the desk's fault widgets to the emulator's fault engine. Refresh reads the engine's
 * journal and definitions and rebuilds the table only when that pair differs from the snapshot in
 * FShown. While the panel is shown, a timer calls Refresh four times a second. Each button action
 * calls the engine, reports in Message through Say and then refreshes at once instead of waiting
 * for the timer tick. Saving a profile is the exception, since it leaves the fault list as it was.
 */
#include "app/FaultPanel.h"

#include "app/ErrorDialog.h"
#include "app/FaultForm.h"
#include "engine/Emulator.h"
#include "engine/JsonText.h"
#include "engine/Profile.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Polling period of the table while the panel is shown; hideEvent stops the timer, so a hidden
// panel costs nothing.
constexpr int RefreshMs = 250;

// The members of a fault object that say when it fires; everything else but id and kind is a
// parameter of its kind.
const QStringList TriggerMembers = {"after-packets", "after-ms",    "after-commands", "command",
                                    "every",         "probability", "times"};

// A string shows without quotes (a "command" member reads as its bare text); numbers, booleans,
// arrays and objects show as compact JSON.
QString ValueText(const QJsonValue& Value) {
    return Value.isString() ? Value.toString() : CompactJsonText(Value);
}

// "name value, name value" of the members of Definition that Wanted selects, in the object's order.
template <typename TWanted>
QString Members(const QJsonObject& Definition, TWanted Wanted) {
    // Parts keep the order in which the object iterates its keys. For example,
    // {"after-ms":500,"times":3} with the trigger filter gives "after-ms 500, times 3". When
    // nothing matches, the result is the empty string.
    QStringList Parts;
    for (auto It = Definition.begin(); It != Definition.end(); ++It)
        if (Wanted(It.key()))
            Parts.append(It.key() + QLatin1Char(' ') + ValueText(It.value()));
    return Parts.join(QStringLiteral(", "));
}

// Caption and tooltip are taken as UTF-8, so captions such as "Load Profile…" keep their ellipsis.
// An empty ToolTip leaves the button without one.
QPushButton* NewButton(const char* Name, const char* Caption, const char* ToolTip) {
    auto* Button = new QPushButton(QString::fromUtf8(Caption));
    Button->setObjectName(QString::fromLatin1(Name));
    Button->setToolTip(QString::fromUtf8(ToolTip));
    return Button;
}

} // namespace

// Rows are added by Refresh; the table starts with none.
TFaultPanel::TFaultPanel(TEmulator& Emulator, QWidget* Parent)
    : QWidget(Parent), FEmulator(Emulator) {
    setObjectName(QStringLiteral("FaultPanel"));
    Table = new QTableWidget(0, fcColumnCount);
    Table->setObjectName(QStringLiteral("FaultTable"));
    Table->setHorizontalHeaderLabels({QStringLiteral("Id"), QStringLiteral("Kind"),
                                      QStringLiteral("Parameters"), QStringLiteral("Trigger"),
                                      QStringLiteral("Fired"), QStringLiteral("Retired")});
    // The table is read-only and selects whole rows, which is what selectedRows() in Refresh and
    // RemoveSelected rely on.
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->verticalHeader()->hide();
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->setToolTip(QStringLiteral("The active faults in the order of adding: how often each "
                                     "has fired, and whether it has retired."));
    Form = new TFaultForm;
    Form->setObjectName(QStringLiteral("FaultForm"));
    ButtonAdd = NewButton("ButtonAddFault", "Add", "Adds the fault that the form describes.");
    ButtonRemove = NewButton("ButtonRemoveFault", "Remove", "");
    FToolTips.Explain(ButtonRemove, QStringLiteral("Removes the selected faults."),
                      QStringLiteral("select a fault in the table first"));
    ButtonClear = NewButton("ButtonClearFaults", "Clear", "Removes every fault.");
    ButtonLoad = NewButton("ButtonLoadProfile", "Load Profile…",
                           "Loads settings and faults from a profile file (all or nothing).");
    ButtonSave = NewButton("ButtonSaveProfile", "Save Profile…",
                           "Saves every setting and every active fault to a profile file, for "
                           "--config, load or PUT /profile.");
    ButtonReset = NewButton("ButtonReset", "Reset",
                            "Every setting but the ports, the API's address and the seed, and the "
                            "fault list, back to what they were at the start; the server and a "
                            "transfer carry on.");
    Message = new QLabel;
    Message->setObjectName(QStringLiteral("FaultMessage"));
    Message->setWordWrap(true);
    Message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Remove and Clear sit on the left and the profile buttons on the right; the message takes the
    // spare width beside Add.
    auto* Buttons = new QHBoxLayout;
    for (QPushButton* Button : {ButtonRemove, ButtonClear})
        Buttons->addWidget(Button);
    Buttons->addStretch(1);
    for (QPushButton* Button : {ButtonLoad, ButtonSave, ButtonReset})
        Buttons->addWidget(Button);
    auto* AddRow = new QHBoxLayout;
    AddRow->addWidget(Message, 1);
    AddRow->addWidget(ButtonAdd);
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Table, 1);
    Layout->addLayout(Buttons);
    Layout->addWidget(Form);
    Layout->addLayout(AddRow);

    connect(ButtonAdd, &QPushButton::clicked, this, &TFaultPanel::AddFault);
    // Any change in the form wipes the last message, so an old refusal does not stay under a fault
    // that now reads differently.
    connect(Form, &TFaultForm::Edited, Message, &QLabel::clear);
    connect(ButtonRemove, &QPushButton::clicked, this, &TFaultPanel::RemoveSelected);
    connect(ButtonClear, &QPushButton::clicked, this, &TFaultPanel::ClearFaults);
    connect(ButtonLoad, &QPushButton::clicked, this, &TFaultPanel::ButtonLoadClick);
    connect(ButtonSave, &QPushButton::clicked, this, &TFaultPanel::ButtonSaveClick);
    connect(ButtonReset, &QPushButton::clicked, this, &TFaultPanel::ResetToStart);
    // Remove is enabled only while rows are selected; the calls below give it its first state.
    connect(Table, &QTableWidget::itemSelectionChanged, this, &TFaultPanel::EnableRemove);
    FRefreshTimer.setInterval(RefreshMs);
    connect(&FRefreshTimer, &QTimer::timeout, this, &TFaultPanel::Refresh);
    // Fills the table before the panel is first shown and disables Remove, since nothing is
    // selected yet.
    Refresh();
    EnableRemove();
}

// Refreshes at once so a panel that becomes visible is current immediately, not 250 ms later.
void TFaultPanel::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    Refresh();
    FRefreshTimer.start();
}

void TFaultPanel::hideEvent(QHideEvent* Event) {
    QWidget::hideEvent(Event);
    FRefreshTimer.stop();
}

// Nothing is rebuilt while the journal and definitions are equal to what the table already shows.
// This keeps the timer tick cheap and leaves the rows, and the operator's selection, untouched.
void TFaultPanel::Refresh() {
    const TFaults& Faults = FEmulator.Faults();
    const QJsonArray Shown{Faults.Journal(), Faults.Definitions()};
    if (Shown == FShown)
        return;
    FShown = Shown;
    QHash<QString, QJsonObject> Definitions;
    // Definitions are keyed by id so that each journal entry can find its own definition. An id
    // with no definition gets an empty object, which shows "next opportunity" and no parameters.
    for (const QJsonValue& Definition : Shown[1].toArray())
        Definitions.insert(Definition[QLatin1String("id")].toString(), Definition.toObject());
    // The selection is remembered by fault id before the rows are replaced, then restored by id. A
    // selected fault therefore stays selected even if its row moves.
    QSet<QString> Selected;
    for (const QModelIndex& Row : Table->selectionModel()->selectedRows())
        Selected.insert(Table->item(Row.row(), fcId)->text());

    const QJsonArray Journal = Shown[0].toArray();
    Table->setRowCount(static_cast<int>(Journal.size()));
    for (int Row = 0; Row < Journal.size(); ++Row) {
        const QJsonObject Entry = Journal[Row].toObject();
        const QString Id = Entry[QLatin1String("id")].toString();
        const QJsonObject Definition = Definitions.value(Id);
        // If none of the after- members is present, the fault fires at the next opportunity. For
        // example, {"probability":0.5} shows "next opportunity, probability 0.5", and a fault with
        // no trigger members shows just "next opportunity". A fault with
        // {"after-packets":10,"times":2} shows "after-packets 10, times 2".
        QString Trigger =
            Members(Definition, [](const QString& Name) { return TriggerMembers.contains(Name); });
        if (!Definition.contains(QStringLiteral("after-packets")) &&
            !Definition.contains(QStringLiteral("after-ms")) &&
            !Definition.contains(QStringLiteral("after-commands")))
            Trigger = Trigger.isEmpty() ? QStringLiteral("next opportunity")
                                        : QStringLiteral("next opportunity, ") + Trigger;
        // Every member that is not id, kind or a trigger member counts as a parameter of the kind.
        const QString Parameters = Members(Definition, [](const QString& Name) {
            return Name != QLatin1String("id") && Name != QLatin1String("kind") &&
                   !TriggerMembers.contains(Name);
        });
        const QJsonArray Firings = Entry[QLatin1String("firings")].toArray();
        // Filled in TColumn order so that Column indexes the right text. Fired is shown as an
        // integer, and retired as yes or no.
        const QString Texts[fcColumnCount] = {
            Id,
            Entry[QLatin1String("kind")].toString(),
            Parameters,
            Trigger,
            QString::number(Entry[QLatin1String("fired")].toInteger()),
            Entry[QLatin1String("retired")].toBool() ? QStringLiteral("yes")
                                                     : QStringLiteral("no")};
        // Every cell's tooltip carries the whole definition. The Fired cell's tooltip is then
        // replaced by the first entry of the firings array, when there is one.
        const QString Whole = CompactJsonText(Definition);
        for (int Column = 0; Column < fcColumnCount; ++Column) {
            auto* Item = new QTableWidgetItem(Texts[Column]);
            Item->setToolTip(Whole);
            Table->setItem(Row, Column, Item);
        }
        if (!Firings.isEmpty())
            Table->item(Row, fcFired)
                ->setToolTip(QStringLiteral("The last firing: ") +
                             CompactJsonText(Firings.first()));
        if (Selected.contains(Id))
            Table->selectRow(Row);
    }
    // The selection may have shrunk if selected faults are gone, so Remove's state is recomputed.
    Table->resizeColumnsToContents();
    EnableRemove();
}

void TFaultPanel::Say(const QString& Text, bool Failure) {
    // An empty style sheet puts a success message back in the default colour after a red refusal.
    Message->setStyleSheet(Failure ? QStringLiteral("color: #b00020;") : QString());
    Message->setText(Text);
}

void TFaultPanel::EnableRemove() {
    ButtonRemove->setEnabled(Table->selectionModel()->hasSelection());
}

// The engine validates the fault; a refusal shows its message in red, and the form keeps its
// inputs so they can be corrected. Refresh runs in either case.
void TFaultPanel::AddFault() {
    try {
        const QString Id = FEmulator.Faults().Add(Form->Fault());
        Say(QStringLiteral("Added %1.").arg(Id), false);
    } catch (const EFaultError& E) {
        Say(QString::fromStdString(E.what()), true);
    }
    Refresh();
}

void TFaultPanel::RemoveSelected() {
    // Ids are read from the table before any removal, so every selected fault is covered.
    QStringList Ids;
    for (const QModelIndex& Row : Table->selectionModel()->selectedRows())
        Ids.append(Table->item(Row.row(), fcId)->text());
    for (const QString& Id : Ids) {
        try {
            FEmulator.Faults().Remove(Id);
        } catch (const EFaultError&) {
            // Removed meanwhile by another road (the control API): gone either way.
        }
    }
    Say(QStringLiteral("Removed %1.").arg(Ids.join(QStringLiteral(", "))), false);
    Refresh();
}

// The table empties on the Refresh that follows.
void TFaultPanel::ClearFaults() {
    FEmulator.Faults().Clear();
    Say(QStringLiteral("Removed every fault."), false);
    Refresh();
}

// A cancelled dialog returns an empty path, and then nothing is loaded.
void TFaultPanel::ButtonLoadClick() {
    const QString Path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load a profile"), QString(),
                                     QStringLiteral("Profiles (*.json);;All files (*)"));
    if (!Path.isEmpty())
        LoadProfileFrom(Path);
}

// Offers daqemu-profile.json as the default name; cancelling returns an empty path and saves
// nothing.
void TFaultPanel::ButtonSaveClick() {
    const QString Path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save the profile"), QStringLiteral("daqemu-profile.json"),
        QStringLiteral("Profiles (*.json);;All files (*)"));
    if (!Path.isEmpty())
        SaveProfileTo(Path);
}

// RunOperatorAction returns true when the load succeeds; on failure it hands the error to
// ShowErrorBox. Refresh runs either way, because the fault list may have changed.
void TFaultPanel::LoadProfileFrom(const QString& Path) {
    if (FEmulator.RunOperatorAction(
            QStringLiteral("failed to load the profile"),
            [&] { LoadProfileFile(Path, FEmulator.Settings(), FEmulator.Faults()); }, ShowErrorBox))
        Say(QStringLiteral("Loaded %1.").arg(Path), false);
    Refresh();
}

// No Refresh is needed here, because saving reads the settings and faults without changing them.
void TFaultPanel::SaveProfileTo(const QString& Path) {
    if (FEmulator.RunOperatorAction(
            QStringLiteral("failed to save the profile"),
            [&] { SaveProfileFile(Path, FEmulator.Settings(), FEmulator.Faults()); }, ShowErrorBox))
        Say(QStringLiteral("Saved %1.").arg(Path), false);
}

// The reset replaces the fault list, so the table is refreshed whether or not it succeeded.
void TFaultPanel::ResetToStart() {
    if (FEmulator.RunOperatorAction(
            QStringLiteral("failed to reset"), [this] { FEmulator.Reset(); }, ShowErrorBox))
        Say(QStringLiteral("Settings and faults are back to their start values."), false);
    Refresh();
}
