// The command channel of the real daqemu binary, driven over loopback and checked byte for byte.

#include "EmulatorTest.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string Degree = "\xC2\xB0";          // U+00B0 in UTF-8
const std::string Replacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8
const std::string Unknown = "+ERR unknown command";
// The refused payload follows, upper-cased, and then a closing parenthesis, as the setSampleRate
// cases show.
const std::string ConvertError =
    "+ERR setSampleRate: failed to convert the given payload to a floating point number (";
const std::string LineTooLong = "+ERR an error occured: Max line length exceeded.";

// The start values the emulator answers with. Each block is framed by +STX with its name and by
// +ETX.
const std::vector<std::string> SampleRatesBlock{
    "+STX SampleRates", "SR\t0.1", "SR\t1", "SR\t10", "SR\t100", "SR\t1000", "SR\t10000", "+ETX",
};
// A channel line holds CH, the index, the first three fields, Sync and then the fourth field,
// separated by tabs.
const std::vector<std::string> ChannelsBlock{
    "+STX Channels",
    "CH\t0\tCH010\tTemperature Ch\t" + Degree + "C\tSync\t32fs",
    "CH\t1\tCH020\tSample Number\t#\tSync\t32is",
    "+ETX",
};

// The bytes that reply lines make on the wire.
std::string Wire(const std::vector<std::string>& Lines) {
    std::string Bytes;
    for (const std::string& Line : Lines) {
        Bytes += Line + "\r\n";
    }
    return Bytes;
}

std::vector<std::string> Block(const std::string& Name, const std::vector<std::string>& Items) {
    std::vector<std::string> Lines{"+STX " + Name};
    Lines.insert(Lines.end(), Items.begin(), Items.end());
    Lines.push_back("+ETX");
    return Lines;
}

// Reads exactly Count lines, so a surplus reply line shows up in the next case's read.
std::vector<std::string> ReadLines(TTcpStream& Client, std::size_t Count) {
    std::vector<std::string> Lines;
    while (Lines.size() < Count) {
        Lines.push_back(Client.ReadLine());
    }
    return Lines;
}

std::ptrdiff_t CountOf(const std::vector<std::string>& Lines, const std::string& Line) {
    return std::count(Lines.begin(), Lines.end(), Line);
}

// A setSampleRate line of Length characters: blanks between the command and its payload 50.
std::string PaddedSetSampleRate(std::size_t Length) {
    // setSampleRate and 50 take 15 characters, so the line is exactly Length characters before its
    // terminator. For example, 16384 gives 13 + 16369 + 2. Length must be at least 15.
    return "setSampleRate" + std::string(Length - 15, ' ') + "50";
}

class TCommandChannelTest : public TEmulatorTest {};

