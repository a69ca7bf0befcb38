// The limits of the real daqemu binary under clients that push too much or leave abruptly: a
// pipelined flood on the command channel, a log nobody reads, lines meant to act on a terminal, a
// transfer pointed at the emulator's own command port, clients that follow each other at once, a
// data connection the client closes, and the address the command server listens on.

#include "DataListener.h"
#include "EmulatorTest.h"
#include "FaultSupport.h"
#include "common/Socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Resident memory of a process in bytes.
std::size_t ResidentBytes(pid_t Pid) {
    std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
    for (std::string Line; std::getline(Status, Line);) {
        if (Line.starts_with("VmRSS:")) {
            return std::stoull(Line.substr(6)) * 1024;
        }
    }
    throw std::runtime_error("no VmRSS for process " + std::to_string(Pid));
}

constexpr bool Sanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

class TLimitsTest : public TEmulatorTest {};

TEST_F(TLimitsTest, APipelinedFloodIsHeldBackByTheConnectionAndTheNextClientIsServed) {
    constexpr auto FloodTime = 15s;
    const std::string Line = "getSampleRate\n";
    const std::string Reply = "+OK 1\r\n";
    std::string Burst;
    for (int I = 0; I < 4096; ++I) {
        Burst += Line;
    }
    TFileDescriptor Flood = ConnectTo("127.0.0.1", Port(), TClock::now() + DefaultWait);
    std::atomic<bool> Stop{false};
    std::atomic<std::uint64_t> Sent{0};
    std::uint64_t Answered = 0;
    std::uint64_t MostAhead = 0;
    std::size_t MostResident = 0;
    std::thread Sender([&] {
        std::size_t Offset = 0;
        while (!Stop) {
            if (WaitFor(Flood.Get(), POLLOUT, TClock::now() + 50ms) != wrReady) {
                continue;
            }
            const std::size_t Took = SendSome(Flood, std::string_view(Burst).substr(Offset));
            Offset = (Offset + Took) % Burst.size();
            Sent += Took;
        }
    });
    // Replies are read as fast as they come; the lines sent but not yet answered are what the
    // emulator holds (or the kernel, for it).
    std::vector<std::uint8_t> Buffer(1 << 16);
    const auto End = TClock::now() + FloodTime;
    auto NextSample = TClock::now();
    std::uint64_t ReplyBytes = 0;
    while (TClock::now() < End) {
        if (WaitFor(Flood.Get(), POLLIN, TClock::now() + 100ms) == wrReady) {
            const TReceived Got = ReceiveSome(Flood, Buffer, prIsClose);
            ASSERT_FALSE(Got.Closed) << "the emulator ended the flooding connection";
            ReplyBytes += Got.Count;
        }
        Answered = ReplyBytes / Reply.size();
        // The sender counts what it sent only after the send returns, so its count may lag.
        const std::uint64_t SentLines = Sent / Line.size();
        MostAhead = std::max(MostAhead, SentLines > Answered ? SentLines - Answered : 0);
        if (TClock::now() >= NextSample) {
            MostResident = std::max(MostResident, ResidentBytes(Emulator().Pid()));
            NextSample += 500ms;
        }
    }
    Stop = true;
    Sender.join();
    Flood.Reset();

    // Without holding back, the emulator takes millions of lines ahead of its answers. Held back,
    // only the kernel's buffers on both sides and one read of the emulator lie between.
    const auto InFlight = static_cast<std::uint64_t>(
        KernelSetting("net/ipv4/tcp_wmem", 2) + KernelSetting("net/ipv4/tcp_rmem", 2) + (1 << 20));
    std::cout << "flood of " << FloodTime.count() << " s: " << Answered
              << " lines answered, at most " << MostAhead << " lines sent ahead of the answers, "
              << "at most " << MostResident / 1024 << " KiB resident\n";
    EXPECT_GT(Answered, 0u);
    EXPECT_LT(MostAhead, InFlight / Line.size());
    if (!Sanitized) {
        EXPECT_LT(MostResident, 40u << 20);
    }
    // The flood's close frees the server for the next client.
    TTcpStream Next = ConnectClient();
    EXPECT_EQ(Ask(Next, "getProtocolVersion"), "+OK 1.0");
}

// Lines of 16 KB that the emulator answers with an error: each adds a long log line. 1000 of them
// are far more than the pipe and the emulator's own buffers of the log hold: the 4 MiB it queues
// and the up to 4 MiB its writer has in hand.
constexpr int LogFloodLines = 1000;

// Sends Lines lines of 16 KB, each answered before the next.
void FloodTheLog(std::uint16_t Port, int Lines) {
    TTcpStream Client = TTcpStream::Connect(Port);
    EXPECT_EQ(Client.ReadLine(), Greeting);
    const std::string Long(16000, 'x');
    for (int I = 0; I < Lines; ++I) {
        Client.Send(Long + "\n");
        ASSERT_EQ(Client.ReadLine(), "+ERR unknown command");
    }
}

