// The control API of the real binary over loopback, through cpp-httplib's client: every route
// with a good and a bad request, readiness, the all-or-nothing changes, the log's sequence
// numbers against stdout, the status of each connection state, a request that never completes,
// and requests from several threads during a saturated stream.

#include "DaqclientProcess.h"
#include "DataListener.h"
#include "EmulatorTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Holds what one HTTP answer carried: its status, its body, and the Content-Type and Allow
// headers, which httplib gives as empty strings when they are absent.
struct TAnswer {
    int Status = 0;
    std::string Body;
    std::string ContentType;
    std::string Allow;

    // A body that is not JSON, or is a JSON array, parses to an empty object, so a check such as
    // contains("error") fails on it instead of throwing.
    QJsonObject Object() const { return QJsonDocument::fromJson(Body.c_str()).object(); }
    QJsonArray Array() const { return QJsonDocument::fromJson(Body.c_str()).array(); }
};

// One-line JSON, used to put a whole status object into a failure message.
std::string Compact(const QJsonObject& Object) {
    return QJsonDocument(Object).toJson(QJsonDocument::Compact).toStdString();
}

// The port of the "api listening on port N" line among Lines.
std::uint16_t ApiPortIn(const std::vector<std::string>& Lines) {
    // regex_match must match the whole line, so only a line that is exactly "api listening on port
    // N" counts, not one with text before or after it. The regex is static, so it is built once
    // for all calls.
    static const std::regex Line("api listening on port ([0-9]+)");
    std::smatch Match;
    for (const std::string& L : Lines)
        if (std::regex_match(L, Match, Line))
            return static_cast<std::uint16_t>(std::stoi(Match[1]));
    // ApiPortIn reads only the lines it is given and does not wait, so the line must already be on
    // stderr when it is called.
    throw std::runtime_error("no 'api listening on port N' on stderr");
}

// Call opens a new client, and so a new connection, for each request. The connection times out
// after 5 s and the read after 10 s. HTTP error statuses come back as answers, while a transport
// failure throws.
TAnswer Call(std::uint16_t Port, const std::string& Method, const std::string& Path,
             const std::string& Body = {}) {
    httplib::Client Client("127.0.0.1", Port);
    Client.set_connection_timeout(5);
    Client.set_read_timeout(10);
    httplib::Request Request;
    Request.method = Method;
    Request.path = Path;
    // Only a non-empty body is sent, with a JSON Content-Type. An empty Body sends neither, which
    // is how the route table's PATCH with "" reaches "takes a JSON body".
    if (!Body.empty()) {
        Request.body = Body;
        Request.set_header("Content-Type", "application/json");
    }
    const httplib::Result Result = Client.send(Request);
    // Status 0 is never returned: a request that got no answer at all throws here with httplib's
    // error name.
    if (!Result)
        throw std::runtime_error(Method + " " + Path +
                                 " failed: " + httplib::to_string(Result.error()));
    return {Result->status, Result->body, Result->get_header_value("Content-Type"),
            Result->get_header_value("Allow")};
}

// Waits until /health answers 200. The console says where the server listens a moment before the
// API does, as a script that reads stderr and then asks the API may find.
void AwaitHealth(std::uint16_t ApiPort) {
    // Only a non-200 answer, such as a 503, is asked again every 10 ms until DefaultWait ends. A
    // refused connection throws from Call at once.
    const TDeadline Deadline(DefaultWait);
    while (Call(ApiPort, "GET", "/health").Status != 200) {
        if (Deadline.Expired())
            throw EWaitExpired("/health never answered 200");
        std::this_thread::sleep_for(10ms);
    }
}

// Each test starts daqemu with --api-port 0, so the system picks the API port. SetUp reads that
// port from stderr and does not return until /health answers 200.
class TControlApiTest : public TEmulatorTest {
protected:
    std::vector<std::string> ExtraArguments() const override { return {"--api-port", "0"}; }
    void SetUp() override {
        // Runs first, since the port is read from the stderr of the process that the base SetUp
        // works with.
        TEmulatorTest::SetUp();
        FApiPort = ApiPortIn(Emulator().StderrLines());
        AwaitHealth(FApiPort);
    }

