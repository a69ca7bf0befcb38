// The data connection of the real daqemu binary: what it streams as the operator changes the
// settings, and the test transmissions, checked packet by packet or byte for byte.

#include "DataListener.h"
#include "EmulatorTest.h"
#include "protocol/PacketWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>

namespace {

using namespace std::chrono_literals;

const std::string DefaultChannels1 =
    R"(["CH010;Temperature Ch;°C;32fs","CH020;Sample Number;#;32is"])";

std::string Bytes(std::initializer_list<int> Values) {
    std::string Text;
    for (const int Value : Values) {
        Text += static_cast<char>(Value);
    }
    return Text;
}

std::string Bytes(const std::vector<std::uint8_t>& Values) {
    return {Values.begin(), Values.end()};
}

// The header's fields are read by value: the packed record's fields may lie misaligned.
std::int64_t SoFar(const TDataItem& Packet) {
    return Packet.Header.SamplesAcquiredSoFar;
}

std::int64_t EndOf(const TDataItem& Packet) {
    return SoFar(Packet) + Packet.Header.SamplesInPacket;
}

// Checks that every block of Packet, of the types given, carries the sample numbers First,
// First + 1, ...
void ExpectCounting(const TDataItem& Packet, std::int64_t First,
                    const std::vector<TSampleType>& Types = {stFloat32, stInt32}) {
    ASSERT_EQ(Packet.Channels, Types.size());
    for (std::uint32_t Channel = 0; Channel < Packet.Channels; ++Channel) {
        for (std::uint32_t Index = 0; Index < Packet.Header.SamplesInPacket; ++Index) {
            const std::int64_t Number = First + Index;
            const bool Right =
                Types[Channel] == stFloat32
                    ? Packet.Float(Channel, Index) == static_cast<float>(Number)
                    : Packet.Int32(Channel, Index) == static_cast<std::int32_t>(Number);
            if (!Right) {
                ADD_FAILURE() << "channel " << Channel << ", sample " << Index
                              << " of a packet from sample number " << First << " is "
                              << Packet.Float(Channel, Index) << " as a float, "
                              << Packet.Int32(Channel, Index) << " as an integer";
                return;
            }
        }
    }
}

// The largest count of samples that elapsed Seconds at Rate make due.
std::int64_t DueAt(double Seconds, double Rate) {
    return static_cast<std::int64_t>(std::floor(Seconds * Rate));
}

class TStreamTest : public TEmulatorTest {
protected:
    // A command connection that has started a transfer to Listener, whose data connection is
    // accepted.
    TTcpStream StartTransfer(TDataListener& Listener) {
        TTcpStream Client = ConnectClient();
        const std::string Port = std::to_string(Listener.Port());
        const std::string Reply = Ask(Client, "startTransfer " + Port);
        if (Reply != "+OK streaming data to 127.0.0.1:" + Port) {
            throw std::runtime_error("startTransfer " + Port + " was answered " + Reply);
        }
        Listener.Accept();
        return Client;
    }

    // Returns once the main thread has done what the last startTransfer or stopTransfer of Client
    // left to it: the worker posts that before it reads its next command, and the console serves
    // its second next line only after everything posted before the first one.
    void SettleMainThread(TTcpStream& Client) {
        EXPECT_EQ(Ask(Client, "getProtocolVersion"), "+OK 1.0");
        EXPECT_TRUE(Emulator().Command("show").starts_with("ok "));
    }

    std::string Press(const std::string& Button) { return Emulator().Command("press " + Button); }

