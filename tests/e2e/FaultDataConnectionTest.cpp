// Faults on the data connection of the real daqemu binary: a client that resets or closes it at
// random moments, and one that stops reading. daqclient's validation checks that every sample
// number reaches the client once, in a complete packet, across all the reconnects.

#include "EmulatorTest.h"
#include "FaultSupport.h"
#include "protocol/Protocol.h"
#include "tools/daqclient/StreamValidator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <iostream>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string NetworkFailure = "Auto send data failed (trying to reconnect): ";

// The receive buffer of the test's data connections, fixed so that what the emulator can have
// sent ahead of the test's reading has a known bound.
constexpr int ReceiveBuffer = 64 * 1024;

// Reads Count bytes of the stream and hands them to the validator.
void Pass(TDataSocket& Socket, TStreamValidator& Validator, std::size_t Count) {
    std::vector<std::uint8_t> Chunk(std::min<std::size_t>(Count, 1 << 20));
    while (Count > 0) {
        const std::span<std::uint8_t> Piece(Chunk.data(), std::min(Count, Chunk.size()));
        Socket.ReadExactly(Piece);
        Validator.Receive(Piece);
        Count -= Piece.size();
    }
}

// Reads the header of the packet that comes next and returns the packet's length on the wire. The
// stream carries nothing but packets here.
std::size_t PassHeader(TDataSocket& Socket, TStreamValidator& Validator) {
    std::array<std::uint8_t, DataHeaderLength> Bytes{};
    Socket.ReadExactly(Bytes);
    Validator.Receive(Bytes);
    return std::size_t{DataHeaderFromBytes(Bytes.data()).PacketSize} + 2 * MarkerLength;
}

void PassPacket(TDataSocket& Socket, TStreamValidator& Validator) {
    Pass(Socket, Validator, PassHeader(Socket, Validator) - DataHeaderLength);
}

// Hands on everything until the emulator closes the connection.
void PassToClose(TDataSocket& Socket, TStreamValidator& Validator) {
    std::vector<std::uint8_t> Chunk(1 << 20);
    for (std::size_t Got = Socket.ReadSome(Chunk); Got > 0; Got = Socket.ReadSome(Chunk)) {
        Validator.Receive(std::span(Chunk.data(), Got));
    }
}

// Every sample number from 0 on, in complete packets, exactly once.
void ExpectEverySampleOnce(const TStreamValidator& Validator) {
    const TStreamStats& Stats = Validator.Stats();
    EXPECT_TRUE(Stats.Valid()) << "gaps " << Stats.Gaps << " (" << Stats.MissingSamples
                               << " samples), repeats " << Stats.Repeats << " ("
                               << Stats.RepeatedSamples << " samples), malformed "
                               << Stats.MalformedPackets << "; first problem: "
                               << (Stats.Problems.empty() ? "none" : Stats.Problems.front().Detail);
    EXPECT_EQ(Stats.StrayBytes, 0u);
}

std::size_t CountLogLines(TEmulatorProcess& Emulator, const std::string& Prefix) {
    const std::vector<std::string> Lines = Emulator.LogLines();
    return static_cast<std::size_t>(
        std::count_if(Lines.begin(), Lines.end(),
                      [&](const std::string& Line) { return Line.starts_with(Prefix); }));
}

class TDataFaultTest : public TEmulatorTest {
protected:
    // Far more than the connection carries: every packet after the first is as large as the
    // emulator makes one, so it is still writing a packet where the client cuts it.
    std::vector<std::string> ExtraArguments() const override {
        return {"--set", "sample-rate=100000000"};
    }

    // Starts the transfer to Data and returns the command connection, which stays open.
    TTcpStream StartTransfer(const TTcpListener& Data) {
        TTcpStream Client = ConnectClient();
        const std::string Port = std::to_string(Data.Port());
        EXPECT_EQ(Ask(Client, "startTransfer " + Port), "+OK streaming data to 127.0.0.1:" + Port);
        return Client;
    }
};

enum TFault { fReset, fClose, fHalfClose };