    // Every request of the tests goes to the port found in SetUp.
    TAnswer Api(const std::string& Method, const std::string& Path, const std::string& Body = {}) {
        return Call(FApiPort, Method, Path, Body);
    }
    QJsonObject Status() { return Api("GET", "/status").Object(); }
    // Asks for the status until Ready holds for it; the last one seen then.
    QJsonObject StatusWhen(const std::function<bool(const QJsonObject&)>& Ready) {
        // Last starts as an empty object and is replaced by each new status. If the deadline
        // passes, the error message shows the last status seen.
        const TDeadline Deadline(DefaultWait);
        QJsonObject Last;
        // Assigning inside the condition keeps the very status that Ready accepted, which is then
        // returned. Polls are 20 ms apart.
        while (!Ready(Last = Status())) {
            if (Deadline.Expired())
                throw EWaitExpired("the status never became as awaited: " + Compact(Last));
            std::this_thread::sleep_for(20ms);
        }
        return Last;
    }
    std::uint16_t ApiPort() const { return FApiPort; }

private:
    // Zero until SetUp has read the port from stderr.
    std::uint16_t FApiPort = 0;
};

// One request and what must come back. An empty BodyHas is found at position 0 of any body, so
// such a case checks only the status.
struct TRouteCase {
    std::string Method;
    std::string Path;
    std::string Body;
    int Status;
    std::string BodyHas; // a piece of the answer
};

// In order: some cases set up what the next ones find.
const std::vector<TRouteCase> RouteCases = {
    {"GET", "/health", "", 200, R"("ok":true)"},
    {"GET", "/status", "", 200, R"("server":{"listening":true)"},
    {"GET", "/settings", "", 200, R"("sample-rate":"1")"},
    {"PATCH", "/settings", R"({"version": "2.5", "auto-send": false})", 200, R"("version":"2.5")"},
    {"PATCH", "/settings", R"({"no-such-setting": "1"})", 400, "unknown setting 'no-such-setting'"},
    {"PATCH", "/settings", R"({"auto-send": "off"})", 400, "auto-send takes true or false"},
    {"PATCH", "/settings", R"({"version": )", 400, "not JSON"},
    {"PATCH", "/settings", R"(["version"])", 400, "takes a JSON object"},
    {"PATCH", "/settings", "", 400, "takes a JSON body"},
    {"POST", "/actions/stop", "", 200, R"("ok":true)"},
    {"POST", "/actions/stop", "", 409, "Stop is disabled"},
    {"POST", "/actions/start", "", 200, R"("ok":true)"},
    {"POST", "/actions/start", "", 409, "Start is disabled"},
    {"POST", "/actions/garbage", "", 409, "the test buttons are disabled"},
    {"POST", "/actions/explode", "", 404, "unknown button 'explode'"},
    {"GET", "/faults", "", 200, "[]"},
    {"POST", "/faults", R"({"id": "gap", "kind": "drop-packet"})", 200, R"({"ids":["gap"]})"},
    {"POST", "/faults", R"({"id": "gap", "kind": "drop-packet"})", 400, "is active already"},
    {"POST", "/faults", R"({"kind": "no-such-kind"})", 400, "no-such-kind"},
    {"POST", "/faults", R"("drop-packet")", 400, ""},
    {"GET", "/faults", "", 200, R"("id":"gap")"},
    {"DELETE", "/faults/gap", "", 200, R"("ok":true)"},
    {"DELETE", "/faults/gap", "", 404, "no fault has the id"},
    {"POST", "/faults", R"([{"kind": "drop-packet"}, {"kind": "stall"}])", 200,
     R"({"ids":["f1","f2"]})"},
    {"DELETE", "/faults", "", 200, R"("ok":true)"},
    {"GET", "/profile", "", 200, R"("settings":{)"},
    {"PUT", "/profile", R"({"settings": {"version": "3.0"}, "faults": []})", 200, R"("ok":true)"},
    {"PUT", "/profile", R"({"settings": {"version": 3}})", 400, "version takes a string"},
    {"PUT", "/profile", R"({"extras": {}})", 400, "unknown member 'extras'"},
    {"POST", "/reset", "", 200, R"("ok":true)"},
    {"GET", "/settings", "", 200, R"("version":"1.0")"},
    {"GET", "/log?after=0", "", 200, R"("seq":1,)"},
    {"GET", "/log?after=ten", "", 400, "after takes a sequence number"},
    {"GET", "/log?before=3", "", 400, "no query item 'before'"},
    {"GET", "/metrics", "", 200, "\ndaqemu_replies_sent_total 0\n"},
    {"GET", "/no/such/path", "", 404, "no such path"},
    {"DELETE", "/status", "", 405, "/status takes GET"},
    {"PUT", "/faults", "[]", 405, "/faults takes GET, POST, DELETE"},
    {"OPTIONS", "/reset", "", 405, "/reset takes POST"},
};

