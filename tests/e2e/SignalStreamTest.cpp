// Signals on the wire of the real daqemu binary, checked by the real daqclient: every form in both
// encodings passes, across reconnects (a packet sent again carries the same values), one wrong
// sample is reported where it is, and a bad line is refused at once.

#include "DaqclientProcess.h"
#include "EmulatorTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The settings channels1 and signals1 and daqclient's --signals all take a JSON array of strings;
// {"counter", "special"} gives ["counter","special"]. The compact form puts no line break into the
// value of a one-line command.
std::string JsonArray(const std::vector<std::string>& Lines) {
    QStringList List;
    for (const std::string& Line : Lines)
        List.append(QString::fromStdString(Line));
    return QJsonDocument(QJsonArray::fromStringList(List))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// When stdout is no JSON object, object() is empty, so every lookup falls back to the default
// passed to it (-1 for counts) and the checks fail instead of throwing.
QJsonObject Summary(const TDaqclientRun& Run) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(Run.Stdout)).object();
}

// 1000 samples per second in packets of 5 ms, the seed known to daqclient.
class TSignalStreamTest : public TEmulatorTest {
protected:
    // The emulator gets seed 42 here and daqclient gets the same one in Stream, so the client can
    // compute the noise samples it should receive.
    void SetUp() override {
        TEmulatorTest::SetUp();
        Set("sample-rate", "1000");
        Set("send-period-ms", "5");
        Set("seed", "42");
    }

    // Streams for 1.5 s with Signals as the client's expectation; the options in More come after,
    // e.g. the close options. The bound of DefaultWait plus 5 s leaves room beyond the 1.5 s of
    // streaming.
    TDaqclientRun Stream(const std::string& Signals, std::vector<std::string> More = {}) {
        std::vector<std::string> Arguments{"--port",    std::to_string(Port()),
                                           "--stream",  "1.5",
                                           "--json",    "--quiet",
                                           "--seed",    "42",
                                           "--signals", Signals};
        Arguments.insert(Arguments.end(), More.begin(), More.end());
        return RunDaqclient(Arguments, DefaultWait + std::chrono::seconds(5));
    }
};

TEST_F(TSignalStreamTest, EveryFormInBothEncodingsPassesAcrossReconnects) {
    // The process id in the name keeps test processes running in parallel from sharing one file.
    const std::filesystem::path File = std::filesystem::temp_directory_path() /
                                       ("daqemu-signal-e2e-" + std::to_string(::getpid()));
    // A comment line, then four values: a fraction, a negative one, one just above the largest
    // signed 32-bit integer, and one in exponent form.
    std::ofstream(File) << "# a file of measurements\n0.5\n-1.5\n2147483647.5\n1e-3\n";
    const std::vector<std::string> Forms{"counter",
                                         "sine amplitude=10 frequency=50 phase=45 offset=0.5",
                                         "square amplitude=3 frequency=40 duty=0.25",
                                         "triangle amplitude=100.5 frequency=7",
                                         "sawtooth amplitude=2.5 frequency=125 offset=-1",
                                         "constant value=-2.5",
                                         "noise amplitude=0.5",
                                         "special",
                                         "file path=" + File.string()};
    std::vector<std::string> Channels;
    std::vector<std::string> Signals;
    // Each form is listed twice, once per encoding, so the 9 forms give 18 channels, CH0 to CH17.
    // Channels and Signals stay aligned, so channel n carries signal n.
    for (const std::string& Form : Forms)
        for (const char* Type : {"32fs", "32is"}) {
            // The count so far numbers the names: "CH0;counter;V;32fs", "CH1;counter;V;32is", and
            // so on.
            Channels.push_back("CH" + std::to_string(Channels.size()) + ";" + Form + ";V;" + Type);
            Signals.push_back(Form);
        }
    Set("channels1", JsonArray(Channels));
    Set("signals1", JsonArray(Signals));

    // The client closes the data connection after 40 packets, twice, so more than 80 packets mean
    // that packets after each reconnect passed the client's check as well.
    const TDaqclientRun Run =
        Stream(JsonArray(Signals), {"--close-data-after", "40", "--close-times", "2"});
    std::filesystem::remove(File);
    const QJsonObject Result = Summary(Run);
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Transcript();
    // A missing key reads as -1 and fails the check.
    EXPECT_EQ(Result.value("malformedPackets").toInteger(-1), 0) << Run.Transcript();
    EXPECT_EQ(Result.value("reconnects").toInteger(-1), 2) << Run.Transcript();
    EXPECT_GT(Result.value("packets").toInteger(-1), 80) << Run.Transcript();
}

