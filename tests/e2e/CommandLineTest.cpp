// The command lines of the real daqemu and daqclient binaries: an option's value after "=", the
// usage errors, and the words that daqemu ignores but names on stderr.

#include "DaqclientProcess.h"
#include "EmulatorProcess.h"
#include "TempFile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Joined(std::vector<std::string> Head,
                                const std::vector<std::string>& Tail) {
    Head.insert(Head.end(), Tail.begin(), Tail.end());
    return Head;
}

// daqemu's answers to the operator line "show", as one JSON object.
QJsonObject Show(TEmulatorProcess& Emulator) {
    const std::string Answer = Emulator.Command("show");
    EXPECT_TRUE(Answer.starts_with("ok ")) << Answer;
    return QJsonDocument::fromJson(QByteArray::fromStdString(Answer.substr(3))).object();
}

// The lines of daqemu's own on stderr: its messages, without what Qt says.
std::vector<std::string> OwnStderrLines(const TEmulatorProcess& Emulator) {
    std::vector<std::string> Lines;
    for (const std::string& Line : Emulator.StderrLines()) {
        if (Line.starts_with("daqemu: ")) {
            Lines.push_back(Line);
        }
    }
    return Lines;
}

TEST(TValueAfterEqualsTest, EveryOptionOfDaqemuThatTakesAValueTakesItAfterAnEqualsSign) {
    const TTempFile Profile(R"({"settings": {"version": "4.2"}})");
    struct TCase {
        std::vector<std::string> Arguments;
        const char* Setting;
        std::string Expected;
    };
    const std::vector<TCase> Cases = {
        {{"--port=0"}, "port", "0"},
        {{"--port=0", "--bind=127.0.0.1"}, "bind", "127.0.0.1"},
        {{"--port=0", "--config=" + Profile.Path()}, "version", "4.2"},
        {{"--port=0", "--set=sample-rate=5"}, "sample-rate", "5"},
        // Only the first "=" ends the option's name, and only the next one the setting's.
        {{"--port=0", "--set=invalid-welcome-text=a=b"}, "invalid-welcome-text", "a=b"},
        // The two forms mix, and the later value wins as it always does.
        {{"--port", "0", "--set=version=2", "--set", "version=3"}, "version", "3"},
    };
    for (const TCase& Case : Cases) {
        TEmulatorProcess Emulator(Joined({"--headless"}, Case.Arguments));
        SCOPED_TRACE(::testing::PrintToString(Case.Arguments) + "\n" + Emulator.Transcript());
        Emulator.WaitForListening();
        EXPECT_EQ(Show(Emulator).value(QLatin1String(Case.Setting)).toString().toStdString(),
                  Case.Expected);
        EXPECT_EQ(OwnStderrLines(Emulator), std::vector<std::string>{});
        EXPECT_EQ(Emulator.Stop(), 0);
    }
}

TEST(TUsageErrorTest, ABadOptionEndsDaqemuWithStatusTwoAndOneLine) {
    struct TCase {
        std::vector<std::string> Arguments;
        std::string Says;
    };
    const std::vector<TCase> Cases = {
        {{"--headless=yes"}, "daqemu: --headless takes no value"},
        {{"--help="}, "daqemu: --help takes no value"},
        {{"--port"}, "daqemu: --port needs a value"},
        {{"--set=version"}, "daqemu: --set takes NAME=VALUE, not 'version'"},
        {{"--set=", "x=1"}, "daqemu: --set takes NAME=VALUE, not ''"},
        {{"--prot=9002"}, "daqemu: unknown option --prot (did you mean --port?)"},
        {{"--Headless"}, "daqemu: unknown option --Headless (did you mean --headless?)"},
        {{"--bogus"}, "daqemu: unknown option --bogus (see daqemu --help)"},
    };
    for (const TCase& Case : Cases) {
        TEmulatorProcess Emulator(Case.Arguments);
        SCOPED_TRACE(::testing::PrintToString(Case.Arguments));
        EXPECT_EQ(Emulator.WaitForExit(), 2);
        EXPECT_EQ(Emulator.StderrLines(), std::vector<std::string>{Case.Says});
    }
}

