#include "protocol/RecordedStream.h"

#include "protocol/PacketWriter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Packet(std::int64_t First) {
    const std::vector<std::string> Types = {"32is", "32fs"};
    TSampleNumbers Source(Types);
    const TProtocolParser Markers;
    TBytes Bytes;
    AppendDataPacket(Bytes, Markers,
                     PlanDataPacket(Markers, 2,
                                    {.FirstSample = First,
                                     .SamplesInPacket = 3,
                                     .SamplesAcquiredSoFar = First,
                                     .RelativeTime = 0.5}),
                     Source);
    return Bytes;
}

TBytes Join(std::initializer_list<TBytes> Parts) {
    TBytes All;
    for (const TBytes& Part : Parts)
        All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

TBytes Text(const std::string& Text) {
    return {Text.begin(), Text.end()};
}

// The records of one data connection that opens at 100 ns, each piece arriving at its time.
std::vector<TRecord> Connection(const std::vector<std::pair<std::uint64_t, TBytes>>& Pieces) {
    std::vector<TRecord> Records = {{rkCommandSent, 50, Text("startTransfer 1\n")},
                                    {rkDataOpened, 100, {}}};
    for (const auto& [Nanoseconds, Bytes] : Pieces)
        Records.push_back({rkData, Nanoseconds, Bytes});
    Records.push_back({rkDataClosed, 900, {}});
    // A second connection is not played.
    Records.push_back({rkDataOpened, 950, {}});
    Records.push_back({rkData, 960, Packet(99)});
    return Records;
}

struct TExpectedUnit {
    TBytes Bytes;
    std::uint64_t Nanoseconds; // after the open
    bool Packet;
};

// Packets and the runs between them become units, each stamped with the arrival of its last byte,
// however the pieces cut them.
TEST(RecordedStream, CutsTheFirstConnectionIntoPacketsAndRuns) {
    const TBytes A = Packet(0), B = Packet(3), Cut(A.begin(), A.begin() + 30);
    const TBytes Stray = Text("x\r\n");
    const std::vector<
        std::pair<std::vector<std::pair<std::uint64_t, TBytes>>, std::vector<TExpectedUnit>>>
        Cases = {
            {{{110, Join({A, B})}}, {{A, 10, true}, {B, 10, true}}},
            // A packet in two pieces arrives with the second; stray bytes with their last byte,
            // not with the packet whose marker ends them.
            {{{110, TBytes(A.begin(), A.begin() + 5)},
              {120, TBytes(A.begin() + 5, A.end())},
              {130, Stray},
              {140, B}},
             {{A, 20, true}, {Stray, 30, false}, {B, 40, true}}},
            // A cut packet, stray bytes and a lone header after it are one run; so is the end.
            {{{110, A}, {120, Cut}, {130, Stray}, {140, B}, {150, Cut}},
             {{A, 10, true}, {Join({Cut, Stray}), 30, false}, {B, 40, true}, {Cut, 50, false}}},
            {{{110, Stray}}, {{Stray, 10, false}}},
        };
    for (std::size_t I = 0; I < Cases.size(); ++I) {
        SCOPED_TRACE(I);
        const TRecordedStream Stream = FirstDataStream(Connection(Cases[I].first));
        const auto& Expected = Cases[I].second;
        ASSERT_EQ(Stream.Units.size(), Expected.size());
        std::size_t Packets = 0;
        for (std::size_t U = 0; U < Expected.size(); ++U) {
            const auto Bytes = Stream.UnitBytes(Stream.Units[U]);
            EXPECT_EQ(TBytes(Bytes.begin(), Bytes.end()), Expected[U].Bytes) << U;
            EXPECT_EQ(Stream.Units[U].Nanoseconds, Expected[U].Nanoseconds) << U;
            EXPECT_EQ(Stream.Units[U].Packet, Expected[U].Packet) << U;
            Packets += Expected[U].Packet;
        }
        EXPECT_EQ(Stream.Packets, Packets);
    }
}

TEST(RecordedStream, RefusesARecordingWithNothingToPlay) {
    EXPECT_THROW(FirstDataStream({{rkCommandSent, 5, Text("x\n")}}), ERecordingError);
    EXPECT_THROW(FirstDataStream(Connection({})), ERecordingError);
}

} // namespace