// The table runs in order against one emulator, so each state carries on to the next case. The
// first stop gives 200 and a second gives 409. Adding "gap" twice is refused. After DELETE
// /faults/gap, unnamed faults get the default ids f1 and f2. After /reset, version reads "1.0"
// again.
TEST_F(TControlApiTest, EveryRouteAnswersAGoodAndABadRequest) {
    for (const TRouteCase& Case : RouteCases) {
        SCOPED_TRACE(Case.Method + " " + Case.Path + " " + Case.Body);
        const TAnswer Answer = Api(Case.Method, Case.Path, Case.Body);
        EXPECT_EQ(Answer.Status, Case.Status) << Answer.Body;
        EXPECT_NE(Answer.Body.find(Case.BodyHas), std::string::npos) << Answer.Body;
        // The comparison is exact. Only a path equal to "/metrics" expects the Prometheus text
        // type; every other path, including "/log?after=0", must answer application/json.
        EXPECT_EQ(Answer.ContentType, Case.Path == "/metrics"
                                          ? "text/plain; version=0.0.4; charset=utf-8"
                                          : "application/json");
        // Every 4xx or 5xx body must be a JSON object with an "error" member. A plain-text body
        // parses to an empty object and fails here.
        if (Answer.Status >= 400) {
            EXPECT_TRUE(Answer.Object().contains("error")) << Answer.Body;
        }
        // The Allow list must follow the first "takes " word for word and be followed by a comma.
        // For PUT /faults with Allow "GET, POST, DELETE", the body must hold "takes GET, POST,
        // DELETE," at the same place as "takes ". An empty Allow searches for "takes ,", which
        // gives npos and fails.
        if (Answer.Status == 405) {
            EXPECT_EQ(Answer.Body.find("takes " + Answer.Allow + ","), Answer.Body.find("takes "))
                << "Allow: " << Answer.Allow;
        }
    }
}

// Stop and start go through the API, and /health follows them: 200, then 503 with ok false and a
// null server port while stopped, then 200 again.
TEST_F(TControlApiTest, HealthIsReadyExactlyWhileTheCommandServerListens) {
    EXPECT_EQ(Api("GET", "/health").Status, 200);
    ASSERT_EQ(Api("POST", "/actions/stop").Status, 200);
    const TAnswer Stopped = Api("GET", "/health");
    EXPECT_EQ(Stopped.Status, 503);
    EXPECT_EQ(Stopped.Object().value("ok"), QJsonValue(false)) << Stopped.Body;
    EXPECT_EQ(Status().value("server").toObject().value("port"), QJsonValue()) << "null";
    ASSERT_EQ(Api("POST", "/actions/start").Status, 200);
    EXPECT_EQ(Api("GET", "/health").Status, 200);
    // The console says where the server listens, whoever started it.
    const std::uint16_t Port = Emulator().WaitForListening();
    EXPECT_EQ(Status().value("server").toObject().value("port").toInt(), Port);
    // A command connection to that port shows the restarted server really accepts clients.
    ConnectClient(Port);
}

// version is valid but sample-rate is a number, not a string. The whole patch is refused, and the
// settings body stays byte for byte the same.
TEST_F(TControlApiTest, ARefusedChangeChangesNothing) {
    const std::string Before = Api("GET", "/settings").Body;
    EXPECT_EQ(Api("PATCH", "/settings", R"({"version": "9.9", "sample-rate": 5})").Status, 400);
    EXPECT_EQ(Api("GET", "/settings").Body, Before);

    // In each batch the first fault is valid and the second is bad: times is -1, or the id "a" is
    // repeated. Neither batch may add its first fault.
    for (const char* Faults :
         {R"([{"kind": "drop-packet"}, {"kind": "drop-packet", "times": -1}])",
          R"([{"id": "a", "kind": "drop-packet"}, {"id": "a", "kind": "stall"}])"}) {
        SCOPED_TRACE(Faults);
        EXPECT_EQ(Api("POST", "/faults", Faults).Status, 400);
        // The empty list is compared with its trailing newline, since API bodies end with one.
        EXPECT_EQ(Api("GET", "/faults").Body, "[]\n");
    }
    // A refused batch takes no default id.
    EXPECT_EQ(Api("POST", "/faults", R"([{"kind": "drop-packet"}])").Object().value("ids"),
              QJsonArray{"f1"});
    // The profile's settings are valid but its fault {} has no kind. Neither part applies, so the
    // settings stay as before and the one fault f1 stays.
    EXPECT_EQ(Api("PUT", "/profile", R"({"settings": {"version": "2"}, "faults": [{}]})").Status,
              400);
    EXPECT_EQ(Api("GET", "/settings").Body, Before);
    EXPECT_EQ(Api("GET", "/faults").Array().size(), 1);
}

