// Data and connection faults on the wire of the real daqemu binary, seen by daqclient: every
// firing in the journal is found at the packet and samples where daqclient reports its effect, and
// a fault that loses nothing leaves a stream that daqclient passes.

#include "DaqclientProcess.h"
#include "EmulatorTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace {

// 1000 samples per second in packets of 5 ms: 5 samples a packet, 200 packets a second, so a
// fault at packet 20 meets the stream 100 ms after its start.
constexpr double StreamSeconds = 1.5;

QJsonValue Json(const std::string& Text) {
    const QJsonDocument Document =
        QJsonDocument::fromJson(QByteArray::fromStdString("[" + Text + "]"));
    return Document.array().at(0);
}

std::int64_t Number(const QJsonObject& Object, const char* Key) {
    return Object.value(QLatin1String(Key)).toInteger(-1);
}

// What the journal says of the one fault, and daqclient of the stream.
struct TSeen {
    QJsonObject Fault;  // its journal entry
    QJsonObject Firing; // its latest firing
    QJsonObject Summary;
    int ExitStatus = -1;

    // The problems of this kind that daqclient reports, in the order it found them.
    std::vector<QJsonObject> Problems(const char* Kind) const {
        std::vector<QJsonObject> Found;
        for (const QJsonValue& Problem : Summary.value("problems").toArray())
            if (Problem.toObject().value("kind").toString() == QLatin1String(Kind))
                Found.push_back(Problem.toObject());
        return Found;
    }
    // The problems but the cut-off packet that the end of the run leaves.
    std::size_t ProblemCount() const {
        std::size_t Count = 0;
        for (const QJsonValue& Problem : Summary.value("problems").toArray())
            if (Problem.toObject().value("kind").toString() != QLatin1String("cut-off"))
                ++Count;
        return Count;
    }
    std::int64_t FirstSample() const { return Number(Firing, "firstSample"); }
    std::int64_t Samples() const { return Number(Firing, "samples"); }
};

// Expects daqclient to report a problem of Kind on Connection at Packet, starting at FirstSample.
void ExpectProblemAt(const TSeen& Seen, const char* Kind, std::int64_t Connection,
                     std::int64_t Packet, std::int64_t FirstSample) {
    for (const QJsonObject& Problem : Seen.Problems(Kind))
        if (Number(Problem, "connection") == Connection && Number(Problem, "packet") == Packet &&
            Number(Problem, "firstSample") == FirstSample)
            return;
    ADD_FAILURE() << "no " << Kind << " on connection " << Connection << " at packet " << Packet
                  << " from sample " << FirstSample << " in "
                  << QJsonDocument(Seen.Summary).toJson().toStdString();
}

// A stream that daqclient passes: nothing lost, nothing repeated, nothing malformed.
void ExpectIntact(const TSeen& Seen) {
    EXPECT_EQ(Seen.ExitStatus, 0) << QJsonDocument(Seen.Summary).toJson().toStdString();
    EXPECT_EQ(Seen.ProblemCount(), 0u) << QJsonDocument(Seen.Summary).toJson().toStdString();
}

struct TStreamFaultCase {
    std::string Name;
    std::string Fault; // with the id "f"
    std::string Log;   // what the firing's log line begins with
    std::function<void(const TSeen&)> Check;
};