    // The log lines that begin with Prefix, in order.
    std::vector<std::string> LogLinesStartingWith(const std::string& Prefix) {
        std::vector<std::string> Found;
        for (const std::string& Line : Emulator().LogLines()) {
            if (Line.starts_with(Prefix)) {
                Found.push_back(Line);
            }
        }
        return Found;
    }
};

TEST_F(TStreamTest, DefaultSettingsSendOneSampleAPacketCountingUpOnBothChannels) {
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    for (std::int64_t Number = 0; Number < 3; ++Number) {
        const TDataItem Packet = Listener.NextPacket();
        EXPECT_EQ(Packet.ByteCount, 60u);
        EXPECT_EQ(std::uint32_t{Packet.Header.PacketSize}, 44u);
        EXPECT_EQ(std::uint32_t{Packet.Header.PacketType}, 0u);
        EXPECT_EQ(std::uint32_t{Packet.Header.SamplesInPacket}, 1u);
        EXPECT_EQ(SoFar(Packet), Number);
        EXPECT_GE(double{Packet.Header.RelativeTime}, Number + 1.0)
            << "sample " << Number << " is due " << Number + 1 << " s after the start";
        ExpectCounting(Packet, Number);
    }
    Emulator().WaitForLog("Sent 1 samples (total: 3)");
    const std::vector<std::string> Sent = LogLinesStartingWith("Sent ");
    ASSERT_GE(Sent.size(), 3u);
    EXPECT_EQ(std::vector(Sent.begin(), Sent.begin() + 3),
              (std::vector<std::string>{"Sent 1 samples (total: 1)", "Sent 1 samples (total: 2)",
                                        "Sent 1 samples (total: 3)"}))
        << "ticks before a whole sample is due log nothing";

    // Automatic sending leaves the test buttons disabled.
    EXPECT_TRUE(Press("garbage").starts_with("error: "));
}

TEST_F(TStreamTest, NegativeSamplesSoFarMarksEveryHeaderWhileTheSamplesCountOn) {
    Set("negative-samples-so-far", "on");
    Set("sample-rate", "10");
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    std::int64_t Next = 0;
    for (int Count = 0; Count < 3; ++Count) {
        const TDataItem Packet = Listener.NextPacket();
        EXPECT_EQ(SoFar(Packet), -1);
        ExpectCounting(Packet, Next);
        Next += Packet.Header.SamplesInPacket;
    }
}

// A sample rate that makes nothing due: no byte on the data connection, which stays open, and
// the log line of the failure if the text is no number. A valid rate then streams from sample 0.
struct TIdleRateCase {
    std::string Name;
    std::string Rate;
    bool Fails; // each tick logs "Auto send data failed: " and the conversion error
};

void PrintTo(const TIdleRateCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class TIdleRateTest : public TStreamTest, public ::testing::WithParamInterface<TIdleRateCase> {};

TEST_P(TIdleRateTest, WritesNothingAndKeepsTheConnectionOpen) {
    const TIdleRateCase& Case = GetParam();
    Set("sample-rate", Case.Rate);
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    if (Case.Fails) {
        const std::size_t First = Emulator().WaitForLogStartingWith("Auto send data failed: ");
        Emulator().WaitForLogStartingWith("Auto send data failed: ", First + 1);
    }
    EXPECT_TRUE(Listener.QuietFor(1500ms));
    EXPECT_TRUE(LogLinesStartingWith("Sent ").empty());
    for (const std::string& Line : LogLinesStartingWith("Auto send data failed")) {
        EXPECT_TRUE(Case.Fails) << Line;
        EXPECT_EQ(Line,
                  "Auto send data failed: '" + Case.Rate + "' is not a valid floating point value");
    }

    Set("sample-rate", "10");
    const TDataItem Packet = Listener.NextPacket();
    EXPECT_EQ(SoFar(Packet), 0);
    ExpectCounting(Packet, 0);
}

INSTANTIATE_TEST_SUITE_P(, TIdleRateTest,
                         ::testing::Values(TIdleRateCase{"Zero", "0", false},
                                           TIdleRateCase{"Negative", "-5", false},
                                           TIdleRateCase{"NoNumber", "abc", true},
                                           TIdleRateCase{"DecimalComma", "1,5", true}),
                         [](const auto& Info) { return Info.param.Name; });

TEST_F(TStreamTest, ARaisedRateCatchesUpAtOnceALoweredOneWaitsUntilItIsDue) {
    Set("sample-rate", "100");
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    TDataItem Last = Listener.NextPacket();
    while (Last.Header.RelativeTime < 0.3) {
        TDataItem Next = Listener.NextPacket();
        EXPECT_EQ(SoFar(Next), EndOf(Last));
        Last = std::move(Next);
    }

    // Lowered to 1 per second, the samples already sent are due only after a long time.
    Set("sample-rate", "1");
    for (TDataItem& Late : Listener.ItemsUntilQuiet(1000ms)) {
        ASSERT_EQ(Late.Kind, rikPacket);
        EXPECT_EQ(SoFar(Late), EndOf(Last));
        Last = std::move(Late);
    }
    // Quiet for a second since the last packet arrived: the rate is raised later than that.
    const double RaisedAfter = Last.Header.RelativeTime + 1.0;
    Set("sample-rate", "10000");
    const TDataItem Next = Listener.NextPacket();
    EXPECT_EQ(SoFar(Next), EndOf(Last));
    EXPECT_GE(EndOf(Next), DueAt(RaisedAfter, 10000))
        << "every sample due at the new rate since the start comes at once";
    EXPECT_LE(EndOf(Next), DueAt(Next.Header.RelativeTime, 10000) + 1);
    ExpectCounting(Next, EndOf(Last));
}

TEST_F(TStreamTest, BlankChannelLinesEndTheChannelListButNotTheCounting) {
    Set("sample-rate", "10");
    Set("channels1", R"(["","CH020;Sample Number;#;32is"])");
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    std::size_t At = 0;
    for (int Count = 0; Count < 3; ++Count) {
        At = Emulator().WaitForLogStartingWith("Sent ", At) + 1;
    }
    EXPECT_TRUE(Listener.QuietFor(100ms)) << "no channel: no packet";

    Set("channels1", DefaultChannels1);
    const TDataItem Packet = Listener.NextPacket();
    const std::int64_t First = SoFar(Packet);
    EXPECT_GE(First, 3) << "the ticks without a channel advanced the counter";
    ExpectCounting(Packet, First);
    // The "Sent" line before this packet's own one ends at the packet's first sample.
    const std::string Own = "Sent " + std::to_string(Packet.Header.SamplesInPacket) +
                            " samples (total: " + std::to_string(EndOf(Packet)) + ")";
    Emulator().WaitForLog(Own);
    const std::vector<std::string> Sent = LogLinesStartingWith("Sent ");
    const auto Found = std::find(Sent.begin(), Sent.end(), Own);
    ASSERT_NE(Found, Sent.begin());
    const std::string& Before = *(Found - 1);
    EXPECT_TRUE(Before.ends_with("(total: " + std::to_string(First) + ")")) << Before;

    // A blank line after the first one drops the lines below it.
    Set("channels1", R"(["CH010;Temperature Ch;°C;32fs","","CH020;Sample Number;#;32is"])");
    TDataItem Single = Listener.NextPacket();
    std::int64_t Expected = EndOf(Packet);
    while (Single.Channels == 2) {
        Expected = EndOf(Single);
        Single = Listener.NextPacket();
    }
    EXPECT_EQ(SoFar(Single), Expected);
    EXPECT_EQ(std::uint32_t{Single.Header.PacketSize}, 28 + 4 + 4 * Single.Header.SamplesInPacket);
    ExpectCounting(Single, Expected, {stFloat32});
}

// A second channel that cannot be encoded: the packet goes out up to the failure, then the
// failure is logged. An unknown data type leaves its block's sample count on the wire, a line that
// is no channel nothing of its block.
struct TBadChannelCase {
    const char* Name;
    const char* Channels;
    std::string Failure;
    bool CountSent;
};

void PrintTo(const TBadChannelCase& Case, std::ostream* Stream) {
    *Stream << Case.Name;
}

class TBadChannelTest : public TStreamTest,
                        public ::testing::WithParamInterface<TBadChannelCase> {};

TEST_P(TBadChannelTest, CutsEveryPacketShortUntilItIsFixed) {
    const TBadChannelCase& Case = GetParam();
    Set("channels1", Case.Channels);
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    const std::size_t Failed = Emulator().WaitForLog(Case.Failure);

    // The header, the first block and perhaps the second block's count; the next bytes are the
    // start marker of the next try, from the same sample number.
    const std::size_t Cut = DataHeaderLength + 8 + (Case.CountSent ? 4 : 0);
    const std::string Received = Listener.Stream().ReadBytes(Cut + MarkerLength);
    const TDataHeader Header =
        DataHeaderFromBytes(reinterpret_cast<const std::uint8_t*>(Received.data()));
    // The bytes of a packet of two "32fs" channels, up to the cut.
    const TProtocolParser Markers;
    const std::vector<std::string> Types = {"32fs", "32fs"};
    TSampleNumbers Source(Types);
    std::vector<std::uint8_t> Expected;
    AppendDataPacket(Expected, Markers,
                     PlanDataPacket(Markers, Types.size(),
                                    {.FirstSample = 0,
                                     .SamplesInPacket = 1,
                                     .SamplesAcquiredSoFar = 0,
                                     .RelativeTime = Header.RelativeTime}),
                     Source);
    Expected.resize(Cut);
    Expected.insert(Expected.end(), Markers.FStartPacketBytes.begin(),
                    Markers.FStartPacketBytes.end());
    EXPECT_EQ(Received, Bytes(Expected));
    Emulator().WaitForLog(Case.Failure, Failed + 1);
    EXPECT_TRUE(LogLinesStartingWith("Sent ").empty());

    Set("channels1", DefaultChannels1);
    TDataItem Item = Listener.NextItem();
    while (Item.Kind != rikPacket) {
        Item = Listener.NextItem();
    }
    EXPECT_EQ(SoFar(Item), 0) << "the failed packets counted nothing";
    ExpectCounting(Item, 0);
}

INSTANTIATE_TEST_SUITE_P(
    , TBadChannelTest,
    ::testing::Values(
        TBadChannelCase{"UnknownDataType",
                        R"(["CH010;Temperature Ch;°C;32fs","CH020;Sample Number;#;XyZ"])",
                        "Auto send data failed: Unknown data type found: xyz", true},
        TBadChannelCase{"NoChannel", R"(["CH010;Temperature Ch;°C;32fs","CH020;Sample Number"])",
                        "Auto send data failed: List index out of bounds (2)", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(TStreamTest, AutoSendClearedStopsTheStreamTickedAgainItCatchesUp) {
    Set("sample-rate", "100");
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    TDataItem Last = Listener.NextPacket();
    while (Last.Header.RelativeTime < 0.3) {
        Last = Listener.NextPacket();
    }

    Set("auto-send", "off");
    for (TDataItem& Late : Listener.ItemsUntilQuiet(1000ms)) {
        ASSERT_EQ(Late.Kind, rikPacket);
        EXPECT_EQ(SoFar(Late), EndOf(Last));
        Last = std::move(Late);
    }
    const double TickedAfter = Last.Header.RelativeTime + 1.0;
    Set("auto-send", "on");
    const TDataItem Next = Listener.NextPacket();
    EXPECT_EQ(SoFar(Next), EndOf(Last));
    EXPECT_GE(EndOf(Next), DueAt(TickedAfter, 100))
        << "every sample due since the transfer began comes with the first tick";
    ExpectCounting(Next, EndOf(Last));
}

TEST_F(TStreamTest, StartTransferWhileTheDataConnectionIsOpenFailsAndKeepsIt) {
    Set("sample-rate", "10");
    TDataListener First;
    TTcpStream Client = StartTransfer(First);
    TDataItem Last = First.NextPacket();
    EXPECT_EQ(Ask(Client, "stopTransfer"), "+OK");
    for (TDataItem& Late : First.ItemsUntilQuiet(300ms)) {
        Last = std::move(Late);
    }

    TDataListener Second;
    Client.Send("startTransfer " + std::to_string(Second.Port()) + "\r\n");
    const std::string Rest = Client.ReadToClose();
    EXPECT_TRUE(Rest.starts_with("+ERR an error occured: ")) << Rest;
    EXPECT_EQ(Rest.find("\r\n"), Rest.size() - 2) << "one line, then the close: " << Rest;
    Emulator().WaitForLogStartingWith("An exception occured: ");
    EXPECT_TRUE(First.QuietFor(300ms)) << "the old data connection stays open";

    // Sending again goes to the old connection; once that is closed, the reconnect goes to the
    // port of the failed command.
    Set("auto-send", "off");
    Set("auto-send", "on");
    const TDataItem Resumed = First.NextPacket();
    EXPECT_EQ(SoFar(Resumed), EndOf(Last));
    First.Close();
    Second.Accept();
    const TDataItem Reconnected = Second.NextPacket();
    EXPECT_EQ(SoFar(Reconnected), EndOf(Resumed));
    ExpectCounting(Reconnected, EndOf(Resumed));
}

TEST_F(TStreamTest, StartTransferSucceedsOnceTheClientClosedTheStoppedTransfersConnection) {
    TDataListener First;
    {
        TTcpStream Client = StartTransfer(First);
        EXPECT_EQ(Ask(Client, "stopTransfer"), "+OK");
        EXPECT_EQ(Ask(Client, "disconnect"), "+OK");
    }
    First.Close();

    Set("sample-rate", "10");
    TDataListener Second;
    TTcpStream Client = StartTransfer(Second);
    const TDataItem Packet = Second.NextPacket();
    EXPECT_EQ(SoFar(Packet), 0);
    ExpectCounting(Packet, 0);
}

// A data port that cannot be connected to: the failure path of the command connection.
class TDataPortTest : public TStreamTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(TDataPortTest, EndsTheCommandConnectionThroughTheFailurePath) {
    TTcpStream Client = ConnectClient();
    Client.Send("startTransfer " + GetParam() + "\r\n");
    const std::string Rest = Client.ReadToClose();
    EXPECT_TRUE(Rest.starts_with("+ERR an error occured: ")) << Rest;
    EXPECT_EQ(Rest.find("\r\n"), Rest.size() - 2) << "one line, then the close: " << Rest;
    Emulator().WaitForLogStartingWith("An exception occured: ");
    EXPECT_TRUE(LogLinesStartingWith("Data client connected").empty());
}

INSTANTIATE_TEST_SUITE_P(, TDataPortTest,
                         ::testing::Values("0", "65536", "70000", "-1", "abc", ""));

TEST_F(TStreamTest, TestTransmissionsGoOutByteForByte) {
    Set("auto-send", "off");
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    SettleMainThread(Client);

    EXPECT_EQ(Press("garbage"), "ok");
    EXPECT_EQ(Listener.Stream().ReadBytes(9), "garbage\r\n");

    EXPECT_EQ(Press("send-header"), "ok");
    EXPECT_EQ(Listener.Stream().ReadBytes(36),
              Bytes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF4, 0xFF, 0xFF, 0x7F,
                     0xF3, 0xFF, 0xFF, 0x7F, 0xF2, 0xFF, 0xFF, 0x7F, 0xF6, 0xFC, 0xFF, 0xFF,
                     0xFF, 0xFF, 0xFF, 0x7F, 0x13, 0xD5, 0x5B, 0x8F, 0x84, 0x90, 0x46, 0x41}));

    const std::string TestPacket =
        Bytes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x3C, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
               0x00, 0xDA, 0x0F, 0x49, 0x40, 0xA3, 0x79, 0xEB, 0x4C, 0x66, 0xE6, 0xF6, 0xC2,
               0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF,
               0xFF, 0xFF, 0x7F, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00});
    EXPECT_EQ(Press("send-data"), "ok");
    EXPECT_EQ(Press("send-data"), "ok");
    EXPECT_EQ(Listener.Stream().ReadBytes(2 * 76), TestPacket + TestPacket);
    EXPECT_TRUE(Listener.QuietFor(300ms)) << "manual sending writes nothing by itself";
}

TEST_F(TStreamTest, TestButtonsRefuseBeforeATransferAndAfterStopTransfer) {
    for (const char* Button : {"garbage", "send-header", "send-data"}) {
        EXPECT_TRUE(Press(Button).starts_with("error: ")) << Button << " before any transfer";
    }
    Set("auto-send", "off");
    TDataListener Listener;
    TTcpStream Client = StartTransfer(Listener);
    SettleMainThread(Client);
    EXPECT_EQ(Press("garbage"), "ok");
    EXPECT_EQ(Listener.Stream().ReadBytes(9), "garbage\r\n");

    EXPECT_EQ(Ask(Client, "stopTransfer"), "+OK");
    SettleMainThread(Client);
    for (const char* Button : {"garbage", "send-header", "send-data"}) {
        EXPECT_TRUE(Press(Button).starts_with("error: ")) << Button << " after stopTransfer";
    }
    EXPECT_TRUE(Listener.QuietFor(300ms)) << "a refused press writes nothing";
}

} // namespace
