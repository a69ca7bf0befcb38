// The headless console of the real daqemu binary: operator lines on stdin, answers on stderr,
// the log on stdout, the command-line options, the signals and the failures to start.

#include "EmulatorTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Kept apart because the raw string literals below cannot hold escapes; StartValues splices it in
// twice.
const std::string Degree = "\xC2\xB0"; // U+00B0 in UTF-8

// Every setting name that show must answer and --help must mention; seed is left out because its
// value is random.
const std::vector<std::string> SettingNames{
    "port",           "version",          "sample-rates",
    "sample-rate",    "invalid-welcome",  "invalid-welcome-text",
    "send-responses", "response-wait-ms", "negative-samples-so-far",
    "auto-send",      "send-period-ms",   "config",
    "channels1",      "channels2",        "bind",
    "log-max-lines",  "api-port",         "api-bind",
    "signals1",       "signals2",         "replay-file",
    "replay-speed",   "replay-loop",
};

// Every setting with its start value; the port is the one given on the command line.
const std::string StartValues = R"({
    "port": "0",
    "version": "1.0",
    "sample-rates": ["0.1", "1", "10", "100", "1000", "10000"],
    "sample-rate": "1",
    "invalid-welcome": false,
    "invalid-welcome-text": "invalid welcome! )" +
                                Degree + R"(C",
    "send-responses": true,
    "response-wait-ms": "0",
    "negative-samples-so-far": false,
    "auto-send": true,
    "send-period-ms": "100",
    "config": "1",
    "channels1": ["CH010;Temperature Ch;)" +
                                Degree + R"(C;32fs", "CH020;Sample Number;#;32is"],
    "channels2": ["CH077;Voltage;V;32fs", "CH020;Sample Number F;#;32fs", "CH007;Current;mA;32is"],
    "bind": "",
    "log-max-lines": "100000",
    "api-port": "",
    "api-bind": "127.0.0.1",
    "signals1": [],
    "signals2": [],
    "replay-file": "",
    "replay-speed": "1",
    "replay-loop": false
})";

// Any text that does not parse as a JSON object, an array included, throws with the text in the
// message.
QJsonObject ParseObject(const std::string& Json) {
    const QJsonDocument Document = QJsonDocument::fromJson(QByteArray::fromStdString(Json));
    if (!Document.isObject()) {
        throw std::runtime_error("not a JSON object: " + Json);
    }
    return Document.object();
}

// One JSON value given as text, such as "5", true or ["a"].
QJsonValue ParseValue(const std::string& Json) {
    // Wrapping the text in brackets lets a bare scalar such as 5 or true parse as the single
    // element of an array; "1, 2" becomes a two-element array and is refused by the size check.
    const QJsonDocument Document =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + Json + "]"));
    if (!Document.isArray() || Document.array().size() != 1) {
        throw std::runtime_error("not one JSON value: " + Json);
    }
    return Document.array().first();
}

// Compact text of the value inside a one-element array, so scalars serialize too and comparing
// texts also compares JSON types: the string "12.5" gives ["12.5"], the number 12.5 gives [12.5].
std::string JsonText(const QJsonValue& Value) {
    return QJsonDocument(QJsonArray{Value}).toJson(QJsonDocument::Compact).toStdString();
}

// Used to compare which settings show answers, independent of their values.
std::vector<std::string> Keys(const QJsonObject& Object) {
    std::vector<std::string> Names;
    for (const QString& Key : Object.keys()) {
        Names.push_back(Key.toStdString());
    }
    return Names;
}

bool IsError(const std::string& Answer) {
    return Answer.starts_with("error: ");
}

// Adds to the fixture the two console exchanges whose answers need parsing.
class TConsoleTest : public TEmulatorTest {
protected:
    // The settings as "show" answers them.
    QJsonObject Show() {
        // A good answer is "ok " followed by the settings object, so the three-character prefix is
        // dropped before parsing.
        const std::string Answer = Emulator().Command("show");
        if (!Answer.starts_with("ok ")) {
            throw std::runtime_error("show was answered: " + Answer);
        }
        return ParseObject(Answer.substr(3));
    }

