// Replay: a stream recorded with daqclient --record, played again by daqemu and recorded again,
// arrives as it was recorded: the same packets and stray bytes, no earlier than their recorded
// spacing, with the data faults acting on top.

#include "DaqclientProcess.h"
#include "EmulatorTest.h"
#include "TempFile.h"
#include "protocol/RecordedStream.h"

#include <filesystem>

namespace {

constexpr std::chrono::milliseconds SendPeriod{100};

TRecordedStream StreamOf(const TTempFile& File) {
    const std::string Content = File.Content();
    return FirstDataStream(
        ReadRecording({reinterpret_cast<const std::uint8_t*>(Content.data()), Content.size()}));
}

std::string BytesOf(const TRecordedStream& Stream, const TStreamUnit& Unit) {
    const auto Bytes = Stream.UnitBytes(Unit);
    return {Bytes.begin(), Bytes.end()};
}

std::string FileOf(const std::vector<std::uint8_t>& Bytes) {
    return {Bytes.begin(), Bytes.end()};
}

class TReplayTest : public TEmulatorTest {
protected:
    // daqclient streaming for Seconds into Recording; its verdict on the stream is no matter here.
    void Record(const TTempFile& Recording, double Seconds) {
        const TDaqclientRun Run =
            RunDaqclient({"--port", std::to_string(Port()), "--stream", std::to_string(Seconds),
                          "--json", "--quiet", "--record", Recording.Path()},
                         DefaultWait + std::chrono::milliseconds(static_cast<int>(Seconds * 1000)));
        ASSERT_FALSE(Run.Stdout.empty()) << Run.Transcript();
    }

