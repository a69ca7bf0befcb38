// daqclient, the reference client, run as a process against the real daqemu binary: its
// validation of real streams, its transcript, its failures and its command line.

#include "DaqclientProcess.h"
#include "EmulatorTest.h"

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
    return DefaultWait + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
}

QJsonObject ParseSummary(const TDaqclientRun& Run) {
    QJsonParseError Error;
    const QJsonDocument Document =
        QJsonDocument::fromJson(QByteArray::fromStdString(Run.Stdout), &Error);
    if (!Document.isObject()) {
        throw std::runtime_error("stdout is no JSON object: " + Error.errorString().toStdString());
    }
    return Document.object();
}

std::int64_t Count(const QJsonObject& Summary, const char* Key) {
    return Summary.value(QLatin1String(Key)).toInteger(-1);
}

std::string Text(const QJsonObject& Summary, const char* Key) {
    return Summary.value(QLatin1String(Key)).toString().toStdString();
}

class TClientTest : public TEmulatorTest {
protected:
    // daqclient against the emulator, streaming for StreamSeconds if Arguments ask so.
    TDaqclientRun Client(std::vector<std::string> Arguments, double StreamSeconds = 0.0) {
        Arguments.insert(Arguments.begin(), {"--port", std::to_string(Port())});
        return RunDaqclient(Arguments, Bound(StreamSeconds));
    }
};

// A stream received by daqclient --json: its exit status and what its summary must say.
struct TStreamRunCase {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Settings;
    std::vector<std::string> Options; // besides --json, --quiet and --stream
    double Seconds = 1.5;
    int ExitStatus = 0;
    std::function<void(const QJsonObject&)> Check;
};

void PrintTo(const TStreamRunCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

std::vector<TStreamRunCase> StreamRunCases() {
    return {
        {"DefaultSettings",
         {},
         {},
         2.5,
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
             EXPECT_EQ(Count(Summary, "reconnects"), 3);
             EXPECT_GE(Count(Summary, "packets"), 7);
         }},
        {"VeryHighRate",
         {{"sample-rate", "10000000"}, {"send-period-ms", "5"}},
         {},
         3.0,
         0,
         [](const QJsonObject& Summary) { EXPECT_GE(Count(Summary, "packets"), 1); }},
        {"UnknownDataType",
         {{"channels1", R"(["CH010;Temperature Ch;°C;32fs","CH020;Sample Number;#;XyZ"])"},
          {"sample-rate", "100"}},
         {},
         1.5,
         1,
         [](const QJsonObject& Summary) {
             EXPECT_EQ(Count(Summary, "packets"), 0);
             EXPECT_GE(Count(Summary, "malformedPackets"), 1);
             EXPECT_FALSE(Summary.value("problems").toArray().isEmpty());
             EXPECT_TRUE(Summary.value("error").isNull());
         }},
        {"SilentServer",
         {{"send-responses", "off"}},
         {"--timeout", "0.5"},
         1.0,
         1,
         [](const QJsonObject& Summary) {
             EXPECT_EQ(Text(Summary, "error"), "the server did not send the greeting within 0.5 s");
             EXPECT_EQ(Count(Summary, "packets"), 0);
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
    std::vector<std::string> Arguments{"--json", "--quiet", "--stream", Seconds.str()};
    Arguments.insert(Arguments.end(), Case.Options.begin(), Case.Options.end());
    const TDaqclientRun Run = Client(Arguments, Case.Seconds);
    SCOPED_TRACE(Run.Transcript());

    EXPECT_EQ(Run.ExitStatus, Case.ExitStatus);
    EXPECT_EQ(std::count(Run.Stdout.begin(), Run.Stdout.end(), '\n'), 1)
        << "one JSON object on stdout, nothing else";
    const QJsonObject Summary = ParseSummary(Run);
    EXPECT_EQ(Summary.value("ok").toBool(), Case.ExitStatus == 0);
    if (Case.ExitStatus == 0) {
        EXPECT_TRUE(Summary.value("error").isNull());
        EXPECT_TRUE(Run.Stderr.empty());
        EXPECT_EQ(Count(Summary, "gaps"), 0);
        EXPECT_EQ(Count(Summary, "repeats"), 0);
        EXPECT_EQ(Count(Summary, "malformedPackets"), 0);
        EXPECT_EQ(Count(Summary, "strayBytes"), 0);
        EXPECT_TRUE(Summary.value("problems").toArray().isEmpty());
    }
    Case.Check(Summary);
}

INSTANTIATE_TEST_SUITE_P(, TStreamRunTest, ::testing::ValuesIn(StreamRunCases()),
                         [](const auto& Info) { return Info.param.Name; });

TEST_F(TClientTest, TranscriptShowsTheGreetingEachCommandAndEveryReplyLine) {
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
    const TDaqclientRun Run = Client({"startTransfer 0", "getSampleRate"});
    EXPECT_EQ(Run.ExitStatus, 1) << Run.Transcript();
    EXPECT_TRUE(Run.Stdout.starts_with(Greeting + "\n> startTransfer 0\n+ERR an error occured: "))
        << Run.Stdout;
    EXPECT_TRUE(Run.Stderr.starts_with("daqclient: ")) << Run.Stderr;
    EXPECT_NE(Run.Stderr.find("getSampleRate"), std::string::npos) << Run.Stderr;
}

TEST_F(TClientTest, HelpNamesEveryOptionAndTheKeysOfTheJsonSummary) {
    const TDaqclientRun Help = RunDaqclient({"--help"});
    EXPECT_EQ(Help.ExitStatus, 0);
    for (const char* Option :
         {"--host", "--port", "--timeout", "--stream", "--data-port", "--close-data-after",
          "--close-times", "--json", "--quiet", "--version", "--help", "Exit status"}) {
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

    const TDaqclientRun Run = Client({"--json", "--stream", "0"});
    ASSERT_EQ(Run.ExitStatus, 0) << Run.Transcript();
    std::set<std::string> JsonKeys;
    for (const QString& Key : ParseSummary(Run).keys()) {
        JsonKeys.insert(Key.toStdString());
    }
    EXPECT_EQ(HelpKeys, JsonKeys);
}

TEST(TClientAloneTest, VersionIsOneLine) {
    const TDaqclientRun Run = RunDaqclient({"--version"});
    EXPECT_EQ(Run.ExitStatus, 0);
    EXPECT_TRUE(Run.Stdout.starts_with("daqclient ")) << Run.Stdout;
    EXPECT_EQ(std::count(Run.Stdout.begin(), Run.Stdout.end(), '\n'), 1) << Run.Stdout;
}

TEST(TClientAloneTest, ARefusedConnectionIsReportedInOneLine) {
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

INSTANTIATE_TEST_SUITE_P(
    , TUsageTest,
    ::testing::Values(
        std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--port"},
        std::vector<std::string>{"--port", "0"}, std::vector<std::string>{"--port", "65536"},
        std::vector<std::string>{"--port", "12ab"}, std::vector<std::string>{"--timeout", "0"},
        std::vector<std::string>{"--stream", "-1"}, std::vector<std::string>{"--json"},
        std::vector<std::string>{"--close-data-after", "2"},
        std::vector<std::string>{"--stream", "1", "--close-times", "2"},
        std::vector<std::string>{"--quiet=yes"}, std::vector<std::string>{"get\nChannels"}));

} // namespace