    // "press start", checked to answer "listening on port N" and then "ok"; returns N.
    std::uint16_t PressStart() {
        // Start answers with two stderr lines, the listening line and then ok; the port in the
        // first is the one later connects must use.
        const std::string First = Emulator().Command("press start");
        const std::optional<std::uint16_t> NewPort = ListeningPort(First);
        if (!NewPort) {
            throw std::runtime_error("press start was answered: " + First);
        }
        EXPECT_EQ(Emulator().NextStderrLine(), "ok");
        return *NewPort;
    }
};

TEST_F(TConsoleTest, ShowAnswersEverySettingWithItsStartValue) {
    const QJsonObject Expected = ParseObject(StartValues);
    QJsonObject Actual = Show();
    // The seed is drawn at random at each start.
    EXPECT_TRUE(
        std::regex_match(Actual.take("seed").toString().toStdString(), std::regex("[0-9]+")));
    // After take, Actual holds no seed, so equal key lists mean show answers exactly the settings
    // of StartValues, no more and no fewer.
    EXPECT_EQ(Keys(Actual), Keys(Expected));
    // Compared one by one so a mismatch names the setting.
    for (const std::string& Name : SettingNames) {
        EXPECT_EQ(JsonText(Actual.value(QString::fromStdString(Name))),
                  JsonText(Expected.value(QString::fromStdString(Name))))
            << Name;
    }
}

