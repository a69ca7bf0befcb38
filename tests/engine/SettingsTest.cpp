/*
 * Tests TSettings. It checks the starting values from its table and setting a value from the
 * console text form of each kind. It also checks that SettingChanged fires only on a real change,
 * and that a list setting ends at its first blank line. A setting is named by a TSettingId, or
 * found by its console name with FindByName.
 */
#include "engine/Settings.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Reads the defaults through each accessor: Text, IsOn, Lines and ToJson. Keys of ToJson such as
// channels2 and auto-send are not the enum ids.
TEST(Settings, StartWithTheValuesOfTheTable) {
    TSettings Settings;
    EXPECT_EQ(Settings.Text(siPort), "8112");
    EXPECT_EQ(Settings.Text(siInvalidWelcomeText), QString::fromUtf8("invalid welcome! \u00b0C"));
    EXPECT_TRUE(Settings.IsOn(siSendResponses));
    EXPECT_FALSE(Settings.IsOn(siInvalidWelcome));
    EXPECT_EQ(Settings.Lines(siSampleRates),
              QStringList({"0.1", "1", "10", "100", "1000", "10000"}));
    EXPECT_EQ(Settings.Text(siSendPeriodMs), "100");
    EXPECT_EQ(Settings.ToJson().value("channels2").toArray().size(), 3);
    EXPECT_EQ(Settings.ToJson().value("auto-send").toBool(), true);
}

struct TTextCase {
    const char* Name;
    QString Text;
    QVariant Expected; // invalid: the text is refused
};

TEST(Settings, TakeTheConsoleTextFormOfEachKind) {
    const TTextCase Cases[] = {
        {"version", "", QString()},
        {"version", " 2.0 beta", QString(" 2.0 beta")},
        {"sample-rate", "abc", QString("abc")}, // texts are not judged when set
        {"send-responses", "off", false},
        {"send-responses", "on", true},
        {"send-responses", "yes", QVariant()},
        {"sample-rates", "[\"1\", \"\", \"2\"]", QStringList({"1", "", "2"})},
        {"sample-rates", "[]", QStringList()},
        {"sample-rates", "[1, 2]", QVariant()},
        {"sample-rates", "1, 2", QVariant()},
        {"send-period-ms", "5", QString("5")},
        {"send-period-ms", "7", QVariant()},
        {"config", "2", QString("2")},
        {"config", "3", QVariant()},
    };
    // A refused text throws ESettingError and keeps the old value. Plain texts are stored
    // unjudged, switches take only on and off, and lists take a JSON array of strings. Some
    // settings accept only certain texts, such as 5 but not 7.
    for (const TTextCase& C : Cases) {
        TSettings Settings;
        // The dereference relies on every name in the cases being found.
        const TSettingId Id = *TSettings::FindByName(C.Name);
        const QVariant Before = Settings.Value(Id);
        if (C.Expected.isValid()) {
            Settings.SetFromText(Id, C.Text);
            EXPECT_EQ(Settings.Value(Id), C.Expected) << C.Name << " " << C.Text.toStdString();
        } else {
            EXPECT_THROW(Settings.SetFromText(Id, C.Text), ESettingError) << C.Name;
            EXPECT_EQ(Settings.Value(Id), Before);
        }
    }
    // An unknown name gives an empty result instead of throwing.
    EXPECT_FALSE(TSettings::FindByName("no-such-setting"));
}

// Only one of the two SetValue calls may differ from the value already held, because just one
// signal is expected.
TEST(Settings, SignalOnlyRealChanges) {
    TSettings Settings;
    QSignalSpy Changes(&Settings, &TSettings::SettingChanged);
    Settings.SetValue(siSampleRate, QString("1"));
    Settings.SetValue(siSampleRate, QString("50.00"));
    ASSERT_EQ(Changes.size(), 1);
    // The signal's first argument is the id of the setting that changed.
    EXPECT_EQ(Changes.at(0).at(0).value<TSettingId>(), siSampleRate);
}

// A line of only blanks counts as blank: Lines stops before it, while AllLines keeps all three
// lines.
TEST(Settings, ListsCountUpToTheirFirstBlankLine) {
    TSettings Settings;
    Settings.SetFromText(siChannels1, "[\"a;b;c;32fs\", \" \", \"d;e;f;32is\"]");
    EXPECT_EQ(Settings.Lines(siChannels1), QStringList({"a;b;c;32fs"}));
    EXPECT_EQ(Settings.AllLines(siChannels1).size(), 3);
}

} // namespace
