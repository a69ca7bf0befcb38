// Faults and load on the command channel of the real daqemu binary: a thousand connections that
// come and go around a served client, clients that keep the server waiting when it is stopped,
// and garbage of every kind.

#include "EmulatorTest.h"
#include "FaultSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string UnknownCommand = "+ERR unknown command\r\n";

std::size_t CountOf(const std::vector<std::string>& Lines, const std::string& Line) {
    return static_cast<std::size_t>(std::count(Lines.begin(), Lines.end(), Line));
}

bool WorkerRuns(const TProcessResources& Resources) {
    return std::find(Resources.Threads.begin(), Resources.Threads.end(), "command-client") !=
           Resources.Threads.end();
}

// With Expected, what the emulator holds once it holds that again, or when the usual bound has
// passed. Without, what it holds once the worker of the last connection has ended and that has
// stayed the same for 100 ms: a sanitizer may be starting its symbolizer just then.
TProcessResources SettledResources(pid_t Pid, const std::optional<TProcessResources>& Expected) {
    const TDeadline Deadline(DefaultWait);
    TProcessResources Now = ResourcesOf(Pid);
    for (int Same = 0; !Deadline.Expired(); ++Same) {
        if (Expected ? Now == *Expected : Same >= 5 && !WorkerRuns(Now)) {
            break;
        }
        std::this_thread::sleep_for(20ms);
        const TProcessResources Next = ResourcesOf(Pid);
        if (!(Next == Now)) {
            Same = -1;
        }
        Now = Next;
    }
    return Now;
}

class TCommandFaultTest : public TEmulatorTest {};

TEST_F(TCommandFaultTest, ChurningConnectionsNeitherDisturbTheServedClientNorLeak) {
    constexpr int ChurnsEach = 500;
    const pid_t Pid = EmulatorPid();
    // The baseline is an emulator that has served one client: the server keeps the last
    // connection's wake-up until the next client comes.
    {
        TTcpStream First = ConnectClient();
        First.Send("disconnect\r\n");
        ASSERT_EQ(First.ReadToClose(), "+OK\r\n");
        Emulator().WaitForLog("A client disconnected");
    }
    const TProcessResources Idle = SettledResources(Pid, std::nullopt);

    // While a client is served, every other connection is closed at once without a byte; the
    // served client gets exactly its replies.
    TTcpStream Served = ConnectClient();
    for (int Churn = 0; Churn < ChurnsEach; ++Churn) {
        OpenAndDrop(Port(), static_cast<TClientDrop>(Churn % 3), false);
        if (Churn % 50 == 0) {
            ASSERT_EQ(Ask(Served, "getSampleRate"), "+OK 1") << "after " << Churn << " churns";
        }
    }
    Served.Send("getSampleRates\r\ndisconnect\r\n");
    EXPECT_EQ(Served.ReadToClose(), "+STX SampleRates\r\nSR\t0.1\r\nSR\t1\r\nSR\t10\r\nSR\t100\r\n"
                                    "SR\t1000\r\nSR\t10000\r\n+ETX\r\n+OK\r\n");

    // Then each is served as far as it lets the server go, half of them after their greeting;
    // the next comes once the log shows that the one before has ended (a connection that comes
    // while the one before is still ending is closed at once).
    std::size_t Greeted = 2;
    for (int Churn = 0; Churn < ChurnsEach; ++Churn) {
        const bool AfterGreeting = Churn % 2 == 0;
        Greeted += OpenAndDrop(Port(), static_cast<TClientDrop>(Churn % 3), AfterGreeting);
        if (!AfterGreeting) {
            // Time for the server to take the connection up, so that the log shows it.
            std::this_thread::sleep_for(5ms);
        }
        const TDeadline Deadline(DefaultWait);
        for (std::vector<std::string> Log = Emulator().LogLines();
             CountOf(Log, "A client connected") < Greeted ||
             CountOf(Log, "A client connected") != CountOf(Log, "A client disconnected");
             Log = Emulator().LogLines()) {
            ASSERT_FALSE(Deadline.Expired()) << "a connection that was let go did not end";
            std::this_thread::sleep_for(1ms);
        }
    }
    const TProcessResources After = SettledResources(Pid, Idle);
    EXPECT_EQ(ToString(After), ToString(Idle));

    const std::vector<std::string> Log = Emulator().LogLines();
    const std::size_t Connected = CountOf(Log, "A client connected");
    EXPECT_EQ(CountOf(Log, "A client disconnected"), Connected) << "every served connection ended";
    TTcpStream Next = ConnectClient();
    EXPECT_EQ(Ask(Next, "getProtocolVersion"), "+OK 1.0");
    std::cout << "command connections churned: " << 2 * ChurnsEach << ", served: " << Connected - 2
              << "; threads and descriptors afterwards: " << ToString(After) << "\n";
}

