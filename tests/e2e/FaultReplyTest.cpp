// Command faults on the wire of the real daqemu binary: each fault stands in for the whole reply
// to the command it fires at, after the command has been carried out, and says so in the log.

#include "EmulatorTest.h"

#include <string>
#include <vector>

namespace {

const std::string SampleRatesBlock = "+STX SampleRates\r\nSR\t0.1\r\nSR\t1\r\nSR\t10\r\nSR\t100\r\n"
                                     "SR\t1000\r\nSR\t10000\r\n+ETX\r\n";

// A probe sent once the lines are answered shows that the connection stays open, and ends what
// the client receives.
const std::string Probe = "getProtocolVersion\r\n";
const std::string ProbeReply = "+OK 1.0\r\n";

// Whether the connection stays open once the lines are answered, or how it ends.
enum TEnd { eOpen, eClosed, eReset };

struct TReplyCase {
    std::string Fault;
    std::vector<std::string> Lines;
    std::string Received; // every byte after the greeting, the probe's reply not counted
    TEnd End;
    std::string Log;
};

class TFaultReplyTest : public TEmulatorTest {};

TEST_F(TFaultReplyTest, AFiredCommandFaultStandsInForTheWholeReplyOfTheCommandCarriedOut) {
    const std::vector<TReplyCase> Cases{
        {R"({"id": "slow", "kind": "delay-reply", "ms": 20, "ms-max": 20})",
         {"getSampleRate"},
         "+OK 1\r\n",
         eOpen,
         "Fault slow delay-reply: reply to getSampleRate (command 0) delayed by 20 ms"},
        {R"({"id": "gone", "kind": "drop-reply", "command": "getSampleRates"})",
         {"getSampleRate", "getSampleRates"},
         "+OK 1\r\n",
         eOpen,
         "Fault gone drop-reply: reply to getSampleRates (command 1) not sent"},
        {R"({"id": "set", "kind": "drop-reply", "command": "setsamplerate"})",
         {"SETSAMPLERATE 5", "getSampleRate"},
         "+OK 5.00\r\n",
         eOpen,
         "Fault set drop-reply: reply to setSampleRate (command 0) not sent"},
        {R"({"id": "second", "kind": "error-reply", "after-commands": 1})",
         {"getSampleRate", "getSampleRate"},
         "+OK 1\r\n+ERR injected fault\r\n",
         eOpen,
         "Fault second error-reply: reply to getSampleRate (command 1) replaced by +ERR injected "
         "fault"},
        {R"({"id": "busy", "kind": "error-reply", "text": "busy"})",
         {"hello"},
         "+ERR busy\r\n",
         eOpen,
         "Fault busy error-reply: reply to an unknown command (command 0) replaced by +ERR busy"},
        {R"({"id": "other", "kind": "replace-reply", "text": "+OK \u00fc", "command": "getChannels"})",
         {"hello", "getChannels"},
         "+ERR unknown command\r\n+OK \xc3\xbc",
         eOpen,
         "Fault other replace-reply: reply to getChannels (command 1) replaced by \"+OK "
         "\xc3\xbc\""},
        {R"({"id": "pieces", "kind": "split-reply", "pieces": 3, "gap-ms": 5})",
         {"getSampleRates"},
         SampleRatesBlock,
         eOpen,
         "Fault pieces split-reply: reply to getSampleRates (command 0) split into 3 writes 5 ms "
         "apart"},
        {R"({"id": "fin", "kind": "close-command", "command": "getChannels"})",
         {"getChannels"},
         "",
         eClosed,
         "Fault fin close-command: reply to getChannels (command 0) replaced by a close"},
        {R"({"id": "rst", "kind": "close-command", "how": "reset"})",
         {"getSampleRate"},
         "",
         eReset,
         "Fault rst close-command: reply to getSampleRate (command 0) replaced by a reset"},
    };
    for (const TReplyCase& Case : Cases) {
        SCOPED_TRACE(Case.Fault);
        ASSERT_EQ(Emulator().Command("fault clear"), "ok");
        Set("sample-rate", "1");
        ASSERT_EQ(Emulator().Command("fault add " + Case.Fault).substr(0, 3), "ok ");
        TTcpStream Client = ConnectClient();
        for (const std::string& Line : Case.Lines)
            Client.Send(Line + "\r\n");
        if (Case.End == eOpen) {
            Client.Send(Probe);
            std::string Received;
            while (!Received.ends_with(ProbeReply)) {
                const std::string Chunk = Client.ReadSome();
                ASSERT_FALSE(Chunk.empty()) << "closed after " << Received;
                Received += Chunk;
            }
            EXPECT_EQ(Received, Case.Received + ProbeReply);
        } else {
            EXPECT_EQ(Client.ReadToClose(), Case.Received);
            EXPECT_EQ(Client.PeerReset(), Case.End == eReset);
        }
        Emulator().WaitForLog(Case.Log);
    }
}

} // namespace