TEST_F(TConsoleTest, SetChangesEveryKindOfSetting) {
    struct TCase {
        std::string Name;
        std::string Value; // as typed after "set NAME "
        std::string Shown; // as JSON in the answer to "show"
    };
    // Cases run in order against one emulator, each checked right after its set, and later cases
    // undo earlier ones, such as version back to empty and sample-rates to []. Value is taken
    // verbatim after one blank, so " two  blanks " keeps its blanks, while on and off show as JSON
    // booleans.
    const std::vector<TCase> Cases{
        {"version", "2.0 beta", R"("2.0 beta")"},
        {"version", "", R"("")"},
        {"invalid-welcome-text", " two  blanks ", R"(" two  blanks ")"},
        {"sample-rate", "12.5", R"("12.5")"},
        {"response-wait-ms", "20", R"("20")"},
        {"port", "8113", R"("8113")"},
        {"invalid-welcome", "on", "true"},
        {"send-responses", "off", "false"},
        {"negative-samples-so-far", "on", "true"},
        {"auto-send", "off", "false"},
        {"sample-rates", R"(["5", " 7 ", ""])", R"(["5", " 7 ", ""])"},
        {"channels2", R"(["A;B;C;D"])", R"(["A;B;C;D"])"},
        {"sample-rates", "[]", "[]"},
        {"config", "2", R"("2")"},
        {"send-period-ms", "5", R"("5")"},
        {"send-period-ms", "1000", R"("1000")"},
        {"bind", "127.0.0.1", R"("127.0.0.1")"},
        {"bind", "", R"("")"},
        {"log-max-lines", "500", R"("500")"},
        {"replay-speed", "0.5", R"("0.5")"},
        {"replay-loop", "on", "true"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE("set " + Case.Name + " " + Case.Value);
        EXPECT_EQ(Emulator().Command("set " + Case.Name + " " + Case.Value), "ok");
        EXPECT_EQ(JsonText(Show().value(QString::fromStdString(Case.Name))),
                  JsonText(ParseValue(Case.Shown)));
    }
}

TEST_F(TConsoleTest, AConnectedClientSeesEveryChangeAtItsNextCommand) {
    // The client stays connected across the changes, so each answer shows that set takes effect
    // without a reconnect.
    TTcpStream Client = ConnectClient();
    Set("version", "2.0 beta");
    EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 2.0 beta");
    Set("version", "");
    // With an empty version the answer is a bare +OK, without a trailing blank.
    EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK");
    Set("sample-rate", "12.5");
    EXPECT_EQ(Ask(Client, "getSampleRate"), "+OK 12.5");

    // Config 2 switches to the channels2 list; each channel line carries its index, and Sync
    // between the unit and the type.
    Set("config", "2");
    Client.Send("getChannels\r\n");
    for (const std::string Line : {"+STX Channels", "CH\t0\tCH077\tVoltage\tV\tSync\t32fs",
                                   "CH\t1\tCH020\tSample Number F\t#\tSync\t32fs",
                                   "CH\t2\tCH007\tCurrent\tmA\tSync\t32is", "+ETX"}) {
        EXPECT_EQ(Client.ReadLine(), Line);
    }

    // And the console sees what the client sets.
    EXPECT_EQ(Ask(Client, "setSampleRate 50"), "+OK setSampleRate to 50.00 Hz");
    // The client's rate comes back in show as the string "50.00", formatted by the emulator rather
    // than as typed.
    EXPECT_EQ(JsonText(Show().value("sample-rate")), JsonText(QJsonValue("50.00")));
}

TEST_F(TConsoleTest, RefusesBadLinesWithAnErrorAndChangesNothing) {
    // Every line here must be refused; press start is among them because the fixture's server is
    // already listening.
    const std::vector<std::string> Lines{
        "",
        "frobnicate",
        "set",
        "set nosuch 1",
        "set auto-send yes",
        "set config 3",
        "set send-period-ms 7",
        "set sample-rates notjson",
        "set sample-rates [1, 2]",
        R"(set sample-rates {"a": "b"})",
        R"(set sample-rates "5")",
        "set bind 1.2.3",
        "set bind localhost",
        "set log-max-lines 0",
        "set log-max-lines many",
        "press",
        "press nosuch",
        "press start",
        "press garbage",
        "press send-header",
        "press send-data",
    };
    // One snapshot serves all lines, so a line that changed a setting makes that comparison and
    // every later one fail.
    const std::string Before = JsonText(Show());
    for (const std::string& Line : Lines) {
        SCOPED_TRACE(Line);
        const std::string Answer = Emulator().Command(Line);
        EXPECT_TRUE(IsError(Answer)) << Answer;
        EXPECT_EQ(JsonText(Show()), Before);
    }
}

TEST_F(TConsoleTest, StopClosesAWaitingClientWithoutAReplyAndStartListensAgain) {
    // A start on port 0 listens on a new port, which PressStart returns, so each round and the
    // final client use the port of the latest start.
    std::uint16_t CurrentPort = Port();
    // The client waits idle, or in the middle of a line.
    for (const std::string Pending : {"", "getProto"}) {
        SCOPED_TRACE("pending: " + Pending);
        TTcpStream Client = ConnectClient(CurrentPort);
        Client.Send(Pending);
        // Only log lines from here on belong to this round, so the waits below skip matches from
        // the previous round.
        const std::size_t From = Emulator().LogLines().size();

        EXPECT_EQ(Emulator().Command("press stop"), "ok");
        EXPECT_EQ(Client.ReadToClose(), "") << "no error reply reaches the client";
        Emulator().WaitForLog("server disconnected successfully", From);
        const std::size_t Disconnected = Emulator().WaitForLog("A client disconnected", From);
        // The client's disconnect must be logged before the exception message, which is found by
        // its prefix.
        EXPECT_LT(Disconnected, Emulator().WaitForLogStartingWith("An exception occured: ", From));
        // Nothing listens after stop, so a connect is refused.
        EXPECT_THROW(TTcpStream::Connect(CurrentPort), std::system_error);
        const std::string Again = Emulator().Command("press stop");
        EXPECT_TRUE(IsError(Again)) << "stop while stopped: " << Again;

        CurrentPort = PressStart();
        Emulator().WaitForLog("server connected successfully", From);
    }
    TTcpStream Client = ConnectClient(CurrentPort);
    EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
}

TEST_F(TConsoleTest, StopDoesNotWaitForAWorkerThatSleepsALongWaitTime) {
    // A worker sleeping a minute before its answer must not hold up stop, and the client is closed
    // without an +ERR line.
    Set("response-wait-ms", "60000");
    TTcpStream Client = TTcpStream::Connect(Port());
    Emulator().WaitForLog("A client connected");
    EXPECT_EQ(Emulator().Command("press stop"), "ok");
    EXPECT_EQ(Client.ReadToClose().find("+ERR"), std::string::npos);

    // Back to no wait so the next client is answered at once.
    Set("response-wait-ms", "0");
    TTcpStream Next = ConnectClient(PressStart());
    EXPECT_EQ(Ask(Next, "getSampleRate"), "+OK 1");
}

TEST_F(TConsoleTest, AFailedStartLeavesTheServerStoppedAndCanBeRetried) {
    // Blocker holds a port for the whole test, so a start on it must fail and leave the server
    // stopped, which the refused second stop shows.
    const TTcpListener Blocker;
    EXPECT_EQ(Emulator().Command("press stop"), "ok");
    Set("port", std::to_string(Blocker.Port()));
    const std::string Answer = Emulator().Command("press start");
    EXPECT_TRUE(IsError(Answer)) << "start on a port in use: " << Answer;
    Emulator().WaitForLogStartingWith("failed to activate server: ");
    const std::string Stop = Emulator().Command("press stop");
    EXPECT_TRUE(IsError(Stop)) << "the server must still be stopped: " << Stop;

    // A port beyond 16 bits is refused, by the setting or by the start.
    const std::string SetAnswer = Emulator().Command("set port 65536");
    // Either the set is refused, or it is accepted and the start then fails; both are allowed.
    if (!IsError(SetAnswer)) {
        EXPECT_EQ(SetAnswer, "ok");
        const std::string StartAnswer = Emulator().Command("press start");
        EXPECT_TRUE(IsError(StartAnswer)) << "start on port 65536: " << StartAnswer;
    }

    // Port 0 lets the retry bind a free port.
    Set("port", "0");
    TTcpStream Client = ConnectClient(PressStart());
    EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
}

TEST_F(TConsoleTest, EndOfStdinDoesNotStopTheEmulator) {
    // Closing stdin ends only the console's input; the server must keep serving.
    Emulator().CloseStdin();
    // Give it the time to see the end of its input before checking that it still serves.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    TTcpStream Client = ConnectClient();
    EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
}

TEST_F(TConsoleTest, EveryLogLineCarriesATimeStamp) {
    TTcpStream Client = ConnectClient();
    EXPECT_EQ(Ask(Client, "getChannels"), "+STX Channels");
    // Waiting for the last line of the channel list makes sure the whole exchange is logged before
    // the log is checked.
    Emulator().WaitForLog("<+ETX>");
    const std::vector<std::string> Log = Emulator().LogLines();
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.front(), "server connected successfully");
    // A stamp is hours, minutes, seconds and milliseconds such as 12:00:00.000, then one blank,
    // then text that does not start with a blank.
    const std::regex Stamped(R"([0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3} [^ ].*)");
    for (const std::string& Line : Emulator().RawLogLines()) {
        EXPECT_TRUE(std::regex_match(Line, Stamped)) << ::testing::PrintToString(Line);
    }
}