// Every word without a meaning is named once, before the server listens, with the word it is
// likely a typo of; AUTOSTART, in any letter case, and the values of options are not.
TEST(TIgnoredArgumentTest, EachIgnoredWordIsNamedOnceWithWhatItIsCloseTo) {
    struct TCase {
        std::vector<std::string> Arguments;
        std::vector<std::string> Says;
    };
    const std::vector<TCase> Cases = {
        {{"AUTOSTRAT"}, {"daqemu: ignoring argument 'AUTOSTRAT' (did you mean AUTOSTART?)"}},
        {{"autostart", "AutoStart", "AUTOSTART"}, {}},
        {{"foo", "bar", "foo"},
         {"daqemu: ignoring argument 'foo'", "daqemu: ignoring argument 'bar'"}},
        {{"AUTOSTART=1", "/AUTOSTART"},
         {"daqemu: ignoring argument 'AUTOSTART=1' (did you mean AUTOSTART?)",
          "daqemu: ignoring argument '/AUTOSTART' (did you mean AUTOSTART?)"}},
        {{"-headless", "headles", "-port=5", "set"},
         {"daqemu: ignoring argument '-headless' (did you mean --headless?)",
          "daqemu: ignoring argument 'headles' (did you mean --headless?)",
          "daqemu: ignoring argument '-port=5' (did you mean --port?)",
          "daqemu: ignoring argument 'set' (did you mean --set?)"}},
        // A short word is close to nearly anything: only the same word is suggested.
        {{"x", "h", "", "st"},
         {"daqemu: ignoring argument 'x'", "daqemu: ignoring argument 'h' (did you mean -h?)",
          "daqemu: ignoring argument ''", "daqemu: ignoring argument 'st'"}},
        {{"--set", "version=foo", "--bind", "127.0.0.1"}, {}},
    };
    for (const TCase& Case : Cases) {
        TEmulatorProcess Emulator(Joined({"--headless", "--port", "0"}, Case.Arguments));
        SCOPED_TRACE(::testing::PrintToString(Case.Arguments) + "\n" + Emulator.Transcript());
        Emulator.WaitForListening();
        EXPECT_EQ(OwnStderrLines(Emulator), Case.Says);
        // An answer shows the event loop running, which a SIGTERM sent during the start-up
        // otherwise races under a slow (sanitized) build.
        EXPECT_TRUE(Emulator.Command("help").starts_with("ok "));
        EXPECT_EQ(Emulator.Stop(), 0);
    }
}

// The window takes Qt's own options (-reverse, -style NAME): they are used, so not named.
TEST(TIgnoredArgumentTest, TheWindowNamesNoneOfQtsOwnOptions) {
    TEmulatorProcess Emulator({"--port", "0", "-reverse", "-style", "fusion", "AUTOSTRAT"},
                              {"WAYLAND_DISPLAY"}, {"QT_QPA_PLATFORM=offscreen", "DISPLAY=:4242"});
    Emulator.WaitForSignalHandler(SIGTERM);
    EXPECT_EQ(Emulator.Stop(), 0);
    EXPECT_EQ(
        OwnStderrLines(Emulator),
        std::vector<std::string>{"daqemu: ignoring argument 'AUTOSTRAT' (did you mean AUTOSTART?)"})
        << Emulator.Transcript();
}

TEST(TValueAfterEqualsTest, EveryOptionOfDaqclientThatTakesAValueTakesItAfterAnEqualsSign) {
    TEmulatorProcess Emulator({"--headless", "--port", "0", "--set", "sample-rate=1000"});
    const std::string Port = std::to_string(Emulator.WaitForListening());
    const TDaqclientRun Commands =
        RunDaqclient({"--host=127.0.0.1", "--port=" + Port, "--timeout=5", "getSampleRate"});
    EXPECT_EQ(Commands.ExitStatus, 0) << Commands.Transcript();
    EXPECT_TRUE(Commands.Stdout.ends_with("> getSampleRate\n+OK 1000\n")) << Commands.Transcript();

    const TDaqclientRun Stream =
        RunDaqclient({"--port=" + Port, "--stream=0.5", "--min-rate=0", "--allow-empty",
                      "--close-data-after=1", "--close-times=1", "--json"},
                     DefaultWait * 2);
    EXPECT_EQ(Stream.ExitStatus, 0) << Stream.Transcript();
    const QJsonObject Summary =
        QJsonDocument::fromJson(QByteArray::fromStdString(Stream.Stdout)).object();
    EXPECT_TRUE(Summary.value(QLatin1String("ok")).toBool()) << Stream.Transcript();
    EXPECT_EQ(Emulator.Stop(), 0);
}

} // namespace