void PrintTo(const TStreamFaultCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

std::vector<TStreamFaultCase> StreamFaultCases() {
    return {
        {"DropPacketIsAGap", R"({"id": "f", "kind": "drop-packet", "after-packets": 20})",
         "Fault f drop-packet: packet 20 (samples ",
         [](const TSeen& S) {
             ExpectProblemAt(S, "gap", 0, 20, S.FirstSample());
             EXPECT_EQ(Number(S.Summary, "missingSamples"), S.Samples());
             EXPECT_EQ(S.ProblemCount(), 1u);
         }},
        {"DuplicatePacketIsARepeat",
         R"({"id": "f", "kind": "duplicate-packet", "after-packets": 20})",
         "Fault f duplicate-packet: packet 20 (samples ",
         [](const TSeen& S) {
             ExpectProblemAt(S, "repeat", 0, 21, S.FirstSample());
             EXPECT_EQ(Number(S.Summary, "repeatedSamples"), S.Samples());
             EXPECT_EQ(S.ProblemCount(), 1u);
         }},
        {"SwappedPacketsAreAGapThenARepeat",
         R"({"id": "f", "kind": "swap-packets", "after-packets": 20})",
         "Fault f swap-packets: packet 20 (samples ",
         [](const TSeen& S) {
             ExpectProblemAt(S, "gap", 0, 20, S.FirstSample());
             ExpectProblemAt(S, "repeat", 0, 21, S.FirstSample());
         }},
        {"CounterJumpForwardIsAGapWithoutALostPacket",
         R"({"id": "f", "kind": "counter-jump", "after-packets": 20, "samples": 100})",
         "Fault f counter-jump: packet 20 (samples ",
         [](const TSeen& S) {
             // The journal gives the packet's numbers as shifted.
             ExpectProblemAt(S, "gap", 0, 20, S.FirstSample() - 100);
             EXPECT_EQ(Number(S.Summary, "missingSamples"), 100);
             EXPECT_EQ(S.ProblemCount(), 1u);
         }},
        {"CounterJumpBackIsARepeat",
         R"({"id": "f", "kind": "counter-jump", "after-packets": 20, "samples": -3})",
         "Fault f counter-jump: packet 20 (samples ",
         [](const TSeen& S) {
             ExpectProblemAt(S, "repeat", 0, 20, S.FirstSample());
             EXPECT_EQ(Number(S.Summary, "repeatedSamples"), 3);
         }},
        {"TimeJumpBackIsAMalformedPacket",
         R"({"id": "f", "kind": "time-jump", "after-packets": 20, "ms": -1000})",
         "Fault f time-jump: packet 20 (samples ",
         [](const TSeen& S) {
             ExpectProblemAt(S, "malformed", 0, 20, S.FirstSample());
             EXPECT_EQ(S.ProblemCount(), 1u);
         }},
        {"CorruptSampleIsAWrongValue",
         R"({"id": "f", "kind": "corrupt", "field": "sample", "channel": 1, "index": 2, "value": -7.5, "after-packets": 20})",
         "Fault f corrupt: packet 20 (samples ",
         [](const TSeen& S) {
             ExpectProblemAt(S, "malformed", 0, 20, S.FirstSample());
             EXPECT_EQ(S.ProblemCount(), 1u);
         }},
        {"CorruptPacketSizeIsAMalformedPacket",
         R"({"id": "f", "kind": "corrupt", "field": "packet-size", "after-packets": 20})",
         "Fault f corrupt: packet 20 (samples ",
         [](const TSeen& S) { EXPECT_FALSE(S.Problems("malformed").empty()); }},
        {"CorruptStartMarkerIsStrayBytesAndAGap",
         R"({"id": "f", "kind": "corrupt", "field": "start-marker", "after-packets": 20})",
         "Fault f corrupt: packet 20 (samples ",
         [](const TSeen& S) {
             EXPECT_FALSE(S.Problems("stray").empty());
             ExpectProblemAt(S, "gap", 0, 20, S.FirstSample());
         }},
        {"TruncateWithCloseSendsTheCutSamplesAgainOnTheNextConnection",
         R"({"id": "f", "kind": "truncate", "after-packets": 20, "bytes": 40})",
         "Fault f truncate: packet 20 (samples ",
         [](const TSeen& S) {
             ExpectProblemAt(S, "cut-off", 0, 20, S.FirstSample());
             EXPECT_EQ(Number(S.Summary, "reconnects"), 1);
             EXPECT_EQ(Number(S.Summary, "missingSamples"), 0);
             EXPECT_EQ(Number(S.Summary, "repeatedSamples"), 0);
         }},
        {"TruncateWithResetSendsTheCutSamplesAgainOnTheNextConnection",
         R"({"id": "f", "kind": "truncate", "after-packets": 20, "then": "reset"})",
         "Fault f truncate: packet 20 (samples ",
         [](const TSeen& S) {
             EXPECT_EQ(Number(S.Summary, "reconnects"), 1);
             // What the reset overtakes is lost with the connection; the cut samples come again.
             EXPECT_EQ(Number(S.Summary, "repeatedSamples"), 0);
         }},
        {"TruncateWithStallSendsNothingMoreWhileTheFaultIsActive",
         R"({"id": "f", "kind": "truncate", "after-packets": 20, "then": "stall"})",
         "Fault f truncate: packet 20 (samples ",
         [](const TSeen& S) {
             EXPECT_EQ(Number(S.Summary, "packets"), 20);
             EXPECT_EQ(Number(S.Summary, "reconnects"), 0);
         }},
        {"CloseDataReconnectsWithoutLosingASample",
         R"({"id": "f", "kind": "close-data", "after-packets": 20})",
         "Fault f close-data: data connection ended by a close before packet 20 (samples ",
         [](const TSeen& S) {
             EXPECT_EQ(Number(S.Summary, "reconnects"), 1);
             ExpectIntact(S);
         }},
        {"CloseDataWithResetReconnects",
         R"({"id": "f", "kind": "close-data", "after-packets": 20, "how": "reset"})",
         "Fault f close-data: data connection ended by a reset before packet 20 (samples ",
         [](const TSeen& S) {
             EXPECT_EQ(Number(S.Summary, "reconnects"), 1);
             EXPECT_EQ(Number(S.Summary, "repeatedSamples"), 0);
         }},
        {"SplitPacketArrivesWhole",
         R"({"id": "f", "kind": "split", "after-packets": 20, "pieces": 5, "gap-ms": 20})",
         "Fault f split: packet 20 (samples ", ExpectIntact},
        {"StallLosesNothing", R"({"id": "f", "kind": "stall", "after-packets": 20, "ms": 300})",
         "Fault f stall: packet 20 (samples ", ExpectIntact},
        {"ThrottleLosesNothing",
         R"({"id": "f", "kind": "throttle", "after-packets": 20, "bytes-per-second": 3000, "ms": 400})",
         "Fault f throttle: packet 20 (samples ", ExpectIntact},
        {"JitterLosesNothing", R"({"id": "f", "kind": "jitter", "after-packets": 20, "ms": 30})",
         "Fault f jitter: packet 20 (samples ", ExpectIntact},
        {"DriftMakesTheStreamFasterThanTheRateItAnnounces",
         R"({"id": "f", "kind": "drift", "ppm": 100000})", "Fault f drift: packet 0 (samples 0 to ",
         [](const TSeen& S) {
             ExpectIntact(S);
             EXPECT_GT(S.Summary.value("rate").toDouble(), 1040.0);
             EXPECT_EQ(S.Summary.value("sampleRate").toString(), QLatin1String("1000"));
         }},
        {"ConnectDelayStillStreams", R"({"id": "f", "kind": "connect-delay", "ms": 200})",
         "Fault f connect-delay: data connection to 127.0.0.1:",
         [](const TSeen& S) {
             ExpectIntact(S);
             EXPECT_FALSE(S.Firing.contains("packet"));
         }},
        {"NoConnectLeavesTheClientWithoutAStream", R"({"id": "f", "kind": "no-connect"})",
         "Fault f no-connect: startTransfer to 127.0.0.1:",
         [](const TSeen& S) {
             EXPECT_NE(S.ExitStatus, 0);
             EXPECT_EQ(Number(S.Summary, "packets"), 0);
         }},
    };
}

class TStreamFaultTest : public TEmulatorTest,
                         public ::testing::WithParamInterface<TStreamFaultCase> {};

TEST_P(TStreamFaultTest, TheFiringIsWhereDaqclientSeesItsEffect) {
    const TStreamFaultCase& Case = GetParam();
    Set("sample-rate", "1000");
    Set("send-period-ms", "5");
    ASSERT_EQ(Emulator().Command("fault add " + Case.Fault), "ok f");

    const TDaqclientRun Run =
        RunDaqclient({"--port", std::to_string(Port()), "--stream", std::to_string(StreamSeconds),
                      "--json", "--quiet", "--timeout", "1"},
                     DefaultWait + std::chrono::seconds(3));
    const std::string Journal = Emulator().Command("faults");
    ASSERT_TRUE(Journal.starts_with("ok ")) << Journal;
    TSeen Seen;
    Seen.ExitStatus = Run.ExitStatus;
    Seen.Summary = QJsonDocument::fromJson(QByteArray::fromStdString(Run.Stdout)).object();
    Seen.Fault = Json(Journal.substr(3)).toArray().at(0).toObject();
    ASSERT_GE(Number(Seen.Fault, "fired"), 1) << Journal << "\n" << Run.Transcript();
    Seen.Firing = Seen.Fault.value("firings").toArray().at(0).toObject();

    Emulator().WaitForLogStartingWith(Case.Log);
    SCOPED_TRACE(Journal + "\n" + Run.Transcript());
    Case.Check(Seen);
}

INSTANTIATE_TEST_SUITE_P(DataFaults, TStreamFaultTest, ::testing::ValuesIn(StreamFaultCases()),
                         [](const auto& Info) { return Info.param.Name; });

} // namespace

