// Faults and profiles through the headless console of the real daqemu binary: the operator
// lines, the journal, profiles that load all or nothing, reset, and --config.

#include "EmulatorTest.h"
#include "TempFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Wrapping the text in brackets lets a bare scalar parse as well as an object or array; "{...}"
// becomes "[{...}]" and its first element is returned.
QJsonValue ParseJson(const std::string& Text) {
    const QJsonDocument Document =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + Text + "]"));
    // Malformed text yields a null document, which is not an array.
    if (!Document.isArray())
        throw std::runtime_error("not JSON: " + Text);
    return Document.array().first();
}

class TFaultConsoleTest : public TEmulatorTest {
protected:
    // The answer to Line, which must begin with "ok"; what follows "ok ".
    std::string Ok(const std::string& Line) {
        // An answer of "ok f1" gives "f1". Both "ok" and "ok " give an empty string, since neither
        // is longer than three characters.
        const std::string Answer = Emulator().Command(Line);
        if (Answer != "ok" && !Answer.starts_with("ok "))
            throw std::runtime_error(Line + " was answered " + Answer);
        return Answer.size() > 3 ? Answer.substr(3) : std::string();
    }
    // The "faults" answer is a JSON array of journal entries, in the order the faults were added.
    QJsonArray Journal() { return ParseJson(Ok("faults")).toArray(); }
    QJsonObject Show() { return ParseJson(Ok("show")).toObject(); }
    std::vector<std::string> Ids() {
        std::vector<std::string> Result;
        for (const QJsonValue& Entry : Journal())
            Result.push_back(Entry.toObject().value("id").toString().toStdString());
        return Result;
    }
};

using TIds = std::vector<std::string>;

TEST_F(TFaultConsoleTest, FaultLinesAddRemoveAndClearTheListThatTheJournalShows) {
    // Generated ids count f1, f2 and so on. A fault given an explicit id such as "slow" takes no
    // number, so the next generated id is f2.
    EXPECT_EQ(Ok(R"(fault add {"kind": "drop-packet", "after-packets": 50})"), "f1");
    EXPECT_EQ(Ok(R"(fault add {"id": "slow", "kind": "delay-reply", "ms": 20})"), "slow");
    EXPECT_EQ(Ok(R"(fault add {"kind": "stall"})"), "f2");
    EXPECT_EQ(Ids(), TIds({"f1", "slow", "f2"}));
    // QJsonObject keeps its keys sorted, so the compact form is stable. A new entry has fired 0,
    // no firings and is not retired, with no kind-specific members.
    const QJsonObject First = Journal()[0].toObject();
    EXPECT_EQ(QJsonDocument(First).toJson(QJsonDocument::Compact).toStdString(),
              R"({"fired":0,"firings":[],"id":"f1","kind":"drop-packet","retired":false})");

    EXPECT_EQ(Ok("fault remove slow"), "");
    EXPECT_EQ(Ids(), TIds({"f1", "f2"}));
    EXPECT_EQ(Ok(R"(fault add {"kind": "stall"})"), "f3"); // the counter never restarts
    EXPECT_EQ(Ok("fault clear"), "");
    EXPECT_EQ(Ids(), TIds());
    // Clearing does not reset the counter either: after f3 and a clear, the next fault is f4.
    EXPECT_EQ(Ok(R"(fault add {"kind": "stall"})"), "f4");
}

TEST_F(TFaultConsoleTest, RefusesBadFaultLinesWithOneErrorLineAndChangesNothing) {
    Ok(R"(fault add {"id": "taken", "kind": "stall"})");
    // Errors are matched as prefixes, so any detail after the prefix, such as the parser's message
    // after "takes a JSON object: ", may vary.
    const struct {
        std::string Line;
        std::string Error;
    } Cases[] = {
        {"fault add", "error: unknown operator line 'fault add' "},
        {"fault add {", "error: fault add takes a JSON object: "},
        {"fault add [1]", "error: a fault is a JSON object"},
        {R"(fault add {"kind": "stall", "id": "taken"})",
         "error: a fault with the id \"taken\" is active already"},
        {R"(fault add {"kind": "stall", "pieces": 2})",
         "error: unknown member \"pieces\" for a stall fault"},
        {"fault remove nosuch", "error: no fault has the id \"nosuch\""},
        {"fault explode", "error: unknown operator line 'fault explode' "},
        {"faults now", "error: unknown operator line 'faults now' "},
    };
    // After each refused line the journal must still hold only "taken".
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Line);
        EXPECT_TRUE(Emulator().Command(Case.Line).starts_with(Case.Error));
        EXPECT_EQ(Ids(), TIds({"taken"}));
    }
}