// Reads exact byte counts, so any extra or altered byte, CR LF included, fails. The whole log is
// compared too: received lines appear as >line< and sent lines as <line>. They follow the start-up
// lines and the seed, which is random and so is read back through show.
TEST_F(TCommandChannelTest, RepliesWithTheStartValuesByteForByteAndLogsEveryLine) {
    TTcpStream Client = TTcpStream::Connect(Port());
    EXPECT_EQ(Client.ReadBytes(Wire({Greeting}).size()), Wire({Greeting}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> Exchanges{
        {"getProtocolVersion", {"+OK 1.0"}},
        {"getSampleRate", {"+OK 1"}},
        {"getSampleRates", SampleRatesBlock},
        {"getChannels", ChannelsBlock},
    };
    // The seed is drawn at random at each start.
    std::smatch Seed;
    const std::string Shown = Emulator().Command("show");
    ASSERT_TRUE(std::regex_search(Shown, Seed, std::regex(R"re("seed":"([0-9]+)")re"))) << Shown;
    std::vector<std::string> ExpectedLog{"server connected successfully",
                                         "Random seed " + Seed[1].str(), "A client connected",
                                         "<" + Greeting + ">"};
    for (const auto& [Command, Reply] : Exchanges) {
        SCOPED_TRACE(Command);
        Client.Send(Command + "\r\n");
        EXPECT_EQ(Client.ReadBytes(Wire(Reply).size()), Wire(Reply));
        ExpectedLog.push_back(">" + Command + "<");
        for (const std::string& Line : Reply) {
            ExpectedLog.push_back("<" + Line + ">");
        }
    }
    Client.Send("disconnect\r\n");
    EXPECT_EQ(Client.ReadToClose(), "+OK\r\n");
    ExpectedLog.insert(ExpectedLog.end(), {">disconnect<", "<+OK>", "A client disconnected"});

    // Wait until the last expected line is logged before comparing the whole log.
    Emulator().WaitForLog("A client disconnected");
    EXPECT_EQ(Emulator().LogLines(), ExpectedLog);
}

// Only letter case is forgiven. A blank on either side, a second CR, a CR inside the line, extra
// characters or an extra word each give the unknown reply, and so does an empty line. A lone LF
// ends a line just like CR LF. Two lines in one send get two replies in order.
TEST_F(TCommandChannelTest, DispatchIgnoresLetterCaseButNotStrayBlanksOrCarriageReturns) {
    struct TCase {
        std::string Sent;
        std::vector<std::string> Reply;
    };
    const std::vector<TCase> Cases{
        {"GETPROTOCOLVERSION\r\n", {"+OK 1.0"}},
        {"getprotocolversion\n", {"+OK 1.0"}},
        {"GeTsAmPlErAtE\r\n", {"+OK 1"}},
        {"GETSAMPLERATES\r\n", SampleRatesBlock},
        {"gEtChAnNeLs\r\n", ChannelsBlock},
        {"getChannels \r\n", {Unknown}},
        {" getChannels\r\n", {Unknown}},
        {"getChannels\r\r\n", {Unknown}},
        {"getProtocolVersion\rgetSampleRate\r\n", {Unknown}},
        {"getSampleRatesX\r\n", {Unknown}},
        {"disconnect now\r\n", {Unknown}},
        {"startTransfer\r\n", {Unknown}},
        {"STARTTRANSFER\r\n", {Unknown}},
        {"\r\n", {Unknown}},
        {"hello\r\n", {Unknown}},
        {"getSampleRate\r\ngetProtocolVersion\r\n", {"+OK 1", "+OK 1.0"}},
    };
    TTcpStream Client = ConnectClient();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Sent));
        Client.Send(Case.Sent);
        EXPECT_EQ(ReadLines(Client, Case.Reply.size()), Case.Reply);
    }

    // A line that arrives in pieces is one line.
    Client.Send("getProto");
    Client.Send("colVersion\r\n");
    EXPECT_EQ(Client.ReadLine(), "+OK 1.0");

    // The log shows each line as it arrived, a kept CR included, as an escape that cannot move a
    // terminal's cursor.
    Emulator().WaitForLog(">gEtChAnNeLs<");
    // A CR kept in the line is logged as the escape \x0d.
    Emulator().WaitForLog(">getChannels\\x0d<");
    Emulator().WaitForLog(">getProtocolVersion\\x0dgetSampleRate<");
}

// The list ends at its first item that is empty or holds only blanks or tabs, so ["", "1"] gives
// an empty block. Other items go out as written, surrounding blanks included.
TEST_F(TCommandChannelTest, SampleRatesEndAtTheFirstBlankLineAndGoOutUntrimmed) {
    struct TCase {
        std::string Json;
        std::vector<std::string> Items;
    };
    const std::vector<TCase> Cases{
        {R"([])", {}},
        {R"([""])", {}},
        {R"(["", "1"])", {}},
        {R"(["5", "", "7"])", {"SR\t5"}},
        {R"(["5", "   ", "7"])", {"SR\t5"}},
        {R"(["5", "\t", "7"])", {"SR\t5"}},
        {R"([" 5 ", "abc"])", {"SR\t 5 ", "SR\tabc"}},
    };
    TTcpStream Client = ConnectClient();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Json);
        Set("sample-rates", Case.Json);
        Client.Send("getSampleRates\r\n");
        const std::vector<std::string> Expected = Block("SampleRates", Case.Items);
        EXPECT_EQ(ReadLines(Client, Expected.size()), Expected);
    }
}