    // Records a stream of ten packets 100 ms apart whose data connection ends in a cut packet
    // into Original, and sets it to be replayed at Speed; returns what it recorded.
    TRecordedStream ReplayCutStream(const TTempFile& Original, const std::string& Speed) {
        Set("sample-rate", "10");
        Set("send-period-ms", std::to_string(SendPeriod.count()));
        EXPECT_EQ(Emulator().Command(R"(fault add {"kind": "truncate", "after-packets": 10})"),
                  "ok f1");
        Record(Original, 2);
        EXPECT_EQ(Emulator().Command("fault clear"), "ok");
        Set("replay-file", Original.Path());
        Set("replay-speed", Speed);
        return StreamOf(Original);
    }
};

// Speed 1 keeps the recorded spacing: no unit comes much earlier after the first than it did in
// the recording (a unit is sent at most a send period late, and a busy client may read the first
// late: hence the margin); lateness is the machine's, and not measured.
// Speed 0 sends everything at once. Both give the same bytes, the cut packet included.
TEST_F(TReplayTest, ARoundTripGivesTheSameUnitsAtTheirSpacing) {
    const TTempFile Original;
    const TRecordedStream Recorded = ReplayCutStream(Original, "1");
    ASSERT_EQ(Recorded.Packets, 10u);
    ASSERT_EQ(Recorded.Units.size(), 11u);
    ASSERT_FALSE(Recorded.Units.back().Packet);
    for (const char* Speed : {"1", "0"}) {
        SCOPED_TRACE(Speed);
        Set("replay-speed", Speed);
        const std::size_t From = Emulator().LogLines().size();
        const TTempFile Again;
        Record(Again, 2);
        const TRecordedStream Replayed = StreamOf(Again);
        EXPECT_EQ(Replayed.Bytes, Recorded.Bytes);
        ASSERT_EQ(Replayed.Units.size(), Recorded.Units.size());
        Emulator().WaitForLogStartingWith(
            "Replay of '" + Original.Path() + "': 11 units (10 packets, ", From);
        Emulator().WaitForLogStartingWith("Replay finished: 10 packets, ", From);
        if (std::string(Speed) != "1")
            continue;
        const auto Since = [](const TRecordedStream& Stream, std::size_t I) {
            return std::chrono::nanoseconds(Stream.Units[I].Nanoseconds -
                                            Stream.Units.front().Nanoseconds);
        };
        for (std::size_t I = 1; I < Recorded.Units.size(); ++I)
            EXPECT_GE(Since(Replayed, I), Since(Recorded, I) - 3 * SendPeriod) << "unit " << I;
    }
}

// The data faults act on replayed packets as on generated ones; stray bytes are no opportunity.
TEST_F(TReplayTest, AFaultActsOnTheReplayedPackets) {
    const TTempFile Original;
    const TRecordedStream Recorded = ReplayCutStream(Original, "0");
    ASSERT_EQ(Emulator().Command(R"(fault add {"kind": "drop-packet", "after-packets": 3})"),
              "ok f2");
    const TTempFile Again;
    Record(Again, 1);
    const TRecordedStream Replayed = StreamOf(Again);
    std::vector<std::string> Expected;
    for (const TStreamUnit& Unit : Recorded.Units)
        if (&Unit != &Recorded.Units[3])
            Expected.push_back(BytesOf(Recorded, Unit));
    std::vector<std::string> Arrived;
    for (const TStreamUnit& Unit : Replayed.Units)
        Arrived.push_back(BytesOf(Replayed, Unit));
    EXPECT_EQ(Arrived, Expected);
    Emulator().WaitForLogStartingWith("Fault f2 drop-packet: packet 3 ");
}

// With replay-loop on the units come again and again, in their order.
TEST_F(TReplayTest, ALoopStartsAgainFromTheFirstUnit) {
    const TTempFile Original;
    const TRecordedStream Recorded = ReplayCutStream(Original, "4");
    Set("replay-loop", "on");
    const TTempFile Again;
    Record(Again, 1.2);
    const TRecordedStream Replayed = StreamOf(Again);
    ASSERT_GT(Replayed.Units.size(), Recorded.Units.size() + 1);
    // The last unit may be cut where the client closed the data connection.
    for (std::size_t I = 0; I + 1 < Replayed.Units.size(); ++I)
        ASSERT_EQ(BytesOf(Replayed, Replayed.Units[I]),
                  BytesOf(Recorded, Recorded.Units[I % Recorded.Units.size()]))
            << "unit " << I;
}

// What cannot be replayed is refused when it is set, with the reason, and nothing changes.
TEST_F(TReplayTest, AFileThatCannotBeReplayedIsRefusedWhenSet) {
    std::vector<std::uint8_t> NoData = RecordingHeader();
    AppendRecord(NoData, rkCommandSent, 5, std::vector<std::uint8_t>{'x', '\n'});
    std::vector<std::uint8_t> Empty = RecordingHeader();
    AppendRecord(Empty, rkDataOpened, 5, {});
    AppendRecord(Empty, rkDataClosed, 6, {});
    std::vector<std::uint8_t> Cut = RecordingHeader();
    AppendRecord(Cut, rkDataOpened, 5, {});
    AppendRecord(Cut, rkData, 6, std::vector<std::uint8_t>(40, 1));
    Cut.resize(Cut.size() - 3);
    const TTempFile NotARecording("not a recording");
    const TTempFile NoDataFile(FileOf(NoData));
    const TTempFile EmptyFile(FileOf(Empty));
    const TTempFile CutFile(FileOf(Cut));
    const std::string Directory = std::filesystem::temp_directory_path().string();
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"/nonexistent/x.rec", "no such file"},
        {Directory, "not a regular file"},
        {NotARecording.Path(), "not a valid recording at byte 0: it does not begin with DAQEMREC"},
        {CutFile.Path(), "not a valid recording at byte 25: the file ends inside a record of 40 "
                         "bytes"},
        {NoDataFile.Path(), "the recording holds no data connection"},
        {EmptyFile.Path(), "no byte arrived on the recording's first data connection"},
    };
    for (const auto& [File, Reason] : Cases) {
        EXPECT_EQ(Emulator().Command("set replay-file " + File),
                  "error: replay-file '" + File + "': " + Reason);
    }
    EXPECT_NE(Emulator().Command("show").find(R"("replay-file":"")"), std::string::npos);
    EXPECT_EQ(Emulator().Command("set replay-speed -1").rfind("error: replay-speed takes ", 0), 0u);
}

} // namespace