TEST_F(TFaultConsoleTest, HelpListsTheOperatorLines) {
    const std::string Help = Ok("help");
    for (const char* Line :
         {"set NAME VALUE", "press BUTTON", "show", "fault add JSON", "fault remove ID",
          "fault clear", "faults", "reset", "load FILE", "save FILE", "help"})
        EXPECT_NE(Help.find(Line), std::string::npos) << Line;
}

TEST_F(TFaultConsoleTest, TheLogSaysTheSeedAtTheStartAndWhenItIsSet) {
    // The returned index of the start-up seed line lets the later wait look only from the next
    // line on.
    const std::size_t Start = Emulator().WaitForLogMatching("Random seed [0-9]+");
    EXPECT_EQ(Emulator().LogLines()[Start],
              "Random seed " + Show().value("seed").toString().toStdString());
    // 18446744073709551615 is 2^64-1, the largest accepted value. The bad cases are one above it,
    // a negative, hex, a doubled space and a missing value.
    Ok("set seed 18446744073709551615");
    Emulator().WaitForLog("Random seed 18446744073709551615", Start + 1);
    for (const char* Bad : {"set seed 18446744073709551616", "set seed -1", "set seed 0x10",
                            "set seed  5", "set seed"})
        EXPECT_TRUE(Emulator().Command(Bad).starts_with("error: seed takes a whole number")) << Bad;
}

TEST_F(TFaultConsoleTest, AProfileLoadsAllOrNothingAndSaveWritesWhatLoadReads) {
    Ok(R"(fault add {"id": "before", "kind": "stall"})");
    // This is captured once, after "before" was added, and compared after every refused load to
    // show nothing was applied.
    const std::string Before = Ok("show");
    const struct {
        std::string Profile;
        std::string Error; // after the file's name and ": "
    } Bad[] = {
        {"{", "not JSON: "},
        {"[]", "a profile is a JSON object with settings and faults"},
        {R"({"setings": {}})", "unknown member 'setings' of a profile (settings, faults)"},
        {R"({"settings": {"sample-rate": "5", "nosuch": "1"}})",
         "unknown setting 'nosuch' (see daqemu --help)"},
        {R"({"settings": {"sample-rate": 5}})", "setting sample-rate takes a string"},
        {R"({"settings": {"auto-send": "on"}})", "setting auto-send takes true or false"},
        {R"({"settings": {"sample-rate": "5"}, "faults": [{"kind": "stall"}, {"kind": "x"}]})",
         "fault 2: unknown fault kind \"x\""},
        {R"({"settings": {"sample-rate": "5"}, "faults": [{"id": "a", "kind": "stall"},
            {"id": "a", "kind": "stall"}]})",
         "two faults have the id \"a\""},
        {R"({"faults": {"kind": "stall"}})", "faults takes an array of fault objects"},
    };
    for (const auto& Case : Bad) {
        SCOPED_TRACE(Case.Profile);
        const TTempFile File(Case.Profile);
        EXPECT_TRUE(Emulator()
                        .Command("load " + File.Path())
                        .starts_with("error: " + File.Path() + ": " + Case.Error));
        // This holds even when valid parts come before the bad one, e.g. sample-rate "5" ahead of
        // the unknown "nosuch".
        EXPECT_EQ(Ok("show"), Before);
        EXPECT_EQ(Ids(), TIds({"before"}));
    }
    // Only the "error: " prefix is fixed for a file that cannot be opened.
    EXPECT_TRUE(Emulator().Command("load /nonexistent/profile.json").starts_with("error: "));

    // Settings alone leave the faults as they are; a faults member replaces them all.
    const TTempFile Good(R"({"settings": {"sample-rate": "50", "auto-send": false,
                                          "sample-rates": ["50"]}})");
    Ok("load " + Good.Path());
    EXPECT_EQ(Show().value("sample-rate").toString(), "50");
    EXPECT_FALSE(Show().value("auto-send").toBool());
    // A profile without a faults member keeps the journal, so "before" is still there.
    EXPECT_EQ(Ids(), TIds({"before"}));
    const TTempFile Faults(R"({"faults": [{"kind": "drop-packet", "every": 100,
                                           "after-packets": 50, "times": 0}]})");
    Ok("load " + Faults.Path());
    // The faults member replaced "before". The new fault had no id, so it gets f1, the first
    // generated one in this run.
    EXPECT_EQ(Ids(), TIds({"f1"}));

    // Made without content; it only supplies a path for save to write to.
    const TTempFile Saved;
    Ok("save " + Saved.Path());
    const QJsonObject Profile = ParseJson(Saved.Content()).toObject();
    // Saved settings equal what "show" reports.
    EXPECT_EQ(Profile.value("settings").toObject(), Show());
    // Saved faults hold the members they were given plus the id, not the journal's fired, firings
    // and retired fields.
    EXPECT_EQ(QJsonDocument(Profile.value("faults").toArray()).toJson(QJsonDocument::Compact),
              R"([{"after-packets":50,"every":100,"id":"f1","kind":"drop-packet","times":0}])");
    // The state is changed before the reload so that the assertions below show the load restored
    // it.
    Ok("fault clear");
    Ok("set sample-rate 1");
    Ok("load " + Saved.Path());
    EXPECT_EQ(Ids(), TIds({"f1"}));
    EXPECT_EQ(Show(), Profile.value("settings").toObject());
    EXPECT_TRUE(Emulator().Command("save /nonexistent/profile.json").starts_with("error: "));
}