TEST_F(TLimitsTest, ALogNobodyReadsHoldsNeitherTheServerNorTheEnd) {
    Emulator().HoldLog(true);
    FloodTheLog(Port(), LogFloodLines);
    EXPECT_TRUE(Emulator().Command("show").starts_with("ok {"));
    {
        TTcpStream Client = ConnectClient();
        EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
    }
    // SIGTERM ends it although its stdout is still full.
    Emulator().Signal(SIGTERM);
    EXPECT_EQ(Emulator().WaitForExit(), 0);
}

TEST_F(TLimitsTest, LinesDroppedWhileTheLogWasStuckAreCountedOnceItMovesAgain) {
    Emulator().HoldLog(true);
    FloodTheLog(Port(), LogFloodLines);
    Emulator().HoldLog(false);
    Emulator().WaitForLogMatching("[0-9]+ log lines dropped");
    // The stream of the log goes on after it.
    TTcpStream Client = ConnectClient();
    EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
    Emulator().WaitForLog("<+OK 1.0>");
}

struct TControlCase {
    const char* Name;
    std::string Sent;      // the line the client sends, or the invalid greeting set
    std::string WireReply; // what the client receives for it
    std::string Logged;    // the log line, as written
};

void PrintTo(const TControlCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TControlCharsTest : public TLimitsTest, public ::testing::WithParamInterface<TControlCase> {};

TEST_P(TControlCharsTest, ShowAsEscapesInTheLogAndTravelUnchanged) {
    const TControlCase& Case = GetParam();
    if (std::string(Case.Name) == "greeting") {
        Set("invalid-welcome", "on");
        Set("invalid-welcome-text", Case.Sent);
        TTcpStream Client = TTcpStream::Connect(Port());
        EXPECT_EQ(Client.ReadLine(), Case.WireReply);
    } else {
        TTcpStream Client = ConnectClient();
        EXPECT_EQ(Ask(Client, Case.Sent), Case.WireReply);
    }
    Emulator().WaitForLog(Case.Logged);
    for (const std::string& Line : Emulator().RawLogLines()) {
        EXPECT_EQ(Line.find_first_of(std::string("\x1b\x07\r\x7f\x01", 5)), std::string::npos)
            << Line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , TControlCharsTest,
    ::testing::Values(
        TControlCase{"received",
                     "\x1b]0;TITLE\x07\x1b[31mred\rFAKE 12:00:00.000 Data client connected",
                     "+ERR unknown command",
                     ">\\x1b]0;TITLE\\x07\\x1b[31mred\\x0dFAKE 12:00:00.000 Data client "
                     "connected<"},
        TControlCase{"greeting", "hi\x01\tthere\x7f\\x", "hi\x01\tthere\x7f\\x",
                     "<hi\\x01\tthere\\x7f\\x>"}),
    [](const ::testing::TestParamInfo<TControlCase>& Info) {
        return std::string(Info.param.Name);
    });

TEST_F(TLimitsTest, ATransferToTheOwnCommandPortIsRefused) {
    TTcpStream Client = ConnectClient();
    Client.Send("startTransfer " + std::to_string(Port()) + "\r\n");
    EXPECT_EQ(Client.ReadLine(), "+ERR an error occured: port " + std::to_string(Port()) +
                                     " is this emulator's own command port: the data connection "
                                     "would loop back into the command server");
    EXPECT_EQ(Client.ReadToClose(), "");
    // Nothing else was disturbed: the next client is served and can stream.
    TTcpStream Next = ConnectClient();
    TDataListener Data;
    EXPECT_EQ(Ask(Next, "startTransfer " + std::to_string(Data.Port())),
              "+OK streaming data to 127.0.0.1:" + std::to_string(Data.Port()));
    Data.Accept();
    // By value: the header is packed.
    const std::int64_t SoFar = Data.NextPacket().Header.SamplesAcquiredSoFar;
    EXPECT_EQ(SoFar, 0);
}

// A busy loop on one CPU for as long as it lives.
class TCpuHog {
public:
    explicit TCpuHog(int Cpu) {
        FThread = std::thread([this, Cpu] {
            cpu_set_t Set;
            CPU_ZERO(&Set);
            CPU_SET(Cpu, &Set);
            ::sched_setaffinity(0, sizeof Set, &Set);
            while (!FStop.load(std::memory_order_relaxed)) {
            }
        });
    }
    ~TCpuHog() {
        FStop = true;
        FThread.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

enum TLeave { lDisconnect, lClose };

struct TBackToBackCase {
    const char* Name;
    TLeave Leave;
    bool SharedCore;
};

void PrintTo(const TBackToBackCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TBackToBackTest : public TLimitsTest,
                        public ::testing::WithParamInterface<TBackToBackCase> {};

TEST_P(TBackToBackTest, EachClientIsServedTheMomentThePreviousOneHasLeft) {
    constexpr int Clients = 300;
    std::optional<TCpuHog> Hog;
    if (GetParam().SharedCore) {
        cpu_set_t Set;
        CPU_ZERO(&Set);
        CPU_SET(0, &Set);
        ASSERT_EQ(::sched_setaffinity(Emulator().Pid(), sizeof Set, &Set), 0);
        Hog.emplace(0);
    }
    for (int I = 0; I < Clients; ++I) {
        SCOPED_TRACE("client " + std::to_string(I + 1));
        // No second try: the client must be greeted at once.
        TTcpStream Client = TTcpStream::Connect(Port());
        ASSERT_EQ(Client.ReadLine(), Greeting);
        if (GetParam().Leave == lDisconnect) {
            ASSERT_EQ(Ask(Client, "disconnect"), "+OK");
        } else {
            ASSERT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
        }
        Client.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(, TBackToBackTest,
                         ::testing::Values(TBackToBackCase{"AfterDisconnect", lDisconnect, false},
                                           TBackToBackCase{"AfterClose", lClose, false},
                                           TBackToBackCase{"AfterDisconnectOnABusyCore",
                                                           lDisconnect, true},
                                           TBackToBackCase{"AfterCloseOnABusyCore", lClose, true}),
                         [](const ::testing::TestParamInfo<TBackToBackCase>& Info) {
                             return std::string(Info.param.Name);
                         });

struct TDataCloseCase {
    const char* Name;
    bool AutoSend;
    bool StopFirst;
};

void PrintTo(const TDataCloseCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TDataCloseTest : public TLimitsTest, public ::testing::WithParamInterface<TDataCloseCase> {};

TEST_P(TDataCloseTest, TheClientsCloseOfTheDataConnectionIsSeenAtOnce) {
    const TDataCloseCase& Case = GetParam();
    // A long period: the close must be seen without waiting for a tick to write.
    Set("send-period-ms", "1000");
    Set("auto-send", Case.AutoSend ? "on" : "off");
    TTcpStream Client = ConnectClient();
    TDataListener Data;
    const std::string DataPort = std::to_string(Data.Port());
    EXPECT_EQ(Ask(Client, "startTransfer " + DataPort),
              "+OK streaming data to 127.0.0.1:" + DataPort);
    Data.Accept();
    const std::size_t Connected = Emulator().WaitForLog("Data client connected");
    if (Case.StopFirst) {
        EXPECT_EQ(Ask(Client, "stopTransfer"), "+OK");
    }
    Data.Close();
    const std::size_t Closed = Emulator().WaitForLog("Data client disconnected", Connected);
    if (Case.AutoSend && !Case.StopFirst) {
        // A running transfer reconnects, as after any loss of the connection.
        Data.Accept();
        Emulator().WaitForLog("Data client connected", Closed);
        return;
    }
    // The slot of the data connection is free again: a new transfer connects.
    TDataListener Again;
    const std::string AgainPort = std::to_string(Again.Port());
    EXPECT_EQ(Ask(Client, "startTransfer " + AgainPort),
              "+OK streaming data to 127.0.0.1:" + AgainPort);
    Again.Accept();
}

INSTANTIATE_TEST_SUITE_P(, TDataCloseTest,
                         ::testing::Values(TDataCloseCase{"DuringATransfer", true, false},
                                           TDataCloseCase{"WithAutoSendOff", false, false},
                                           TDataCloseCase{"AfterStopTransfer", true, true}),
                         [](const ::testing::TestParamInfo<TDataCloseCase>& Info) {
                             return std::string(Info.param.Name);
                         });

class TBindTest : public TLimitsTest {
protected:
    std::vector<std::string> ExtraArguments() const override { return {"--bind", "127.0.0.2"}; }
};

TEST_F(TBindTest, TheCommandServerListensOnTheAddressChosenOnly) {
    TFileDescriptor Chosen = ConnectTo("127.0.0.2", Port(), TClock::now() + DefaultWait);
    EXPECT_THROW(TTcpStream::Connect(Port()), std::system_error);
    EXPECT_EQ(Emulator().Command("show").find("\"bind\":\"127.0.0.2\"") != std::string::npos, true);
}

TEST(TBindOptionTest, AnAddressThatIsNoIpv4AddressIsRefusedAtTheStart) {
    TEmulatorProcess Emulator({"--headless", "--port", "0", "--bind", "localhost"});
    EXPECT_EQ(Emulator.WaitForExit(), 2);
    EXPECT_EQ(Emulator.StderrLines(),
              std::vector<std::string>{"daqemu: bind takes an IPv4 address such as 127.0.0.1, or "
                                       "nothing for every interface, not 'localhost'"});
}

} // namespace