// Lines come and go faster than the test asks; following "next" must give every line once, in
// order, numbered as their places in the log on stdout.
TEST_F(TControlApiTest, FollowingTheLogMissesAndRepeatsNoLine) {
    // All 2000 commands go out in one write, so log lines pile up faster than the pages below are
    // fetched.
    constexpr int Commands = 2000;
    // The thread reads one reply line per command, so it ends only after every reply has arrived.
    std::thread Burst([this] {
        TTcpStream Client = ConnectClient();
        std::string Lines;
        for (int I = 0; I < Commands; ++I)
            Lines += "getSampleRate\r\n";
        Client.Send(Lines);
        for (int I = 0; I < Commands; ++I)
            Client.ReadLine();
    });
    std::vector<QJsonObject> Seen;
    // after=0 asks for everything from seq 1 on. Each page's "next" is sent back as the next
    // after, so no range is skipped or asked twice.
    qint64 Next = 0;
    const TDeadline Deadline(DefaultWait * 3);
    // Each command gives two lines: what came in and what went out.
    while (Seen.size() < 2 * Commands + 2 && !Deadline.Expired()) {
        const QJsonObject Page = Api("GET", "/log?after=" + std::to_string(Next)).Object();
        for (const QJsonValue& Line : Page.value("lines").toArray())
            Seen.push_back(Line.toObject());
        Next = Page.value("next").toInteger();
    }
    Burst.join();
    ASSERT_FALSE(Seen.empty());
    Emulator().WaitForLogMatching(".*", Seen.size() - 1);
    const std::vector<std::string> Stdout = Emulator().RawLogLines();
    for (std::size_t I = 0; I < Seen.size(); ++I) {
        // Seq must be exactly I + 1, so a missed or repeated line shows at the first wrong index.
        // ASSERT stops there, rather than reporting every later line.
        ASSERT_EQ(Seen[I].value("seq").toInteger(), static_cast<qint64>(I) + 1);
        ASSERT_LT(I, Stdout.size());
        // An API line is its time and its text joined by one space, and it must equal the stdout
        // line at the same place.
        EXPECT_EQ(Seen[I].value("time").toString().toStdString() + " " +
                      Seen[I].value("text").toString().toStdString(),
                  Stdout[I]);
    }
    // When the lines are all read, next equals the last seq, here the count of lines seen.
    EXPECT_EQ(Next, static_cast<qint64>(Seen.size()));
    // A cursor past the end gives no lines and returns itself as next: after=Next+1000 answers
    // next=Next+1000.
    const QJsonObject Empty = Api("GET", "/log?after=" + std::to_string(Next + 1000)).Object();
    EXPECT_EQ(Empty.value("lines").toArray().size(), 0);
    EXPECT_EQ(Empty.value("next").toInteger(), Next + 1000);
}