// A client that keeps the connection's worker waiting when the operator stops the server.
enum TStuckClient {
    scSilent,   // sends nothing after the greeting
    scTrickle,  // sends a line one byte at a time and never its end
    scLongWait, // is owed a reply that waits out a response wait time of ten minutes
};
enum TStopBy { sbPressStop, sbSigterm };

struct TStuckCase {
    const char* Name;
    TStuckClient Client;
    TStopBy StopBy;
};

void PrintTo(const TStuckCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TStuckClientTest : public TEmulatorTest, public ::testing::WithParamInterface<TStuckCase> {};

TEST_P(TStuckClientTest, DoesNotHoldUpTheStop) {
    const TStuckCase& Case = GetParam();
    TTcpStream Client = ConnectClient();
    std::atomic<bool> Stopped{false};
    std::thread Trickler;
    if (Case.Client == scTrickle) {
        Trickler = std::thread([&Client, &Stopped] {
            static const std::string Line = "getSampleRate";
            try {
                for (std::size_t Byte = 0; !Stopped; ++Byte) {
                    Client.Send(Line.substr(Byte % Line.size(), 1));
                    std::this_thread::sleep_for(20ms);
                }
            } catch (const std::system_error&) {
                // The emulator has closed the connection.
            }
        });
        std::this_thread::sleep_for(200ms);
    } else if (Case.Client == scLongWait) {
        Set("response-wait-ms", "600000");
        Client.Send("getProtocolVersion\r\n");
        Emulator().WaitForLog(">getProtocolVersion<");
    }

    if (Case.StopBy == sbPressStop) {
        EXPECT_EQ(Emulator().Command("press stop"), "ok");
    } else {
        EXPECT_EQ(Emulator().Stop(), 0);
    }
    Stopped = true;
    if (Trickler.joinable()) {
        Trickler.join();
    }
    EXPECT_EQ(Client.ReadToClose(), "") << "the connection closes without a reply";
    if (Case.StopBy == sbPressStop) {
        const std::size_t Disconnected = Emulator().WaitForLog("A client disconnected");
        const std::size_t Failed =
            Emulator().WaitForLog("An exception occured: Connection closed by the server.");
        EXPECT_LT(Disconnected, Failed);
        EXPECT_LT(Failed, Emulator().WaitForLog("server disconnected successfully"));
        // The server starts again, on a new free port, and serves the next client.
        Set("response-wait-ms", "0");
        const std::optional<std::uint16_t> NewPort =
            ListeningPort(Emulator().Command("press start"));
        ASSERT_TRUE(NewPort.has_value());
        EXPECT_EQ(Emulator().NextStderrLine(), "ok");
        TTcpStream Next = ConnectClient(*NewPort);
        EXPECT_EQ(Ask(Next, "getSampleRate"), "+OK 1");
    }
}

INSTANTIATE_TEST_SUITE_P(, TStuckClientTest,
                         ::testing::Values(TStuckCase{"SilentPressStop", scSilent, sbPressStop},
                                           TStuckCase{"SilentSigterm", scSilent, sbSigterm},
                                           TStuckCase{"TricklePressStop", scTrickle, sbPressStop},
                                           TStuckCase{"TrickleSigterm", scTrickle, sbSigterm},
                                           TStuckCase{"LongWaitPressStop", scLongWait, sbPressStop},
                                           TStuckCase{"LongWaitSigterm", scLongWait, sbSigterm}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Lines of random bytes: no LF inside, and a first byte with which no command begins.
std::string RandomLines(std::size_t Count) {
    std::mt19937 Random(4711);
    std::string Text;
    for (std::size_t Line = 0; Line < Count; ++Line) {
        const std::size_t Length = Random() % 300;
        for (std::size_t Byte = 0; Byte < Length; ++Byte) {
            char C = static_cast<char>(Random() % 256);
            while (C == '\n' || (Byte == 0 && std::string("gGsSdD").find(C) != std::string::npos)) {
                C = static_cast<char>(Random() % 256);
            }
            Text += C;
        }
        Text += '\n';
    }
    return Text;
}

std::string Times(std::size_t Count, const std::string& Text) {
    std::string Result;
    for (std::size_t Index = 0; Index < Count; ++Index) {
        Result += Text;
    }
    return Result;
}

struct TGarbageCase {
    const char* Name;
    std::string Sent;
    // Whether the client then ends its sending direction, as a client that gives up does.
    bool ThenShutdown;
    // All the client receives after the greeting: to the close when Failure is set, else before
    // the connection goes on.
    std::string Received;
    // The failure path's message when the connection ends.
    std::string Failure;
};

void PrintTo(const TGarbageCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TGarbageTest : public TEmulatorTest, public ::testing::WithParamInterface<TGarbageCase> {};

TEST_P(TGarbageTest, EndsInTheAnswerOrTheFailurePath) {
    const TGarbageCase& Case = GetParam();
    TTcpStream Client = ConnectClient();
    try {
        Client.Send(Case.Sent);
    } catch (const std::system_error&) {
        // The emulator closed the connection before all was sent: the case's failure path.
        EXPECT_FALSE(Case.Failure.empty()) << "the emulator closed the connection";
    }
    if (Case.ThenShutdown) {
        Client.ShutdownSending();
    }
    if (Case.Failure.empty()) {
        EXPECT_EQ(Client.ReadBytes(Case.Received.size()), Case.Received);
        EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0") << "the connection goes on";
        Client.Send("disconnect\r\n");
        EXPECT_EQ(Client.ReadToClose(), "+OK\r\n");
    } else {
        EXPECT_EQ(Client.ReadToClose(), Case.Received);
        const std::size_t Disconnected = Emulator().WaitForLog("A client disconnected");
        EXPECT_LT(Disconnected, Emulator().WaitForLog("An exception occured: " + Case.Failure));
    }
    // Whatever came before, the next client is served.
    TTcpStream Next = ConnectClient();
    EXPECT_EQ(Ask(Next, "getSampleRate"), "+OK 1");
}

INSTANTIATE_TEST_SUITE_P(
    , TGarbageTest,
    ::testing::Values(
        TGarbageCase{"RandomBytes", RandomLines(400), false, Times(400, UnknownCommand), ""},
        TGarbageCase{"Nuls",
                     std::string("\0\0\0\n", 4) + std::string("getSampleRate\0\r\n", 16) +
                         std::string("\0getSampleRate\n", 15),
                     false, Times(3, UnknownCommand), ""},
        // A CR ends no line: only the LF does, and only a CR right before it is dropped.
        TGarbageCase{"LoneCarriageReturns",
                     "\r\r\r\nget\rSampleRate\r\ngetSampleRate\rgetProtocolVersion\n\r"
                     "getSampleRate\r\n",
                     false, Times(4, UnknownCommand), ""},
        TGarbageCase{"CarriageReturnsUntilTheClientGivesUp", std::string(4096, '\r'), true, "",
                     "Connection Closed Gracefully."},
        TGarbageCase{"MebibyteWithoutLf", std::string(1 << 20, 'x'), false,
                     "+ERR an error occured: Max line length exceeded.\r\n",
                     "Max line length exceeded."}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