// Each item is split at semicolons and only the first four fields are kept, the fourth after Sync.
// Fields are not trimmed. A quoted field may hold semicolons, and a doubled quote inside it stands
// for one quote. Text after a closing quote starts the next field, so "a"b gives a and b. An empty
// item ends the list.
TEST_F(TCommandChannelTest, ChannelLinesAreSplitIntoTheirFirstFourFields) {
    struct TCase {
        std::string Json;
        std::vector<std::string> Items;
    };
    const std::vector<TCase> Cases{
        {R"([])", {}},
        {R"(["A;B;C;D", "E;F;G;H"])", {"CH\t0\tA\tB\tC\tSync\tD", "CH\t1\tE\tF\tG\tSync\tH"}},
        {R"(["A;B;C;D;E"])", {"CH\t0\tA\tB\tC\tSync\tD"}},
        {R"(["A;B;C;"])", {"CH\t0\tA\tB\tC\tSync\t"}},
        {R"([";;;"])", {"CH\t0\t\t\t\tSync\t"}},
        {R"([" A ; B ;C;D "])", {"CH\t0\t A \t B \tC\tSync\tD "}},
        {R"(["\"x;y\";\"say \"\"hi\"\"\";U;T"])", {"CH\t0\tx;y\tsay \"hi\"\tU\tSync\tT"}},
        {R"(["\"a\"b;N;U;T"])", {"CH\t0\ta\tb\tN\tSync\tU"}},
        {R"(["A;B;C;D", "", "x;y"])", {"CH\t0\tA\tB\tC\tSync\tD"}},
    };
    TTcpStream Client = ConnectClient();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Json);
        Set("channels1", Case.Json);
        Client.Send("getChannels\r\n");
        const std::vector<std::string> Expected = Block("Channels", Case.Items);
        EXPECT_EQ(ReadLines(Client, Expected.size()), Expected);
    }
}

// The rate is kept at single precision and echoed with two decimals. 16777217 has no
// single-precision form and becomes 16777216. 2.675 is stored just below itself, so it rounds to
// 2.67, while 0.125 rounds up to 0.13. 1e39 and 3.5e38 lie beyond the single-precision range and
// are refused. A refused payload leaves the last accepted rate, 0.25, in place.
TEST_F(TCommandChannelTest, SetSampleRateRoundsToTwoDecimalsOrRefusesThePayload) {
    struct TCase {
        std::string Line;
        std::string Reply;
        std::string Rate; // what getSampleRate answers afterwards
    };
    const auto Accepted = [](const std::string& Rate) {
        return "+OK setSampleRate to " + Rate + " Hz";
    };
    const std::vector<TCase> Cases{
        {"setSampleRate 50", Accepted("50.00"), "50.00"},
        {"setSampleRate7", Accepted("7.00"), "7.00"},
        {"SETSAMPLERATE  0.125", Accepted("0.13"), "0.13"},
        {"setsamplerate\t2.675\t", Accepted("2.67"), "2.67"},
        {"setSampleRate -5", Accepted("-5.00"), "-5.00"},
        {"setSampleRate 16777217", Accepted("16777216.00"), "16777216.00"},
        {"setSampleRate 1e3", Accepted("1000.00"), "1000.00"},
        {"setSampleRate +2.5E-1", Accepted("0.25"), "0.25"},
        {"setSampleRate 1e39", ConvertError + "1E39)", "0.25"},
        {"setSampleRate 3.5e38", ConvertError + "3.5E38)", "0.25"},
        {"setSampleRate 1,5", ConvertError + "1,5)", "0.25"},
        {"setSampleRate abc", ConvertError + "ABC)", "0.25"},
        {"setSampleRate 0x10", ConvertError + "0X10)", "0.25"},
        {"setSampleRate 5 hz", ConvertError + "5 HZ)", "0.25"},
        {"setSampleRate", ConvertError + ")", "0.25"},
    };
    TTcpStream Client = ConnectClient();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Line));
        EXPECT_EQ(Ask(Client, Case.Line), Case.Reply);
        EXPECT_EQ(Ask(Client, "getSampleRate"), "+OK " + Case.Rate);
    }

    // The rate outlives the connection that set it.
    Client.Send("disconnect\r\n");
    EXPECT_EQ(Client.ReadToClose(), "+OK\r\n");
    TTcpStream Next = ConnectClient();
    EXPECT_EQ(Ask(Next, "getSampleRate"), "+OK 0.25");
}

// Each byte above 0x7F is decoded on its own, even where the bytes form valid UTF-8. The two bytes
// of the degree sign and the 0xFF byte give three replacements, both in the reply and in the log.
TEST_F(TCommandChannelTest, DecodesEveryByteAbove7FAsOneReplacementCharacter) {
    TTcpStream Client = ConnectClient();
    Client.Send("setSampleRate 1" + Degree + "\xFF\r\n");
    const std::string Expected = ConvertError + "1" + Replacement + Replacement + Replacement + ")";
    EXPECT_EQ(Client.ReadBytes(Wire({Expected}).size()), Wire({Expected}));
    Emulator().WaitForLog(">setSampleRate 1" + Replacement + Replacement + Replacement + "<");
}