// A signal while the emulator is in some state: it stops the server and exits with status 0.
struct TSignalCase {
    std::string Name;
    int Signal;
    std::string WaitMs;  // the response wait time
    bool Client;         // whether a client is connected
    std::string Pending; // what the client has sent of an unfinished line
};

// Gives each case its Name in test output instead of a byte dump.
void PrintTo(const TSignalCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TSignalTest : public TEmulatorTest, public ::testing::WithParamInterface<TSignalCase> {};

TEST_P(TSignalTest, ExitsWithStatusZero) {
    const TSignalCase& Case = GetParam();
    Set("response-wait-ms", Case.WaitMs);
    std::optional<TTcpStream> Client;
    // The client connects and sends its partial line before the signal, so the exit is checked
    // with a worker idle, trickling or sleeping.
    if (Case.Client) {
        Client = TTcpStream::Connect(Port());
        Emulator().WaitForLog("A client connected");
        Client->Send(Case.Pending);
    }
    // Status 0 shows the signal was handled as a shutdown rather than left to its default action.
    Emulator().Signal(Case.Signal);
    EXPECT_EQ(Emulator().WaitForExit(), 0);
    if (Client) {
        EXPECT_EQ(Client->ReadToClose().find("+ERR"), std::string::npos);
    }
}

// The empty prefix and the Name generator give test names such as SigtermDuringLongWait.
INSTANTIATE_TEST_SUITE_P(
    , TSignalTest,
    ::testing::Values(TSignalCase{"SigtermIdle", SIGTERM, "0", false, ""},
                      TSignalCase{"SigintIdle", SIGINT, "0", false, ""},
                      TSignalCase{"SigtermWithIdleClient", SIGTERM, "0", true, ""},
                      TSignalCase{"SigtermWithTricklingClient", SIGTERM, "0", true, "getProto"},
                      TSignalCase{"SigtermDuringLongWait", SIGTERM, "60000", true, ""}),
    [](const auto& Info) { return Info.param.Name; });

// Starting with other options than the fixture's.
class TSetOptionTest : public TEmulatorTest {
protected:
    std::vector<std::string> ExtraArguments() const override {
        // "hi = there" checks that only the first = splits the name from the value.
        return {"--set", "version=2.5",
                "--set", "invalid-welcome=on",
                "--set", "invalid-welcome-text=hi = there",
                "--set", R"(sample-rates=["7", ""])"};
    }
};

TEST_F(TSetOptionTest, SetsSettingsBeforeTheStart) {
    TTcpStream Client = TTcpStream::Connect(Port());
    // With invalid-welcome on, the client's first line is the custom text instead of the normal
    // greeting.
    EXPECT_EQ(Client.ReadLine(), "hi = there");
    EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 2.5");
    EXPECT_EQ(Ask(Client, "getSampleRates"), "+STX SampleRates");
    // The empty rate given in --set is not listed: only SR 7 comes before +ETX.
    EXPECT_EQ(Client.ReadLine(), "SR\t7");
    EXPECT_EQ(Client.ReadLine(), "+ETX");
}

TEST(TStartUpTest, HelpListsEverySettingWithItsStartValue) {
    // The help may be printed on either stream, so stdout and stderr are joined before searching.
    TEmulatorProcess Emulator({"--help"});
    EXPECT_EQ(Emulator.WaitForExit(), 0);
    std::string Output;
    for (const std::string& Line : Emulator.RawLogLines()) {
        Output += Line + "\n";
    }
    for (const std::string& Line : Emulator.StderrLines()) {
        Output += Line + "\n";
    }
    for (const std::string& Name : SettingNames) {
        EXPECT_NE(Output.find(Name), std::string::npos) << Name << " is missing from:\n" << Output;
    }
    for (const std::string Value : {"8112", "10000", "CH077;Voltage;V;32fs"}) {
        EXPECT_NE(Output.find(Value), std::string::npos) << Value << " is missing from:\n"
                                                         << Output;
    }
}

// Without --headless and without a display to open the window on, daqemu says so and serves
// headless: when no display is named, and when the one named is not there.
struct TNoDisplayCase {
    const char* Name;
    std::vector<std::string> Set;
    std::string Says;
};

void PrintTo(const TNoDisplayCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TNoDisplayTest : public ::testing::TestWithParam<TNoDisplayCase> {};

TEST_P(TNoDisplayTest, RunsHeadlessAndSaysWhy) {
    const TNoDisplayCase& Case = GetParam();
    // No --headless is passed, so serving at all depends on the fallback; the port is 0 and
    // WaitForListening yields the one bound.
    TEmulatorProcess Emulator({"--port", "0"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                              Case.Set);
    const std::uint16_t Port = Emulator.WaitForListening();
    const std::vector<std::string> Stderr = Emulator.StderrLines();
    // The exact reason line must be among the stderr lines; the transcript is printed on failure.
    EXPECT_NE(std::find(Stderr.begin(), Stderr.end(), Case.Says), Stderr.end())
        << Emulator.Transcript();
    TTcpStream Client = TTcpStream::Connect(Port);
    EXPECT_EQ(Client.ReadLine(), "+CONNECTED to: Internal Server Emulator");
    // The console answers show in this fallback too.
    EXPECT_TRUE(Emulator.Command("show").starts_with("ok ")) << "the console answers";
    EXPECT_EQ(Emulator.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , TNoDisplayTest,
    ::testing::Values(
        TNoDisplayCase{"NoneNamed",
                       {},
                       "daqemu: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running "
                       "headless"},
        TNoDisplayCase{"NamedButAbsent",
                       {"DISPLAY=:4242"},
                       "daqemu: cannot open a window (DISPLAY=:4242): running headless"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The window, on Qt's offscreen platform, ends on SIGTERM and SIGINT with status 0 as the
// headless console does, also while the error box of a failed start waits for the operator.
class TWindowSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(TWindowSignalTest, EndsTheWindowWithStatusZero) {
    // Each signal is tried on an idle window and on one showing the error box of a failed start,
    // made by starting on the port Blocker holds.
    for (const bool FailedStart : {false, true}) {
        SCOPED_TRACE(FailedStart ? "with the error box of a failed start" : "idle");
        const TTcpListener Blocker;
        TEmulatorProcess Emulator(
            {"--port", FailedStart ? std::to_string(Blocker.Port()) : "0", "AUTOSTART"},
            {"WAYLAND_DISPLAY"}, {"QT_QPA_PLATFORM=offscreen", "DISPLAY=:4242"});
        // A signal sent before the handler is installed would meet the default action, which does
        // not exit with status 0.
        Emulator.WaitForSignalHandler(GetParam());
        Emulator.Signal(GetParam());
        EXPECT_EQ(Emulator.WaitForExit(), 0) << Emulator.Transcript();
        // On the offscreen platform the window must really open, so the headless fallback message
        // must not appear.
        EXPECT_EQ(Emulator.Transcript().find("running headless"), std::string::npos)
            << Emulator.Transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(, TWindowSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& Info) {
                             return std::string(Info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// A start that cannot listen: status 1, a message on stderr, and no listening line.
class TRefusedStartTest : public ::testing::TestWithParam<std::string> {};

TEST_P(TRefusedStartTest, ExitsWithStatusOneAndAnError) {
    const TTcpListener Blocker;
    // An empty parameter stands for the port Blocker holds; the other parameters are texts that
    // are no valid port.
    const std::string PortText = GetParam().empty() ? std::to_string(Blocker.Port()) : GetParam();
    TEmulatorProcess Emulator({"--headless", "--port", PortText});
    EXPECT_EQ(Emulator.WaitForExit(), 1);
    const std::vector<std::string> Stderr = Emulator.StderrLines();
    EXPECT_FALSE(Stderr.empty()) << "no error on stderr";
    // No stderr line may parse as a listening line, so the emulator never reported a port.
    EXPECT_TRUE(std::none_of(Stderr.begin(), Stderr.end(), [](const std::string& Line) {
        return ListeningPort(Line).has_value();
    })) << Emulator.Transcript();
}

INSTANTIATE_TEST_SUITE_P(, TRefusedStartTest, ::testing::Values("", "65536", "99999", "-1", "abc"),
                         [](const auto& Info) {
                             // Test names allow only letters, digits and underscores, so "-1"
                             // becomes PortMinusOne, while "" gives PortInUse and "65536" gives
                             // Port65536.
                             return Info.param.empty()
                                        ? std::string("PortInUse")
                                        : "Port" + std::string(Info.param == "-1" ? "MinusOne"
                                                                                  : Info.param);
                         });

} // namespace