TEST_F(TControlApiTest, StatusFollowsTheConnectionsAndTheTransfer) {
    const auto Nothing = [](const QJsonObject& S, const char* Name) {
        return S.value(Name).isNull();
    };
    QJsonObject S = Status();
    EXPECT_TRUE(Nothing(S, "commandClient"));
    EXPECT_TRUE(Nothing(S, "dataConnection"));
    EXPECT_EQ(S.value("server").toObject().value("port").toInt(), Port());
    // The console's line gives the same object.
    const std::string Line = Emulator().Command("status");
    ASSERT_TRUE(Line.starts_with("ok {")) << Line;
    // The console answers "ok " and then the JSON; substr(3) drops that prefix before parsing.
    EXPECT_TRUE(QJsonDocument::fromJson(Line.substr(3).c_str()).object().contains("transfer"));

    // A non-zero rate, so the transfer started below sends packets.
    Set("sample-rate", "1000");
    TTcpStream Client = ConnectClient();
    S = Status();
    EXPECT_TRUE(S.value("commandClient").toString().startsWith("127.0.0.1:")) << Compact(S);
    EXPECT_TRUE(Nothing(S, "dataConnection"));

    TDataListener Data;
    // rfind with position 0 only looks at the start, so this checks that the answer begins with
    // "+OK".
    EXPECT_EQ(Ask(Client, "startTransfer " + std::to_string(Data.Port())).rfind("+OK", 0), 0u);
    Data.Accept();
    // Waits until the transfer reports a rate above zero, so the counters below have moved.
    S = StatusWhen([](const QJsonObject& S) {
        return S.value("transfer").toObject().value("rate").toDouble() > 0;
    });
    const QJsonObject Transfer = S.value("transfer").toObject();
    EXPECT_EQ(S.value("dataConnection").toString().toStdString(),
              "127.0.0.1:" + std::to_string(Data.Port()));
    EXPECT_TRUE(Transfer.value("auto-send-active").toBool());
    EXPECT_GE(Transfer.value("packetsSent").toInteger(), 1);
    // Each packet must take at least 52 bytes. For example, 3 packets need at least 156 bytesSent.
    EXPECT_GE(Transfer.value("bytesSent").toInteger(),
              52 * Transfer.value("packetsSent").toInteger());

    // What was sent is what the log counted.
    EXPECT_EQ(Ask(Client, "stopTransfer"), "+OK");
    S = StatusWhen([](const QJsonObject& S) {
        return !S.value("transfer").toObject().value("auto-send-active").toBool();
    });
    // samplesSent, read once auto-send has stopped, must appear as the running total in a "Sent N
    // samples (total: X)" log line.
    const qint64 Sent = S.value("transfer").toObject().value("samplesSent").toInteger();
    Emulator().WaitForLogMatching(R"(Sent \d+ samples \(total: )" + std::to_string(Sent) + R"(\))");

    // The client's end of the data connection goes: seen within a send period.
    Data.Close();
    // The status drops the data connection after the listener closes its end, and then the command
    // client after it closes.
    StatusWhen([&](const QJsonObject& S) { return Nothing(S, "dataConnection"); });
    Client.Close();
    StatusWhen([&](const QJsonObject& S) { return Nothing(S, "commandClient"); });
}

TEST_F(TControlApiTest, ARequestThatNeverCompletesIsClosedAndHoldsNothingUp) {
    // The headers promise a 100-byte body but only about 10 bytes follow, and the connection stays
    // open.
    TTcpStream Trickle = TTcpStream::Connect(ApiPort());
    Trickle.Send("PATCH /settings HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"version\"");
    // Meanwhile the API, the command channel and the console answer.
    EXPECT_EQ(Api("GET", "/health").Status, 200);
    TTcpStream Client = ConnectClient();
    EXPECT_EQ(Ask(Client, "getSampleRate"), "+OK 1");
    EXPECT_EQ(Emulator().Command("status").substr(0, 3), "ok ");
    // No hang: whatever it answers, a 4xx, the connection then closes.
    const std::string Answer = Trickle.ReadToClose(DefaultWait * 2);
    // The server may close without a word or with a 4xx; either way ReadToClose must return within
    // two DefaultWaits.
    EXPECT_TRUE(Answer.empty() || Answer.starts_with("HTTP/1.1 4")) << Answer;
    // The partial body changed nothing: version is still "1.0".
    EXPECT_NE(Api("GET", "/settings").Body.find(R"("version":"1.0")"), std::string::npos);

    // 1 << 20 is 1048576 bytes, so this body is one byte over the limit and is refused with 413
    // rather than parsed.
    const TAnswer Large = Api("POST", "/faults", std::string((1 << 20) + 1, ' '));
    EXPECT_EQ(Large.Status, 413);
    EXPECT_EQ(Large.Object().value("error").toString(), "the body is larger than 1 MiB");
}

