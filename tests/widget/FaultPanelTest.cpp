#include "app/FaultPanel.h"

#include "WindowFixture.h"
#include "app/FaultForm.h"
#include "app/LogPanel.h"
#include "engine/Profile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace {

class FaultPanelTest : public TWindowTest {
protected:
    void SetUp() override {
        Window.FaultDock->show();
        Window.show();
    }

    TFaultPanel& Panel() { return *Window.FaultPanel; }
    TFaultForm& Form() { return *Panel().Form; }

    // Types Text into the input of the form's parameter Name, or picks it from its choices.
    void Enter(const QString& Name, const QString& Text) {
        QWidget* Input = Form().ParameterInput(Name);
        ASSERT_NE(Input, nullptr) << Name.toStdString();
        if (auto* Box = qobject_cast<QComboBox*>(Input)) {
            const int Index = Box->findText(Text);
            ASSERT_GT(Index, 0) << Text.toStdString();
            Box->setCurrentIndex(Index);
        } else {
            static_cast<QLineEdit*>(Input)->setText(Text);
        }
    }

    QString Cell(int Row, TFaultPanel::TColumn Column) {
        return Panel().Table->item(Row, Column)->text();
    }
};

// Every kind of the catalogue can be added from the form alone: the required parameters typed in,
// everything else left at its default. The engine takes what the form built, and the table shows
// it.
TEST_F(FaultPanelTest, AddsEveryKind) {
    const std::map<QString, std::map<QString, QString>> Required = {
        {"corrupt", {{"field", "relative-time"}, {"value", "inf"}}},
        {"throttle", {{"bytes-per-second", "1000"}}},
        {"drift", {{"ppm", "-12.5"}}},
        {"jitter", {{"ms", "5"}}},
        {"delay-reply", {{"ms", "10"}}},
        {"replace-reply", {{"text", "+OK 7"}}},
    };
    for (int Kind = 0; Kind < fkKindCount; ++Kind) {
        const QString Name = FaultKindName(static_cast<TFaultKind>(Kind));
        SCOPED_TRACE(Name.toStdString());
        Form().SetKind(static_cast<TFaultKind>(Kind));
        const auto Found = Required.find(Name);
        if (Found != Required.end())
            for (const auto& [Param, Text] : Found->second)
                Enter(Param, Text);
        Panel().ButtonAdd->click();
        EXPECT_EQ(Panel().Message->text(), QStringLiteral("Added f%1.").arg(Kind + 1));
    }
    const QJsonArray Definitions = Emulator.Faults().Definitions();
    ASSERT_EQ(Definitions.size(), fkKindCount);
    ASSERT_EQ(Panel().Table->rowCount(), fkKindCount);
    for (int Kind = 0; Kind < fkKindCount; ++Kind) {
        EXPECT_EQ(Definitions[Kind][QLatin1String("kind")].toString(),
                  FaultKindName(static_cast<TFaultKind>(Kind)));
        EXPECT_EQ(Cell(Kind, TFaultPanel::fcKind), FaultKindName(static_cast<TFaultKind>(Kind)));
    }
    // Numbers go in as numbers, words as words.
    EXPECT_EQ(Definitions[fkDrift][QLatin1String("ppm")].toDouble(), -12.5);
    EXPECT_EQ(Definitions[fkCorrupt][QLatin1String("value")].toString(), QStringLiteral("inf"));
    EXPECT_EQ(Cell(fkCorrupt, TFaultPanel::fcParameters),
              QStringLiteral("field relative-time, value inf"));
    EXPECT_EQ(Cell(fkReplaceReply, TFaultPanel::fcParameters), QStringLiteral("text +OK 7"));
}

// What the form cannot express rightly is refused by the engine, whose message the panel shows as
// it is; nothing is added.
TEST_F(FaultPanelTest, ARefusalShowsTheEnginesMessage) {
    struct TCase {
        TFaultKind Kind;
        const char* Param; // empty: the trigger's value
        const char* Text;
        const char* Message;
    };
    const TCase Cases[] = {
        {fkSplit, "pieces", "1", "pieces takes a whole number from 2 to 1000, not 1"},
        {fkStall, "ms", "soon", "ms takes a whole number"},
        {fkThrottle, "ms", "10", "throttle needs bytes-per-second"},
        {fkDropPacket, "", "", "after-packets takes a whole number"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Message);
        Form().SetKind(Case.Kind);
        if (*Case.Param != 0) {
            Enter(QString::fromLatin1(Case.Param), QString::fromLatin1(Case.Text));
        } else {
            Form().TriggerBox->setCurrentIndex(1);
            Form().EditTriggerAt->setText(QString::fromLatin1(Case.Text));
        }
        Panel().ButtonAdd->click();
        EXPECT_EQ(Panel().Message->text(), QString::fromLatin1(Case.Message));
        EXPECT_EQ(Emulator.Faults().ActiveCount(), 0);
    }
    // The next edit clears the message.
    Form().EditId->setText(QStringLiteral("x"));
    EXPECT_TRUE(Panel().Message->text().isEmpty());
}