// With invalid-welcome on, the greeting is this line with a UTF-8 degree sign, and the client is
// then served as usual.
TEST_F(TCommandChannelTest, SendsTheInvalidGreetingUnchangedAndServesTheClient) {
    Set("invalid-welcome", "on");
    TTcpStream Client = TTcpStream::Connect(Port());
    const std::string Expected = "invalid welcome! " + Degree + "C\r\n";
    EXPECT_EQ(Client.ReadBytes(Expected.size()), Expected);
    EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
}

// A second connection made while the first is served is closed without a byte. Once the first
// client disconnects, a new client is served from the start values.
TEST_F(TCommandChannelTest, ServesOneClientAtATime) {
    TTcpStream First = ConnectClient();
    TTcpStream Second = TTcpStream::Connect(Port());
    EXPECT_EQ(Second.ReadToClose(), "") << "a second client is closed without a byte";
    EXPECT_EQ(Ask(First, "getProtocolVersion"), "+OK 1.0");

    First.Send("disconnect\r\n");
    EXPECT_EQ(First.ReadToClose(), "+OK\r\n");
    TTcpStream Third = ConnectClient();
    EXPECT_EQ(Ask(Third, "getSampleRate"), "+OK 1");
    Emulator().WaitForLog("<+OK 1>");
    EXPECT_EQ(CountOf(Emulator().LogLines(), "A client connected"), 2)
        << "the refused client leaves no trace in the log";
}

// The pipelined getChannels is neither processed nor logged. disconnect ends the connection
// without the failure path, and the received, replied and disconnected lines are logged in that
// order.
TEST_F(TCommandChannelTest, DisconnectDropsALinePipelinedBehindIt) {
    TTcpStream Client = ConnectClient();
    Client.Send("disconnect\r\ngetChannels\r\n");
    EXPECT_EQ(Client.ReadToClose(), "+OK\r\n");
    const std::size_t Disconnected = Emulator().WaitForLog("A client disconnected");
    // The next client is served only after that connection has ended, so by its greeting the
    // log holds everything the first one caused.
    TTcpStream Next = ConnectClient();
    // Searching from Disconnected skips the first client's greeting and finds the second one's.
    Emulator().WaitForLog("<" + Greeting + ">", Disconnected);

    const std::size_t Received = Emulator().WaitForLog(">disconnect<");
    const std::size_t Replied = Emulator().WaitForLog("<+OK>");
    EXPECT_LT(Received, Replied);
    EXPECT_LT(Replied, Disconnected);
    const std::vector<std::string> Log = Emulator().LogLines();
    EXPECT_EQ(CountOf(Log, ">getChannels<"), 0) << "the pipelined line was processed";
    EXPECT_TRUE(std::none_of(Log.begin(), Log.end(), [](const std::string& Line) {
        return Line.starts_with("An exception occured");
    })) << "disconnect is no failure";
}

// Lines are still logged in the order sent, and disconnect still closes the connection. No
// greeting or reply is written, and none is logged as sent.
TEST_F(TCommandChannelTest, SendResponsesOffSilencesEverythingButStillLogsAndDisconnects) {
    Set("send-responses", "off");
    const std::vector<std::string> Lines{"getProtocolVersion", "getChannels", "bogus",
                                         "setSampleRate x", "disconnect"};
    TTcpStream Client = TTcpStream::Connect(Port());
    std::string Sent;
    for (const std::string& Line : Lines) {
        Sent += Line + "\r\n";
    }
    Client.Send(Sent);
    EXPECT_EQ(Client.ReadToClose(), "") << "no greeting and no reply";

    std::size_t Previous = Emulator().WaitForLog("A client connected");
    for (const std::string& Line : Lines) {
        const std::size_t Logged = Emulator().WaitForLog(">" + Line + "<");
        EXPECT_LT(Previous, Logged) << Line;
        Previous = Logged;
    }
    EXPECT_LT(Previous, Emulator().WaitForLog("A client disconnected"));
    const std::vector<std::string> Log = Emulator().LogLines();
    EXPECT_TRUE(std::none_of(Log.begin(), Log.end(), [](const std::string& Line) {
        return Line.starts_with("<");
    })) << "a reply was logged although none was sent";
}