namespace {

class TStreamFaultRunTest : public TEmulatorTest {
protected:
    void SetUp() override {
        TEmulatorTest::SetUp();
        Set("sample-rate", "1000");
        Set("send-period-ms", "5");
    }

    QJsonObject Stream(double Seconds) {
        const TDaqclientRun Run = RunDaqclient({"--port", std::to_string(Port()), "--stream",
                                                std::to_string(Seconds), "--json", "--quiet"},
                                               DefaultWait + std::chrono::seconds(5));
        return QJsonDocument::fromJson(QByteArray::fromStdString(Run.Stdout)).object();
    }

    // The packets at which the journal's only fault fired, oldest first.
    std::vector<std::int64_t> FiredPackets() {
        const std::string Journal = Emulator().Command("faults");
        std::vector<std::int64_t> Packets;
        for (const QJsonValue& Firing :
             Json(Journal.substr(3)).toArray().at(0).toObject().value("firings").toArray())
            Packets.insert(Packets.begin(), Number(Firing.toObject(), "packet"));
        return Packets;
    }
};

// Removing the fault ends the stall: the stream goes on, on the same connection, from the first
// sample that the cut packet carried, so the client sees the cut packet's bytes, then every sample.
TEST_F(TStreamFaultRunTest, ATruncatedStreamGoesOnFromTheCutSampleOnceTheFaultIsRemoved) {
    ASSERT_EQ(
        Emulator().Command(
            R"(fault add {"id": "f", "kind": "truncate", "after-packets": 20, "then": "stall"})"),
        "ok f");
    std::future<QJsonObject> Summary = std::async(std::launch::async, [this] { return Stream(2); });
    Emulator().WaitForLogStartingWith("Fault f truncate: packet 20 ");
    ASSERT_EQ(Emulator().Command("fault remove f"), "ok");
    const QJsonObject Seen = Summary.get();
    EXPECT_GT(Number(Seen, "packets"), 20);
    EXPECT_EQ(Number(Seen, "reconnects"), 0);
    EXPECT_EQ(Number(Seen, "missingSamples"), 0);
    EXPECT_EQ(Number(Seen, "repeatedSamples"), 0);
}

// A fault that fires by chance fires at the same packets in two transfers with one seed, and at
// others with another seed.
TEST_F(TStreamFaultRunTest, TheSeedDecidesWhereAFaultFiresByChance) {
    struct TRun {
        std::vector<std::int64_t> Fired;
        std::int64_t Received = 0; // every packet below this index was formed
    };
    const auto Run = [this](const char* Seed) {
        // Added afresh, so that the journal holds this run's firings only.
        EXPECT_EQ(Emulator().Command("fault clear"), "ok");
        EXPECT_EQ(
            Emulator().Command(
                R"(fault add {"id": "f", "kind": "drop-packet", "probability": 0.1, "times": 0})"),
            "ok f");
        Set("seed", Seed);
        const std::int64_t Received = Number(Stream(1), "packets");
        return TRun{FiredPackets(), Received};
    };
    // The firings among the packets that both runs formed, however fast each was.
    const auto Below = [](const TRun& A, const TRun& B) {
        std::vector<std::int64_t> Fired = A.Fired;
        std::erase_if(
            Fired, [&](std::int64_t Packet) { return Packet >= std::min(A.Received, B.Received); });
        return Fired;
    };
    const TRun First = Run("7");
    const TRun Again = Run("7");
    const TRun Other = Run("8");
    EXPECT_FALSE(Below(First, Again).empty());
    EXPECT_EQ(Below(Again, First), Below(First, Again));
    EXPECT_NE(Below(Other, First), Below(First, Other));
}

} // namespace