// Started with profiles and settings on the command line, in their order.
class TConfigOptionTest : public TFaultConsoleTest {
protected:
    // This is read in SetUp, after construction, so First and Second already exist. The order is
    // version 2.0 and sample-rate 10, then version 3.0, then sample-rate 20 with the faults
    // replaced by "late".
    std::vector<std::string> ExtraArguments() const override {
        return {"--config", First.Path(), "--set", "version=3.0", "--config", Second.Path()};
    }
    const TTempFile First{R"({"settings": {"version": "2.0", "sample-rate": "10"},
                              "faults": [{"id": "gap", "kind": "drop-packet"}]})"};
    const TTempFile Second{R"({"settings": {"sample-rate": "20"},
                               "faults": [{"id": "late", "kind": "delay-reply", "ms": 5}]})"};
};

// Version 3.0 and sample-rate 20 are the values left by the start-up order.
TEST_F(TConfigOptionTest, AppliesProfilesAndSettingsInTheirOrderAndResetGoesBackToThem) {
    EXPECT_EQ(Show().value("version").toString(), "3.0");
    EXPECT_EQ(Show().value("sample-rate").toString(), "20");
    EXPECT_EQ(Ids(), TIds({"late"}));

    Ok("set version 9");
    Ok("set seed 5");
    Ok("set port 1234");
    Ok("fault clear");
    Ok(R"(fault add {"kind": "stall"})");
    // Reset goes back to the start-up version and faults, but the seed 5 and port 1234 set
    // afterwards are kept, as the checks below show.
    EXPECT_EQ(Ok("reset"), "");
    EXPECT_EQ(Show().value("version").toString(), "3.0");
    EXPECT_EQ(Show().value("seed").toString(), "5");
    EXPECT_EQ(Show().value("port").toString(), "1234");
    EXPECT_EQ(Ids(), TIds({"late"}));
    // The server carries on.
    TTcpStream Client = ConnectClient();
    EXPECT_EQ(Ask(Client, "getSampleRate"), "+OK 20");
}

// A plain test, because each emulator here must fail at start rather than be run by the fixture.
TEST(TConfigOptionStartTest, ABadProfileEndsDaqemuWithStatusTwoBeforeTheServerStarts) {
    const TTempFile Good(R"({"settings": {"sample-rate": "10"}})");
    const TTempFile Bad(R"({"faults": [{"kind": "drop-packet", "after-packets": 1.5}]})");
    // The cases are a bad profile, a good one followed by a bad one, a missing file, and --config
    // with no value.
    for (const std::vector<std::string>& Arguments :
         {std::vector<std::string>{"--config", Bad.Path()},
          std::vector<std::string>{"--config", Good.Path(), "--config", Bad.Path()},
          std::vector<std::string>{"--config", "/nonexistent/profile.json"},
          std::vector<std::string>{"--config"}}) {
        std::vector<std::string> All{"--headless", "--port", "0"};
        All.insert(All.end(), Arguments.begin(), Arguments.end());
        TEmulatorProcess Emulator(All);
        // Exit status 2, one "daqemu: " line on stderr and an empty log show the process ended
        // before the server started.
        EXPECT_EQ(Emulator.WaitForExit(), 2);
        const std::vector<std::string> Stderr = Emulator.StderrLines();
        ASSERT_EQ(Stderr.size(), 1u) << Emulator.Transcript();
        EXPECT_TRUE(Stderr[0].starts_with("daqemu: ")) << Stderr[0];
        EXPECT_TRUE(Emulator.LogLines().empty()) << Emulator.Transcript();
    }
    TEmulatorProcess Emulator({"--headless", "--port", "0", "--config", Bad.Path()});
    EXPECT_EQ(Emulator.WaitForExit(), 2);
    // Fault numbers count from 1, and 1.5 is refused as not a whole number.
    EXPECT_EQ(Emulator.StderrLines().at(0),
              "daqemu: " + Bad.Path() + ": fault 1: after-packets takes a whole number");
}

} // namespace