// The wait comes before each line sent, the greeting and every line of a block alike. So line k
// after a send arrives no earlier than k × 200 ms; the fifth line, +ETX, arrives no earlier than
// 1000 ms less the slack.
TEST_F(TCommandChannelTest, WaitsTheResponseWaitTimeBeforeEveryLineItSends) {
    using TClock = std::chrono::steady_clock;
    const auto MsSince = [](TClock::time_point Start) {
        return std::chrono::duration<double, std::milli>(TClock::now() - Start).count();
    };
    const double WaitMs = 200;
    // Lower bounds only; the two processes' clocks may round a wait to whole milliseconds.
    const double SlackMs = 5;
    Set("response-wait-ms", "200");
    Set("sample-rates", R"(["1", "2"])");

    auto Start = TClock::now();
    TTcpStream Client = TTcpStream::Connect(Port());
    EXPECT_EQ(Client.ReadLine(), Greeting);
    EXPECT_GE(MsSince(Start), WaitMs - SlackMs) << "the greeting left before its wait";

    Start = TClock::now();
    Client.Send("getProtocolVersion\r\ngetSampleRates\r\n");
    const std::vector<std::string> Expected{"+OK 1.0", "+STX SampleRates", "SR\t1", "SR\t2",
                                            "+ETX"};
    for (std::size_t Index = 0; Index < Expected.size(); ++Index) {
        EXPECT_EQ(Client.ReadLine(), Expected[Index]);
        EXPECT_GE(MsSince(Start), static_cast<double>(Index + 1) * WaitMs - SlackMs)
            << "line " << Index << " left before its wait";
    }
}

// Each notation is taken as a valid wait time, and replies keep coming.
TEST_F(TCommandChannelTest, AcceptsEveryIntegerNotationAsTheWaitTime) {
    TTcpStream Client = ConnectClient();
    for (const std::string Value : {"$10", "0x10", " 5", "+5", "0"}) {
        SCOPED_TRACE(Value);
        Set("response-wait-ms", Value);
        EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
    }
}

// After the client stops sending, the complete line is answered and the partial getSampl is
// dropped without being logged. The connection then ends through the failure path, with the
// disconnect logged before the exception.
TEST_F(TCommandChannelTest, ClientClosingWhileALineIsAwaitedEndsThroughTheFailurePath) {
    TTcpStream Client = ConnectClient();
    Client.Send("getProtocolVersion\r\ngetSampl");
    Client.ShutdownSending();
    EXPECT_EQ(Client.ReadToClose(), "+OK 1.0\r\n")
        << "the complete line is served, the rest of the bytes is not";

    const std::size_t Disconnected = Emulator().WaitForLog("A client disconnected");
    EXPECT_LT(Disconnected,
              Emulator().WaitForLog("An exception occured: Connection Closed Gracefully."));
    EXPECT_EQ(CountOf(Emulator().LogLines(), ">getSampl<"), 0);
}

// Cases that end the command connection through the failure path: what the client receives
// up to the close, and the message that the log shows after "A client disconnected".
struct TFailureCase {
    std::string Name;
    std::string Setting; // set as "set <Setting>" before the client connects, if not empty
    std::string Sent;    // nothing when the greeting already fails
    // The exact bytes read up to the close, including the greeting when it was sent.
    std::string Received;
    // The text after "An exception occured: ". An empty value means the line is only checked for
    // the word negative.
    std::string Message;
};