TEST_F(TSignalStreamTest, OneWrongSampleIsReportedWithItsChannelNumberAndValues) {
    const std::string Signals = R"(["sine amplitude=10 frequency=50", "noise amplitude=0.5"])";
    Set("signals1", Signals);
    // The fault is given the id "f", so the reply names that id; it starts acting after 20
    // packets.
    ASSERT_EQ(
        Emulator().Command(
            R"(fault add {"id": "f", "kind": "corrupt", "field": "sample", "channel": 0, "index": 0, "value": 99, "after-packets": 20})"),
        "ok f");

    const TDaqclientRun Run = Stream(Signals);
    // Exit status 1: the one corrupted sample alone fails the run.
    EXPECT_EQ(Run.ExitStatus, 1) << Run.Transcript();
    const QJsonArray Problems = Summary(Run).value("problems").toArray();
    std::vector<QJsonObject> Malformed;
    for (const QJsonValue& Problem : Problems)
        if (Problem.toObject().value("kind").toString() == QLatin1String("malformed"))
            Malformed.push_back(Problem.toObject());
    // Exactly one malformed packet: the other problems, such as cut-offs, are filtered out before
    // this count.
    ASSERT_EQ(Malformed.size(), 1u) << Run.Transcript();
    EXPECT_EQ(Malformed[0].value("packet").toInteger(-1), 20);
    const std::int64_t First = Malformed[0].value("firstSample").toInteger(-1);
    // sample k = First of 10 sin(2 pi 50 k / 1000); the first, which every packet has, so that
    // the fault fits packet 20 however many samples a late tick puts into it

    char Expected[32];
    // The expected value goes through float, as in the 32fs encoding, then through %.9g, which
    // prints enough digits to tell any two floats apart. For First = 0 the sine is 0 and the text
    // is "0".
    std::snprintf(Expected, sizeof Expected, "%.9g",
                  static_cast<double>(
                      static_cast<float>(10.0 * std::sin(2.0 * 3.14159265358979323846 * 50.0 *
                                                         (static_cast<double>(First) / 1000.0)))));
    EXPECT_EQ(Malformed[0].value("detail").toString().toStdString(),
              "channel 1 (32fs): sample 0 is 99, expected " + std::string(Expected) +
                  " for sample number " + std::to_string(First))
        << Run.Transcript();
}

// The client's seed 43 differs from the emulator's 42, so the noise it computes does not match
// what arrives and packets count as malformed.
TEST_F(TSignalStreamTest, ANoiseOfAnotherSeedIsNotAccepted) {
    const std::string Signals = R"(["", "noise amplitude=1000"])";
    Set("signals1", Signals);
    std::vector<std::string> Arguments{"--port",    std::to_string(Port()),
                                       "--stream",  "0.5",
                                       "--json",    "--quiet",
                                       "--seed",    "43",
                                       "--signals", Signals};
    const TDaqclientRun Run = RunDaqclient(Arguments, DefaultWait + std::chrono::seconds(5));
    EXPECT_EQ(Run.ExitStatus, 1) << Run.Transcript();
    EXPECT_GT(Summary(Run).value("malformedPackets").toInteger(-1), 0) << Run.Transcript();
}

// Each refused line names its position from 1 and quotes the line with the reason. The stream that
// follows expects constant value=7, so its passing shows that the signals set before the refusals
// still hold.
TEST_F(TSignalStreamTest, ABadLineIsRefusedAtOnceAndTheOldSignalsStay) {
    Set("signals1", R"(["constant value=7"])");
    EXPECT_EQ(Emulator().Command(R"(set signals1 ["", "sine amp=3"])"),
              "error: signals1 line 2 \"sine amp=3\": sine takes amplitude, frequency, offset, "
              "phase, not 'amp'");
    EXPECT_EQ(Emulator().Command("set signals2 [\"file path=/nonexistent/x\"]"),
              "error: signals2 line 1 \"file path=/nonexistent/x\": file '/nonexistent/x': No such "
              "file or directory");
    const TDaqclientRun Run = Stream(R"(["constant value=7"])");
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Transcript();
}

} // namespace