// curl -X POST sends neither a body nor a length. Such a request ends with its headers: the next
// one on the connection is a request of its own, not its body.
TEST_F(TControlApiTest, ARequestWithoutALengthHasNoBody) {
    // Two requests in one write. The first has no Content-Length, so the second must be read as
    // its own request, not as the first one's body.
    TTcpStream Client = TTcpStream::Connect(ApiPort());
    Client.Send("POST /actions/stop HTTP/1.1\r\nHost: x\r\n\r\n"
                "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string Answers = Client.ReadToClose();
    // The stop answers 200. The health request is then answered 503, because the server was
    // stopped by the first request. Connection: close lets ReadToClose end.
    EXPECT_TRUE(Answers.starts_with("HTTP/1.1 200 OK\r\n")) << Answers;
    EXPECT_NE(Answers.find("HTTP/1.1 503 Service Unavailable\r\n"), std::string::npos) << Answers;
}

// Several clients of the API at once, while the stream runs as fast as loopback carries it: every
// request is answered, the stream stays whole, and the changes all land.
TEST_F(TControlApiTest, ConcurrentRequestsDuringASaturatedStream) {
    // A very high rate with a 5 ms period keeps the data stream as busy as loopback allows.
    Set("sample-rate", "100000000");
    Set("send-period-ms", "5");
    std::atomic<bool> Streaming{true};
    std::atomic<int> Failures{0};
    std::atomic<int> Answered{0};
    std::vector<std::thread> Pollers;
    // Odd threads PATCH the version to "T.I", and even threads alternate between GET /status and
    // /metrics. Each answer counts as answered only when its status is 200.
    for (int T = 0; T < 4; ++T) {
        Pollers.emplace_back([&, T] {
            for (int I = 0; Streaming; ++I) {
                const bool Patch = T % 2 == 1;
                const TAnswer A = Patch ? Api("PATCH", "/settings",
                                              R"({"version": ")" + std::to_string(T) + "." +
                                                  std::to_string(I) + R"("})")
                                        : Api("GET", I % 2 == 0 ? "/status" : "/metrics");
                (A.Status == 200 ? Answered : Failures)++;
            }
        });
    }
    // The pollers run for as long as daqclient streams, up to the 30 s limit given here.
    const TDaqclientRun Run = RunDaqclient(
        {"--port", std::to_string(Port()), "--stream", "3", "--min-rate", "0", "--quiet"}, 30s);
    // The pollers see the flag at their next request and are joined before the counters are read.
    Streaming = false;
    for (std::thread& P : Pollers)
        P.join();
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Transcript();
    EXPECT_EQ(Failures, 0);
    EXPECT_GT(Answered, 0);
    EXPECT_GT(Status().value("transfer").toObject().value("bytesSent").toInteger(), 0);
}

// One start-up case. A placeholder argument "TAKEN" is replaced by the port of a listener held
// open, and ExitStatus -1 means the process must keep running.
struct TStartCase {
    std::string Name;
    std::vector<std::string> Arguments; // after --headless --port 0
    int ExitStatus;                     // -1: it runs
    std::string StderrHas;
};

// Makes gtest print the case's name rather than its bytes.
void PrintTo(const TStartCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class TControlApiStartTest : public ::testing::TestWithParam<TStartCase> {};

TEST_P(TControlApiStartTest, SaysWhatItListensOnOrWhyNot) {
    const TStartCase& Case = GetParam();
    std::vector<std::string> Arguments{"--headless", "--port", "0"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
    // A port that is taken, by a listener of this test.
    TTcpListener Taken;
    for (std::string& A : Arguments)
        if (A == "TAKEN")
            A = std::to_string(Taken.Port());
    TEmulatorProcess Process(Arguments);
    // An expected exit is awaited. A running process must instead reach both listening and a
    // healthy API, and then stop with 0.
    if (Case.ExitStatus >= 0) {
        EXPECT_EQ(Process.WaitForExit(), Case.ExitStatus);
    } else {
        Process.WaitForListening();
        AwaitHealth(ApiPortIn(Process.StderrLines()));
        EXPECT_EQ(Process.Stop(), 0);
    }
    // Stderr is joined with newlines so that StderrHas can be searched for anywhere in the output.
    std::string Stderr;
    for (const std::string& Line : Process.StderrLines())
        Stderr += Line + "\n";
    EXPECT_NE(Stderr.find(Case.StderrHas), std::string::npos) << Stderr;
}

// The empty prefix and the name generator name each test after its case's Name.
INSTANTIATE_TEST_SUITE_P(
    , TControlApiStartTest,
    ::testing::Values(
        TStartCase{"Loopback", {"--api-port", "0"}, -1, "api listening on port "},
        TStartCase{"EveryInterfaceIsWarnedOf",
                   {"--api-port", "0", "--api-bind", ""},
                   -1,
                   "warning: the control API listens on every interface"},
        TStartCase{"AsASetting", {"--set", "api-port=0"}, -1, "api listening on port "},
        TStartCase{"PortTaken", {"--api-port", "TAKEN"}, 1, "control API: cannot listen on"},
        TStartCase{"PortNoNumber", {"--api-port", "http"}, 2, "api-port takes a port"},
        TStartCase{"BindNoAddress",
                   {"--api-port", "0", "--api-bind", "localhost"},
                   2,
                   "api-bind takes an IPv4 address"}),
    [](const ::testing::TestParamInfo<TStartCase>& Info) { return Info.param.Name; });

} // namespace