// Lets test output name the case instead of printing all its fields.
void PrintTo(const TFailureCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TFailurePathTest : public TEmulatorTest,
                         public ::testing::WithParamInterface<TFailureCase> {};

// Setting is split at its first blank into a name and a value, so "response-wait-ms " sets an
// empty value. The exception line must come after the disconnect line.
TEST_P(TFailurePathTest, RepliesWhatItCanThenClosesAndLogsInOrder) {
    const TFailureCase& Case = GetParam();
    if (!Case.Setting.empty()) {
        const std::size_t Blank = Case.Setting.find(' ');
        Set(Case.Setting.substr(0, Blank), Case.Setting.substr(Blank + 1));
    }
    TTcpStream Client = TTcpStream::Connect(Port());
    Client.Send(Case.Sent);
    EXPECT_EQ(Client.ReadToClose(), Case.Received);

    const std::size_t Disconnected = Emulator().WaitForLog("A client disconnected");
    const std::size_t Failed = Emulator().WaitForLogStartingWith("An exception occured: ");
    EXPECT_LT(Disconnected, Failed);
    const std::string Message = Emulator().LogLines()[Failed];
    if (Case.Message.empty()) {
        EXPECT_NE(Message.find("negative"), std::string::npos)
            << "the log must say that the wait time is negative: " << Message;
    } else {
        EXPECT_EQ(Message, "An exception occured: " + Case.Message);
    }
}

// A three-field channel line fails at index 3 after the earlier lines went out, so the client gets
// a partial block and +ERR but no +ETX. An unclosed quote takes the rest of the item as one field
// and fails at index 1. The limit is 16384 bytes before the LF, a CR included, so 16384 characters
// plus CR LF is too long. A line with no LF fails without waiting for one. A bad wait time fails
// before the greeting, so nothing is received.
std::vector<TFailureCase> FailureCases() {
    const std::string Channels = "+STX Channels\r\n";
    const std::string OutOfBounds = "List index out of bounds (";
    return {
        {"ThreeFieldChannelLine", R"(channels1 ["CH1;N;U;T", "A;B;C"])", "getChannels\r\n",
         Wire({Greeting, "+STX Channels", "CH\t0\tCH1\tN\tU\tSync\tT",
               "+ERR an error occured: " + OutOfBounds + "3)"}),
         OutOfBounds + "3)"},
        {"OneFieldChannelLine", R"(channels1 ["A"])", "getChannels\r\n",
         Wire({Greeting, "+STX Channels", "+ERR an error occured: " + OutOfBounds + "1)"}),
         OutOfBounds + "1)"},
        {"UnclosedQuoteInChannelLine", R"(channels1 ["\"A;B;C;D"])", "getChannels\r\n",
         Wire({Greeting, "+STX Channels", "+ERR an error occured: " + OutOfBounds + "1)"}),
         OutOfBounds + "1)"},
        {"LineOf16385BytesWithCr", "", PaddedSetSampleRate(16384) + "\r\n",
         Wire({Greeting, LineTooLong}), "Max line length exceeded."},
        {"LineOf16385Bytes", "", PaddedSetSampleRate(16385) + "\n", Wire({Greeting, LineTooLong}),
         "Max line length exceeded."},
        {"NoLfAfter16385Bytes", "", PaddedSetSampleRate(16385), Wire({Greeting, LineTooLong}),
         "Max line length exceeded."},
        {"WaitTimeNoInteger", "response-wait-ms abc", "", "", "'abc' is not a valid integer value"},
        {"WaitTimeEmpty", "response-wait-ms ", "", "", "'' is not a valid integer value"},
        {"WaitTimeFraction", "response-wait-ms 1.5", "", "", "'1.5' is not a valid integer value"},
        {"WaitTimeMinusOne", "response-wait-ms -1", "", "", ""},
        {"WaitTimeNegative", "response-wait-ms -200", "", "", ""},
    };
}

// An empty prefix; each test is named after its case's Name.
INSTANTIATE_TEST_SUITE_P(, TFailurePathTest, ::testing::ValuesIn(FailureCases()),
                         [](const auto& Info) { return Info.param.Name; });

class TLineLengthTest : public TEmulatorTest, public ::testing::WithParamInterface<std::string> {};

// Both parameters put exactly 16384 bytes before the LF, counting the CR when there is one, which
// is the longest line accepted.
TEST_P(TLineLengthTest, AcceptsALineOf16384BytesBeforeItsLf) {
    TTcpStream Client = ConnectClient();
    Client.Send(GetParam());
    EXPECT_EQ(Client.ReadLine(), "+OK setSampleRate to 50.00 Hz");
    EXPECT_EQ(Ask(Client, "getSampleRate"), "+OK 50.00");
}

INSTANTIATE_TEST_SUITE_P(, TLineLengthTest,
                         ::testing::Values(PaddedSetSampleRate(16383) + "\r\n",
                                           PaddedSetSampleRate(16384) + "\n"),
                         [](const auto& Info) {
                             return Info.param.ends_with("\r\n") ? "WithCr" : "WithoutCr";
                         });

} // namespace