// A gap every 100 packets, made from the form while a client streams: the table counts its
// firings, the log with the per-packet lines hidden shows them, and the profile saved from the
// panel holds the fault and loads again elsewhere.
TEST_F(FaultPanelTest, ADropEveryHundredPacketsIsSeenAndSaved) {
    Form().SetKind(fkDropPacket);
    Form().EditId->setText(QStringLiteral("gap"));
    Form().TriggerBox->setCurrentText(QStringLiteral("after-packets"));
    Form().EditTriggerAt->setText(QStringLiteral("0"));
    Form().EditEvery->setText(QStringLiteral("100"));
    Form().EditTimes->setText(QStringLiteral("0"));
    EXPECT_EQ(Form().Preview->text(),
              QStringLiteral(R"({"after-packets":0,"every":100,"id":"gap","kind":"drop-packet",)"
                             R"("times":0})"));
    Panel().ButtonAdd->click();
    ASSERT_EQ(Panel().Table->rowCount(), 1);
    EXPECT_EQ(Cell(0, TFaultPanel::fcTrigger),
              QStringLiteral("after-packets 0, every 100, times 0"));
    EXPECT_EQ(Cell(0, TFaultPanel::fcFired), QStringLiteral("0"));

    StartOnFreePort();
    auto Client = ConnectClient();
    QTcpServer DataListener;
    ASSERT_TRUE(DataListener.listen(QHostAddress::LocalHost, 0));
    Window.EditSampleRate->setText(QStringLiteral("100000"));
    Window.Panel1->CheckBoxHideSent->setChecked(true);
    Command(*Client, QStringLiteral("startTransfer %1").arg(DataListener.serverPort()));
    ASSERT_TRUE(WaitFor([&] { return DataListener.hasPendingConnections(); }));
    ASSERT_TRUE(WaitFor([&] { return Cell(0, TFaultPanel::fcFired).toInt() >= 2; }, 20000));
    EXPECT_EQ(Command(*Client, QStringLiteral("stopTransfer")), QStringLiteral("+OK"));

    const QStringList Log = LogTexts();
    EXPECT_TRUE(Log.filter(QStringLiteral("Sent ")).isEmpty());
    EXPECT_TRUE(
        Log.filter(QRegularExpression(QStringLiteral(
                       "^Fault gap drop-packet: packet 0 \\(samples 0 to \\d+\\) not sent$")))
            .size() == 1)
        << Log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Log.filter(QRegularExpression(QStringLiteral("^Fault gap drop-packet: packet 100 ")))
                  .size(),
              1);

    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("profile.json"));
    Panel().SaveProfileTo(Path);
    TSettings Settings;
    TFaults Faults;
    LoadProfileFile(Path, Settings, Faults);
    ASSERT_EQ(Faults.Definitions().size(), 1);
    EXPECT_EQ(Faults.Definitions()[0].toObject(), Emulator.Faults().Definitions()[0].toObject());
    EXPECT_EQ(Settings.Text(siSampleRate), QStringLiteral("100000"));
}

// Remove acts on the selection (and says why it is disabled without one), Clear on everything, a
// profile loads all or nothing, and Reset brings back the start values.
TEST_F(FaultPanelTest, RemoveClearLoadAndReset) {
    for (const char* Id : {"a", "b", "c"})
        Emulator.Faults().Add(QJsonObject{{"id", Id}, {"kind", "stall"}});
    Panel().Refresh();
    ASSERT_EQ(Panel().Table->rowCount(), 3);
    EXPECT_FALSE(Panel().ButtonRemove->isEnabled());
    EXPECT_TRUE(Panel().ButtonRemove->toolTip().contains(QLatin1String("Disabled: select a fault")));
    Panel().Table->selectRow(1);
    ASSERT_TRUE(Panel().ButtonRemove->isEnabled());
    Panel().ButtonRemove->click();
    ASSERT_EQ(Panel().Table->rowCount(), 2);
    EXPECT_EQ(Cell(0, TFaultPanel::fcId), QStringLiteral("a"));
    EXPECT_EQ(Cell(1, TFaultPanel::fcId), QStringLiteral("c"));
    // A fault added by another road shows within a refresh.
    Emulator.Faults().Add(QJsonObject{{"id", "api"}, {"kind", "drop-reply"}});
    ASSERT_TRUE(WaitFor([&] { return Panel().Table->rowCount() == 3; }));
    Panel().ButtonClear->click();
    EXPECT_EQ(Panel().Table->rowCount(), 0);
    EXPECT_EQ(Emulator.Faults().ActiveCount(), 0);

    QTemporaryDir Dir;
    const QString Bad = Dir.filePath(QStringLiteral("bad.json"));
    QFile File(Bad);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(R"({"settings": {"sample-rate": "7"}, "faults": [{"kind": "nothing"}]})");
    File.close();
    Panel().LoadProfileFrom(Bad);
    ASSERT_EQ(Catcher.Dialogs().size(), 1u);
    EXPECT_TRUE(Catcher.Dialogs()[0].Text.contains(QLatin1String("unknown fault kind")));
    Catcher.Clear();
    EXPECT_NE(Emulator.Settings().Text(siSampleRate), QStringLiteral("7"));

    Emulator.CommandLineApplied();
    const QString Start = Emulator.Settings().Text(siSampleRate);
    Window.EditSampleRate->setText(QStringLiteral("123"));
    Emulator.Faults().Add(QJsonObject{{"kind", "drop-packet"}});
    Panel().ButtonReset->click();
    EXPECT_EQ(Emulator.Settings().Text(siSampleRate), Start);
    EXPECT_EQ(Panel().Table->rowCount(), 0);
    EXPECT_TRUE(WaitFor([&] { return Window.EditSampleRate->text() == Start; }));
}

} // namespace
