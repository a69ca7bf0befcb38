// daqclient, the reference client, run as a process against the real daqemu binary: its
// validation of real streams, its verdict on a whole run, its transcript, its failures and its
// command line.

#include "DaqclientProcess.h"
#include "EmulatorTest.h"
#include "TempFile.h"
#include "protocol/PacketReader.h"
#include "protocol/Recording.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

namespace {

// A run streaming for Seconds, with room to spare on a loaded machine.
std::chrono::milliseconds Bound(double Seconds) {
    // Seconds are cut to whole milliseconds: 1.5 adds 1500 ms to DefaultWait.
    return DefaultWait + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
}

// Throws instead of returning an empty object, so output that is no JSON object fails the test
// loudly, with the parser's reason.
QJsonObject ParseSummary(const TDaqclientRun& Run) {
    QJsonParseError Error;
    const QJsonDocument Document =
        QJsonDocument::fromJson(QByteArray::fromStdString(Run.Stdout), &Error);
    if (!Document.isObject()) {
        throw std::runtime_error("stdout is no JSON object: " + Error.errorString().toStdString());
    }
    return Document.object();
}

// -1 when the key is missing or holds no number, so a check for a count of 0 or more fails
// visibly.
std::int64_t Count(const QJsonObject& Summary, const char* Key) {
    return Summary.value(QLatin1String(Key)).toInteger(-1);
}

// An empty string when the key is missing or holds no string.
std::string Text(const QJsonObject& Summary, const char* Key) {
    return Summary.value(QLatin1String(Key)).toString().toStdString();
}

QJsonArray ProblemsOf(const QJsonObject& Summary) {
    return Summary.value("problems").toArray();
}

// A packet cut short where a data connection ended, also by the end of the run: listed, but no
// fault of the stream.
bool IsCutOff(const QJsonValue& Problem) {
    return Problem.toObject().value("kind").toString() == "cut-off";
}

// The lines of Text, without their line ends.
std::vector<std::string> Lines(const std::string& Text) {
    // getline splits at '\n' only; a last line without '\n' is still returned, and an empty Text
    // gives no line at all.
    std::vector<std::string> Result;
    std::istringstream Stream(Text);
    for (std::string Line; std::getline(Stream, Line);) {
        Result.push_back(Line);
    }
    return Result;
}

// Matches whole elements only: "--json" is found, "--json=x" is not.
bool Has(const std::vector<std::string>& Arguments, const std::string& Option) {
    return std::find(Arguments.begin(), Arguments.end(), Option) != Arguments.end();
}

// True when Text is Pattern with each "*" standing for any text.
bool Fits(const std::string& Text, const std::string& Pattern) {
    // Recursive: the part before the first star must be a prefix of Text, then every split point
    // of the remainder is tried against the rest of the pattern, which may hold further stars. For
    // Text "startTransfer 5\nstop" and Pattern "startTransfer *\nstop": Head is "startTransfer "
    // (14 bytes), From 14 tries "5\nstop" and fails, From 15 tries "\nstop" and fits.
    const std::size_t Star = Pattern.find('*');
    if (Star == std::string::npos) {
        return Text == Pattern;
    }
    const std::string Head = Pattern.substr(0, Star);
    const std::string Rest = Pattern.substr(Star + 1);
    if (!Text.starts_with(Head)) {
        return false;
    }
    // From runs up to Text.size(), so a star may also stand for empty text, even at the end.
    for (std::size_t From = Head.size(); From <= Text.size(); ++From) {
        if (Fits(Text.substr(From), Rest)) {
            return true;
        }
    }
    return false;
}

class TClientTest : public TEmulatorTest {
protected:
    // daqclient against the emulator, streaming for StreamSeconds if Arguments ask so.
    TDaqclientRun Client(std::vector<std::string> Arguments, double StreamSeconds = 0.0) {
        // The port goes in front, so the options in Arguments follow it; Arguments is taken by
        // value, so the caller's vector is not changed.
        Arguments.insert(Arguments.begin(), {"--port", std::to_string(Port())});
        return RunDaqclient(Arguments, Bound(StreamSeconds));
    }
};

// A stream received by daqclient --json: its exit status and what its summary must say.
struct TStreamRunCase {
    std::string Name;
    // Emulator settings, applied in order with Set before daqclient starts.
    std::vector<std::pair<std::string, std::string>> Settings;
    std::vector<std::string> Options; // besides --json, --quiet and --stream
    double Seconds = 1.5;
    int ExitStatus = 0;
    // Case-specific checks, run after the checks shared by all cases.
    std::function<void(const QJsonObject&)> Check;
};

// Lets googletest print the parameter as the case's name.
void PrintTo(const TStreamRunCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

std::vector<TStreamRunCase> StreamRunCases() {
    return {
        // At the start rate of 1 sample per second the rate check needs 2 samples in 3.5 s; the
        // second one is due 2 s after the start.
        {"DefaultSettings",
         {},
         {},
         3.5,
         0,
         [](const QJsonObject& Summary) {
             EXPECT_GE(Count(Summary, "packets"), 1);
             EXPECT_GE(Count(Summary, "samplesPerChannel"), Count(Summary, "packets"));
             EXPECT_EQ(Count(Summary, "channels"), 2);
             EXPECT_EQ(Text(Summary, "sampleRate"), "1");
             EXPECT_EQ(Count(Summary, "reconnects"), 0);
         }},
        {"SecondConfigurationInAnyLetterCase",
         {{"config", "2"},
          {"channels2",
           R"(["CH077;Voltage;V;32FS","CH020;Sample Number F;#;32Fs","CH007;Current;mA;32IS"])"},
          {"sample-rate", "1000"}},
         {},
         1.5,
         0,
         [](const QJsonObject& Summary) {
             EXPECT_GE(Count(Summary, "packets"), 1);
             EXPECT_EQ(Count(Summary, "channels"), 3);
             EXPECT_EQ(Text(Summary, "sampleRate"), "1000");
         }},
        {"NegativeSamplesSoFar",
         {{"negative-samples-so-far", "on"}, {"sample-rate", "1000"}},
         {},
         1.5,
         0,
         [](const QJsonObject& Summary) { EXPECT_GE(Count(Summary, "packets"), 1); }},
        {"ClientClosesTheDataConnectionThreeTimes",
         {{"sample-rate", "1000"}},
         {"--close-data-after", "2", "--close-times", "3"},
         5.0,
         0,
         [](const QJsonObject& Summary) {
             // --close-times 3 gives 3 reconnects; at least 7 packets are 2 before each of the 3
             // closes, 6 in all, plus at least one on the last connection.
             EXPECT_EQ(Count(Summary, "reconnects"), 3);
             EXPECT_GE(Count(Summary, "packets"), 7);
         }},
        // Valid packets at whatever pace the machine manages: 10 million samples per second and
        // channel may be more than a sanitizer build can send, which is no fault of the stream.
        {"VeryHighRate",
         {{"sample-rate", "10000000"}, {"send-period-ms", "5"}},
         {"--min-rate", "0"},
         3.0,
         0,
         [](const QJsonObject& Summary) { EXPECT_GE(Count(Summary, "packets"), 1); }},
        // Every packet stops after the unknown type's count, so none is complete: the malformed
        // packets alone must fail the run.
        {"UnknownDataType",
         {{"channels1", R"(["CH010;Temperature Ch;°C;32fs","CH020;Sample Number;#;XyZ"])"},
          {"sample-rate", "100"}},
         {"--allow-empty"},
         1.5,
         1,
         [](const QJsonObject& Summary) {
             // Every packet is cut short by the unknown type, so none counts as complete.
             EXPECT_EQ(Count(Summary, "packets"), 0);
             EXPECT_GE(Count(Summary, "malformedPackets"), 1);
             ASSERT_FALSE(ProblemsOf(Summary).isEmpty());
             const QJsonObject First = ProblemsOf(Summary).first().toObject();
             EXPECT_EQ(Text(First, "kind"), "malformed");
             EXPECT_EQ(Count(First, "connection"), 0);
             EXPECT_EQ(Count(First, "packet"), 0);
             // Connection, packet and first sample are numbered from 0, so the first problem lies
             // at the very start of the stream.
             EXPECT_EQ(Count(First, "firstSample"), 0);
             EXPECT_GE(Count(First, "samples"), 1);
             // Malformed packets are listed as problems; the run itself has no error.
             EXPECT_TRUE(Summary.value("error").isNull());
         }},
        {"SilentServer",
         {{"send-responses", "off"}},
         {"--timeout", "0.5"},
         1.0,
         1,
         [](const QJsonObject& Summary) {
             const std::string Error = "the server did not send the greeting within 0.5 s";
             // The same text appears as the run's error and as the detail of its single problem.
             EXPECT_EQ(Text(Summary, "error"), Error);
             EXPECT_TRUE(Summary.value("greeting").isNull());
             EXPECT_EQ(Count(Summary, "packets"), 0);
             ASSERT_EQ(ProblemsOf(Summary).size(), 1);
             const QJsonObject Problem = ProblemsOf(Summary).first().toObject();
             EXPECT_EQ(Text(Problem, "kind"), "error");
             EXPECT_EQ(Text(Problem, "detail"), Error);
             EXPECT_TRUE(Problem.value("packet").isNull());
         }},
    };
}

class TStreamRunTest : public TClientTest, public ::testing::WithParamInterface<TStreamRunCase> {};

TEST_P(TStreamRunTest, ValidatesTheStreamAndSummarisesItAsOneJsonObject) {
    const TStreamRunCase& Case = GetParam();
    for (const auto& [Name, Value] : Case.Settings) {
        Set(Name, Value);
    }
    std::ostringstream Seconds;
    Seconds << Case.Seconds;
    // Printed through a stream so that 1.5 becomes "1.5" and 5.0 becomes "5", not the "5.000000"
    // of std::to_string.
    std::vector<std::string> Arguments{"--json", "--quiet", "--stream", Seconds.str()};
    Arguments.insert(Arguments.end(), Case.Options.begin(), Case.Options.end());
    const TDaqclientRun Run = Client(Arguments, Case.Seconds);
    SCOPED_TRACE(Run.Transcript());

    EXPECT_EQ(Run.ExitStatus, Case.ExitStatus);
    // Exactly one line ending: the summary must be the whole of stdout.
    EXPECT_EQ(std::count(Run.Stdout.begin(), Run.Stdout.end(), '\n'), 1)
        << "one JSON object on stdout, nothing else";
    const QJsonObject Summary = ParseSummary(Run);
    // "ok" must mirror the exit status in both directions.
    EXPECT_EQ(Summary.value("ok").toBool(), Case.ExitStatus == 0);
    if (Case.ExitStatus == 0) {
        EXPECT_TRUE(Summary.value("error").isNull());
        EXPECT_EQ(Text(Summary, "greeting"), Greeting);
        EXPECT_TRUE(Run.Stderr.empty());
        EXPECT_EQ(Count(Summary, "gaps"), 0);
        EXPECT_EQ(Count(Summary, "repeats"), 0);
        EXPECT_EQ(Count(Summary, "malformedPackets"), 0);
        EXPECT_EQ(Count(Summary, "strayBytes"), 0);
        // In a passing run only cut-off problems may be listed, since the end of a data connection
        // or of the run can cut a packet.
        for (const QJsonValue& Problem : ProblemsOf(Summary)) {
            EXPECT_TRUE(IsCutOff(Problem))
                << QJsonDocument(Problem.toObject()).toJson().constData();
        }
    }
    Case.Check(Summary);
}

// The empty prefix and the name function give each test the case's name.
INSTANTIATE_TEST_SUITE_P(, TStreamRunTest, ::testing::ValuesIn(StreamRunCases()),
                         [](const auto& Info) { return Info.param.Name; });

// The greeting that "invalid-welcome" sends with the start values.
const std::string InvalidGreeting = "invalid welcome! \xC2\xB0"
                                    "C";
// The check text daqclient prints when the greeting differs; it names Greeting and the option that
// accepts any greeting.
const std::string WrongGreetingCheck = "the greeting was \"" + InvalidGreeting + "\", not \"" +
                                       Greeting + "\" (--any-greeting accepts any)";
const std::string NoPacketCheck =
    "no complete packet arrived in the 2 s of --stream (--allow-empty accepts that)";

// A run that daqclient must pass or fail as a whole, and the failed checks it must name. The form
// of its report follows from its options: the JSON summary with --json, the text summary with
// --stream alone, stderr without --stream.
struct TVerdictCase {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Settings;
    std::vector<std::string> Options; // after --port
    int ExitStatus = 0;
    std::vector<std::string> FailedChecks; // in order; "*" stands for any text
    std::string ExpectedGreeting = Greeting;
};

void PrintTo(const TVerdictCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

std::vector<TVerdictCase> VerdictCases() {
    // The options for a JSON run of 2 s, with the line transcript turned off.
    const std::vector<std::string> Json{"--quiet", "--json", "--stream", "2"};
    // Returns a copy of Options with More appended, leaving the shared base list as it is.
    const auto With = [](std::vector<std::string> Options, const std::vector<std::string>& More) {
        Options.insert(Options.end(), More.begin(), More.end());
        return Options;
    };
    const std::pair<std::string, std::string> Rate1000{"sample-rate", "1000"};
    const std::pair<std::string, std::string> NothingSent{"auto-send", "off"};
    const std::pair<std::string, std::string> NoNumber{"sample-rate", "abc"};
    const std::pair<std::string, std::string> WrongGreeting{"invalid-welcome", "on"};
    // No samples arrived, so the rate is 0.00 against 0.5 times the server's rate of 1.
    const std::string NothingAtRate1 = "the rate achieved, 0.00 samples/s per channel over the 2 s "
                                       "of --stream, is below 0.50 (--min-rate 0.5 times "
                                       "getSampleRate's 1)";
    const std::string NoNumberCheck = "getSampleRate answered \"abc\", which is no number to check "
                                      "the rate against (--min-rate 0 turns the rate check off)";
    // The "*" stands for the measured rate, which varies from run to run; the bound is 1000 times
    // 1000, i.e. 1000000.00.
    const std::string TooSlow = "the rate achieved, * samples/s per channel over the 2 s of "
                                "--stream, is below 1000000.00 (--min-rate 1000 times "
                                "getSampleRate's 1000)";
    // Failed checks are listed in the order daqclient reports them: NothingSent names the missing
    // packet before the rate. SlowStreamWithAllowEmpty still fails, since --allow-empty excuses
    // only a run without packets, not a slow one.
    return {
        {"NormalStream", {Rate1000}, Json, 0, {}},
        {"NormalStreamInText", {Rate1000}, {"--stream", "2"}, 0, {}},
        {"NothingSent", {NothingSent}, Json, 1, {NoPacketCheck, NothingAtRate1}},
        {"NothingSentInText", {NothingSent}, {"--stream", "2"}, 1, {NoPacketCheck, NothingAtRate1}},
        {"NothingSentWithAllowEmpty", {NothingSent}, With(Json, {"--allow-empty"}), 0, {}},
        {"SampleRateNoNumber", {NoNumber}, Json, 1, {NoPacketCheck, NoNumberCheck}},
        {"SampleRateNoNumberWithoutRateCheck",
         {NoNumber},
         With(Json, {"--min-rate", "0"}),
         1,
         {NoPacketCheck}},
        {"SampleRateNoNumberWithAllowEmpty", {NoNumber}, With(Json, {"--allow-empty"}), 0, {}},
        {"SlowStream", {Rate1000}, With(Json, {"--min-rate", "1000"}), 1, {TooSlow}},
        {"SlowStreamWithAllowEmpty",
         {Rate1000},
         With(Json, {"--min-rate", "1000", "--allow-empty"}),
         1,
         {TooSlow}},
        {"WrongGreeting",
         {WrongGreeting, Rate1000},
         Json,
         1,
         {WrongGreetingCheck},
         InvalidGreeting},
        {"WrongGreetingInText",
         {WrongGreeting, Rate1000},
         {"--stream", "2"},
         1,
         {WrongGreetingCheck},
         InvalidGreeting},
        {"WrongGreetingWithAnyGreeting",
         {WrongGreeting, Rate1000},
         With(Json, {"--any-greeting"}),
         0,
         {},
         InvalidGreeting},
        {"WrongGreetingWithoutStream",
         {WrongGreeting},
         {"getSampleRate"},
         1,
         {WrongGreetingCheck},
         InvalidGreeting},
        {"WrongGreetingWithoutStreamWithAnyGreeting",
         {WrongGreeting},
         {"--any-greeting", "getSampleRate"},
         0,
         {},
         InvalidGreeting},
    };
}

class TVerdictTest : public TClientTest, public ::testing::WithParamInterface<TVerdictCase> {};

TEST_P(TVerdictTest, PassesOrFailsTheRunAndNamesEveryFailedCheck) {
    const TVerdictCase& Case = GetParam();
    for (const auto& [Name, Value] : Case.Settings) {
        Set(Name, Value);
    }
    // The 2 s only lengthens the wait bound; cases without --stream end sooner.
    const TDaqclientRun Run = Client(Case.Options, 2.0);
    SCOPED_TRACE(Run.Transcript());
    EXPECT_EQ(Run.ExitStatus, Case.ExitStatus);

    std::vector<std::string> FailedChecks;
    const std::vector<std::string> Out = Lines(Run.Stdout);
    // The options decide where the failed checks are read from: the JSON problems, the text
    // summary's problem lines, or stderr.
    if (Has(Case.Options, "--json")) {
        const QJsonObject Summary = ParseSummary(Run);
        EXPECT_EQ(Summary.value("ok").toBool(), Case.ExitStatus == 0);
        EXPECT_EQ(Text(Summary, "greeting"), Case.ExpectedGreeting);
        for (const QJsonValue& Problem : ProblemsOf(Summary)) {
            if (!IsCutOff(Problem)) {
                FailedChecks.push_back(Text(Problem.toObject(), "detail"));
            }
        }
        EXPECT_EQ(Run.Stderr, "");
    } else if (Has(Case.Options, "--stream")) {
        ASSERT_FALSE(Out.empty());
        EXPECT_EQ(Out.front(), Case.ExpectedGreeting);
        // The text summary ends with the result line, its label padded to the column of the
        // values.
        EXPECT_EQ(Out.back(), std::string("result:               ") +
                                  (Case.ExitStatus == 0 ? "valid" : "INVALID"));
        const std::string Label = "problem:              ";
        for (const std::string& Line : Out) {
            // Cut-off lines are left out, as cut-off problems are in the JSON branch.
            if (Line.starts_with(Label) && !Line.starts_with(Label + "cut-off at packet ")) {
                FailedChecks.push_back(Line.substr(Label.size()));
            }
        }
        EXPECT_EQ(Run.Stderr, "");
    } else {
        ASSERT_FALSE(Out.empty());
        EXPECT_EQ(Out.front(), Case.ExpectedGreeting);
        const std::string Label = "daqclient: ";
        // Without --stream each line on stderr is one failed check, after the "daqclient: "
        // prefix.
        for (const std::string& Line : Lines(Run.Stderr)) {
            EXPECT_TRUE(Line.starts_with(Label)) << Line;
            FailedChecks.push_back(Line.substr(Label.size()));
        }
    }
    // The counts must agree before the lines are matched pair by pair, in order, against the
    // patterns.
    ASSERT_EQ(FailedChecks.size(), Case.FailedChecks.size());
    for (std::size_t Index = 0; Index < FailedChecks.size(); ++Index) {
        EXPECT_TRUE(Fits(FailedChecks[Index], Case.FailedChecks[Index]))
            << FailedChecks[Index] << "\ndoes not fit\n"
            << Case.FailedChecks[Index];
    }
}

INSTANTIATE_TEST_SUITE_P(, TVerdictTest, ::testing::ValuesIn(VerdictCases()),
                         [](const auto& Info) { return Info.param.Name; });

TEST_F(TClientTest, TranscriptShowsTheGreetingEachCommandAndEveryReplyLine) {
    // The unknown command is answered with +ERR and shown in the transcript, yet the run still
    // exits 0.
    const TDaqclientRun Run = Client({"getChannels", "getSampleRate", "nonsense"});
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Transcript();
    EXPECT_EQ(Run.Stdout, "+CONNECTED to: Internal Server Emulator\n"
                          "> getChannels\n"
                          "+STX Channels\n"
                          "CH\t0\tCH010\tTemperature Ch\t°C\tSync\t32fs\n"
                          "CH\t1\tCH020\tSample Number\t#\tSync\t32is\n"
                          "+ETX\n"
                          "> getSampleRate\n"
                          "+OK 1\n"
                          "> nonsense\n"
                          "+ERR unknown command\n");
    EXPECT_EQ(Run.Stderr, "");
}

TEST_F(TClientTest, AServerThatClosesTheConnectionEndsTheRunWithAFailure) {
    // The server's +ERR to startTransfer 0 precedes its close; getSampleRate then cannot go
    // through, so stderr names it and the run exits 1.
    const TDaqclientRun Run = Client({"startTransfer 0", "getSampleRate"});
    EXPECT_EQ(Run.ExitStatus, 1) << Run.Transcript();
    EXPECT_TRUE(Run.Stdout.starts_with(Greeting + "\n> startTransfer 0\n+ERR an error occured: "))
        << Run.Stdout;
    EXPECT_TRUE(Run.Stderr.starts_with("daqclient: ")) << Run.Stderr;
    EXPECT_NE(Run.Stderr.find("getSampleRate"), std::string::npos) << Run.Stderr;
}

TEST_F(TClientTest, HelpNamesEveryOptionAndTheKeysOfTheJsonSummary) {
    // Needs no server: --help only prints.
    const TDaqclientRun Help = RunDaqclient({"--help"});
    EXPECT_EQ(Help.ExitStatus, 0);
    for (const char* Option :
         {"--host", "--port", "--timeout", "--stream", "--min-rate", "--allow-empty",
          "--any-greeting", "--data-port", "--close-data-after", "--close-times", "--json",
          "--quiet", "--version", "--help", "Exit status"}) {
        EXPECT_NE(Help.Stdout.find(Option), std::string::npos) << Option;
    }
    const std::size_t Start = Help.Stdout.find("JSON keys:");
    ASSERT_NE(Start, std::string::npos);
    std::istringstream Listed(
        Help.Stdout.substr(Start + 10, Help.Stdout.find('.', Start) - Start - 10));
    std::set<std::string> HelpKeys;
    for (std::string Key; Listed >> Key;) {
        HelpKeys.insert(Key.ends_with(',') ? Key.substr(0, Key.size() - 1) : Key);
    }

    // The shape of a problem, written as one JSON object.
    const std::size_t ShapeStart = Help.Stdout.find("{\"kind\"");
    ASSERT_NE(ShapeStart, std::string::npos);
    // The shape runs from the first {"kind" to the next closing brace.
    const std::string Shape =
        Help.Stdout.substr(ShapeStart, Help.Stdout.find('}', ShapeStart) + 1 - ShapeStart);
    std::set<std::string> HelpProblemKeys;
    // Quote marks are taken in pairs, and the text inside each pair counts as a key, so the shape
    // must quote only its keys.
    for (std::size_t Open = Shape.find('"'); Open != std::string::npos;) {
        const std::size_t Close = Shape.find('"', Open + 1);
        HelpProblemKeys.insert(Shape.substr(Open + 1, Close - Open - 1));
        Open = Shape.find('"', Close + 1);
    }

    // A stream of 0 s carries nothing; the wrong greeting is a problem.
    Set("invalid-welcome", "on");
    // A stream of 0 s with --allow-empty leaves the wrong greeting as the only failed check, while
    // the summary still has every key.
    const TDaqclientRun Run = Client({"--json", "--stream", "0", "--allow-empty"});
    ASSERT_EQ(Run.ExitStatus, 1) << Run.Transcript();
    const QJsonObject Summary = ParseSummary(Run);
    const auto Keys = [](const QJsonObject& Object) {
        std::set<std::string> Result;
        for (const QString& Key : Object.keys()) {
            Result.insert(Key.toStdString());
        }
        return Result;
    };
    // Comparing sets both ways: the help lists every key of the summary and no other.
    EXPECT_EQ(HelpKeys, Keys(Summary));
    ASSERT_EQ(ProblemsOf(Summary).size(), 1);
    const QJsonObject Problem = ProblemsOf(Summary).first().toObject();
    EXPECT_EQ(HelpProblemKeys, Keys(Problem));
    EXPECT_EQ(Text(Problem, "kind"), "greeting");
    EXPECT_EQ(Text(Problem, "detail"), WrongGreetingCheck);
}

TEST(TClientAloneTest, VersionIsOneLine) {
    const TDaqclientRun Run = RunDaqclient({"--version"});
    EXPECT_EQ(Run.ExitStatus, 0);
    EXPECT_TRUE(Run.Stdout.starts_with("daqclient ")) << Run.Stdout;
    EXPECT_EQ(std::count(Run.Stdout.begin(), Run.Stdout.end(), '\n'), 1) << Run.Stdout;
}

TEST(TClientAloneTest, ARefusedConnectionIsReportedInOneLine) {
    // The listener is gone at the end of this statement, so its port is closed and the connection
    // that follows is refused.
    const std::uint16_t Closed = TTcpListener().Port();
    const TDaqclientRun Run = RunDaqclient({"--port", std::to_string(Closed), "getSampleRate"});
    EXPECT_EQ(Run.ExitStatus, 1);
    EXPECT_EQ(Run.Stdout, "");
    EXPECT_EQ(Run.Stderr, "daqclient: cannot connect to 127.0.0.1:" + std::to_string(Closed) +
                              ": Connection refused\n");
}

// Command lines that daqclient refuses: status 2 and one line on stderr, before any connection.
class TUsageTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(TUsageTest, RefusesWithStatusTwoAndOneLine) {
    const TDaqclientRun Run = RunDaqclient(GetParam());
    EXPECT_EQ(Run.ExitStatus, 2);
    EXPECT_EQ(Run.Stdout, "");
    EXPECT_TRUE(Run.Stderr.starts_with("daqclient: ")) << Run.Stderr;
    EXPECT_TRUE(Run.Stderr.ends_with(" (see daqclient --help)\n")) << Run.Stderr;
    EXPECT_EQ(std::count(Run.Stderr.begin(), Run.Stderr.end(), '\n'), 1) << Run.Stderr;
}

// Each vector is a command line daqclient refuses: e.g. port 65536 is out of range, --json and
// --min-rate need --stream, and a command may not contain a line break.
INSTANTIATE_TEST_SUITE_P(
    , TUsageTest,
    ::testing::Values(
        std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--port"},
        std::vector<std::string>{"--port", "0"}, std::vector<std::string>{"--port", "65536"},
        std::vector<std::string>{"--port", "12ab"}, std::vector<std::string>{"--timeout", "0"},
        std::vector<std::string>{"--stream", "-1"}, std::vector<std::string>{"--json"},
        std::vector<std::string>{"--close-data-after", "2"},
        std::vector<std::string>{"--stream", "1", "--close-times", "2"},
        std::vector<std::string>{"--quiet=yes"}, std::vector<std::string>{"get\nChannels"},
        std::vector<std::string>{"--min-rate", "0.5"}, std::vector<std::string>{"--allow-empty"},
        std::vector<std::string>{"--stream", "1", "--min-rate"},
        std::vector<std::string>{"--stream", "1", "--min-rate", "-0.5"},
        std::vector<std::string>{"--stream", "1", "--min-rate", "half"},
        std::vector<std::string>{"--stream", "1", "--min-rate", "inf"},
        std::vector<std::string>{"--stream", "1", "--min-rate", "nan"},
        std::vector<std::string>{"--stream", "1", "--allow-empty=yes"},
        std::vector<std::string>{"--any-greeting=yes"}));

} // namespace

namespace {

// --record keeps the session as it arrived: the command channel both ways, and each data
// connection's bytes between its open and its close, the cut packet of a truncate included.
TEST_F(TClientTest, RecordsTheSessionAsItArrived) {
    // A truncate after 20 packets cuts the first data connection, so daqclient reconnects once
    // within its 1 s of streaming.
    Set("sample-rate", "1000");
    Set("send-period-ms", "5");
    ASSERT_EQ(Emulator().Command(R"(fault add {"kind": "truncate", "after-packets": 20})"),
              "ok f1");
    const TTempFile Recording;
    const TDaqclientRun Run =
        Client({"--stream", "1", "--json", "--quiet", "--record", Recording.Path()}, 1);
    const QJsonObject Summary = ParseSummary(Run);
    ASSERT_EQ(Count(Summary, "reconnects"), 1) << Run.Transcript();

    const std::string Content = Recording.Content();
    const std::vector<TRecord> Records =
        ReadRecording({reinterpret_cast<const std::uint8_t*>(Content.data()), Content.size()});
    ASSERT_FALSE(Records.empty());
    const auto Text = [](const TRecord& Record) {
        return std::string(Record.Bytes.begin(), Record.Bytes.end());
    };
    // The first record is what arrived on the command channel, starting with the greeting and its
    // CR LF.
    EXPECT_EQ(Records.front().Kind, rkCommandReceived);
    EXPECT_TRUE(Text(Records.front()).starts_with(Greeting + "\r\n"));
    std::string Sent;
    std::vector<std::string> Connections;
    std::int64_t Packets = 0;
    for (const TRecord& Record : Records) {
        // The commands sent are joined into one text; each data open starts a new connection, and
        // data records append to the latest one.
        if (Record.Kind == rkCommandSent)
            Sent += Text(Record);
        else if (Record.Kind == rkDataOpened)
            Connections.emplace_back();
        else if (Record.Kind == rkData)
            Connections.back() += Text(Record);
    }
    // The "*" stands for the argument of startTransfer.
    EXPECT_TRUE(
        Fits(Sent, "getChannels\ngetSampleRate\nstartTransfer *\nstopTransfer\ndisconnect\n"))
        << Sent;
    // Two connections: the one cut by the fault and the one after the reconnect.
    ASSERT_EQ(Connections.size(), 2u);
    for (const std::string& Bytes : Connections) {
        TPacketReader Reader;
        Reader.Append({reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()});
        // Reads items until more bytes are needed; every complete item must be a packet, so the
        // recording holds no stray bytes.
        for (TReadItem Item = Reader.Next(); Item.Kind != rikNeedMore; Item = Reader.Next()) {
            EXPECT_EQ(Item.Kind, rikPacket);
            ++Packets;
        }
        // On the cut connection the bytes left pending are the cut packet, and their count must
        // equal the summary's cutOffBytes.
        if (&Bytes == &Connections.front()) {
            EXPECT_EQ(static_cast<std::int64_t>(Reader.PendingBytes()),
                      Count(Summary, "cutOffBytes"));
        }
    }
    // The packets of both connections together must equal the summary's count.
    EXPECT_EQ(Packets, Count(Summary, "packets"));
}

TEST_F(TClientTest, AFileThatCannotBeWrittenFailsTheRunWithItsName) {
    // The recording's directory does not exist, so the run fails and stderr names the file and the
    // system's reason.
    const TDaqclientRun Run = Client({"--record", "/nonexistent/dir/session.rec", "getSampleRate"});
    EXPECT_EQ(Run.ExitStatus, 1);
    EXPECT_NE(
        Run.Stderr.find(
            "cannot write the recording /nonexistent/dir/session.rec: No such file or directory"),
        std::string::npos)
        << Run.Transcript();
}

} // namespace