TEST_F(TDataFaultTest, EverySampleArrivesOnceWhereverTheClientCutsTheConnection) {
    constexpr int Faults = 20;
    // The most bytes the emulator can have handed to the kernel beyond what the test has read: its
    // send buffer (autotuned up to tcp_wmem's maximum, or set up to twice wmem_max) and the test's
    // receive buffer (twice the value set), with a margin. A cut at least that far before a
    // packet's end falls while the emulator is still writing the packet.
    const auto InFlight = static_cast<std::size_t>(
        std::max(KernelSetting("net/ipv4/tcp_wmem", 2), 2 * KernelSetting("net/core/wmem_max")) +
        2 * ReceiveBuffer + (1 << 20));
    std::mt19937_64 Random(20241215); // fixed: a failing run can be repeated
    TTcpListener Data(ReceiveBuffer);
    TStreamValidator Validator({"32fs", "32is"});
    TTcpStream Client = StartTransfer(Data);
    std::size_t Cuts = 0;

    for (int Round = 0; Round < Faults; ++Round) {
        SCOPED_TRACE("fault " + std::to_string(Round + 1));
        TDataSocket Socket(Data.AcceptSocket());
        Validator.BeginConnection();
        // The first packet of a connection goes on where the last complete one ended.
        PassPacket(Socket, Validator);
        ExpectEverySampleOnce(Validator);

        const std::size_t Size = PassHeader(Socket, Validator);
        ASSERT_GT(Size, InFlight + DataHeaderLength)
            << "a packet too small for a cut that the emulator cannot have completed";
        const std::size_t Cut =
            std::uniform_int_distribution<std::size_t>(DataHeaderLength, Size - InFlight)(Random);
        Pass(Socket, Validator, Cut - DataHeaderLength);
        switch (static_cast<TFault>(Round % 3)) {
        case fReset:
            Socket.Reset();
            ++Cuts;
            break;
        case fClose:
            Socket.Close();
            ++Cuts;
            break;
        case fHalfClose:
            // The emulator finishes the packet, sees the end of the stream at its next tick and
            // closes between packets.
            Socket.ShutdownSending();
            PassToClose(Socket, Validator);
            EXPECT_TRUE(Validator.AtPacketBoundary()) << "the emulator closed inside a packet";
            break;
        }
        Validator.EndConnection();
    }
    TDataSocket Last(Data.AcceptSocket());
    Validator.BeginConnection();
    PassPacket(Last, Validator);
    ExpectEverySampleOnce(Validator);

    const TStreamStats& Stats = Validator.Stats();
    EXPECT_EQ(Stats.Connections, static_cast<std::uint64_t>(Faults + 1));
    EXPECT_GT(Stats.CutOffBytes, 0u);
    // Each cut broke one write, which the emulator reported before it reconnected.
    const TDeadline Deadline(DefaultWait);
    while (CountLogLines(Emulator(), NetworkFailure) < Cuts && !Deadline.Expired()) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(CountLogLines(Emulator(), NetworkFailure), Cuts);
    EXPECT_EQ(CountLogLines(Emulator(), "Auto send data failed: "), 0u);
    std::cout << "data connection faults: " << Faults << " (" << Cuts
              << " resets and closes, the rest half-closes, at random bytes inside packets), "
              << Stats.Packets << " complete packets, " << Stats.SamplesPerChannel
              << " samples per channel checked, " << Stats.CutOffBytes
              << " bytes of cut-off packets whose samples came again, none lost\n";
}

TEST_F(TDataFaultTest, AClientThatStopsReadingIsCutOffAfterTheStallAndLosesNothing) {
    TTcpListener Data(ReceiveBuffer);
    TStreamValidator Validator({"32fs", "32is"});
    TTcpStream Client = StartTransfer(Data);
    TDataSocket Stalled(Data.AcceptSocket());

    // The client reads nothing. The operator is answered all the same: a stalled write holds
    // the main thread for the stall's bound at most, well within every wait of these tests.
    for (int Line = 0; Line < 3; ++Line) {
        EXPECT_TRUE(Emulator().Command("show").starts_with("ok {"));
    }
    const std::size_t Failed = Emulator().WaitForLogStartingWith(NetworkFailure, 0, 30s);
    Emulator().WaitForLog("Data client disconnected", Failed);

    // What was sent before the emulator gave up still arrives, then the close.
    Validator.BeginConnection();
    PassToClose(Stalled, Validator);
    Validator.EndConnection();
    EXPECT_GT(Validator.Stats().CutOffBytes, 0u) << "the stalled packet was not cut off";

    // The emulator reconnects and goes on from the last complete packet. A connection that
    // stalled too while the test was busy with the one before is read to its close.
    for (;;) {
        TDataSocket Next(Data.AcceptSocket(30s));
        Validator.BeginConnection();
        std::vector<std::uint8_t> Chunk(1 << 20);
        while (Validator.PacketsOnConnection() < 2) {
            const std::size_t Got = Next.ReadSome(Chunk, 30s);
            if (Got == 0) {
                break;
            }
            Validator.Receive(std::span(Chunk.data(), Got));
        }
        if (Validator.PacketsOnConnection() >= 2) {
            break;
        }
        Validator.EndConnection();
    }
    ExpectEverySampleOnce(Validator);
    EXPECT_TRUE(Emulator().Command("show").starts_with("ok {"));
}

} // namespace
