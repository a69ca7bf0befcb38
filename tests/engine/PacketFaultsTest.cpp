/*
 * Tests the packet-level fault helpers. CorruptPacket rewrites one field of an encoded data packet
 * and returns a log line, and PacketText names a packet. TPendingWrites queues writes, throttles
 * them and releases them against a clock. TDriftClock runs fast or slow while its drifts are
 * active. Flush takes a time and a write callback and returns when it should be called again, plus
 * what follows the last write.
 */
#include "engine/PacketFaults.h"

#include "common/ConvertUtilsBasic.h"
#include "engine/DriftClock.h"
#include "engine/PendingWrites.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// A packet of 2 channels ("32fs", "32is") of 3 samples from sample number 10.
struct TPacket {
    // CorruptPacket is handed this layout together with the bytes built from it.
    TPacketPlan Plan;
    TBytes Bytes;

    TPacket() {
        const TProtocolParser Markers;
        Plan = PlanDataPacket(Markers, 2,
                              {.FirstSample = 10,
                               .SamplesInPacket = 3,
                               .SamplesAcquiredSoFar = 10,
                               .RelativeTime = 0.25});
        const std::vector<std::string> Types{"32fs", "32is"};
        // Builds each channel's samples from the running sample numbers, converted to the
        // channel's type.
        TSampleNumbers Source(Types);
        AppendDataPacket(Bytes, Markers, Plan, Source);
    }
};

// Parses a JSON object; text that is not an object gives an empty object.
QJsonObject Parameters(const char* Json) {
    return QJsonDocument::fromJson(Json).object();
}

// SampleType is the type of the channel that holds the changed field; header fields use stFloat32.
struct TCorruptCase {
    const char* Parameters;
    TSampleType SampleType;
    std::size_t Offset; // where the changed bytes begin
    TBytes Changed;     // what they are then
    const char* Log;
};

// Every field: only its bytes change, to the value asked for or by its default.
TEST(CorruptPacket, ChangesThatOneFieldAndNothingElse) {
    // In this 2-channel, 3-sample packet the header fields begin at 0, 8, 12, 16, 20 and 28.
    // Channel 0's count is at 36, channel 1's count at 52 with its samples from 56, and the stop
    // marker at 68 = 36 + 2 * (4 + 3 * 4). With no value, a numeric field goes up by one: 60 to
    // 61, 3 to 4, and sample 2 from 12 to 13. A given value is cast to the field: -1 logs
    // 4294967295, -7.5 becomes -7, and 4294967297 wraps to 1.
    const std::vector<TCorruptCase> Cases{
        {R"({"field": "start-marker"})",
         stFloat32,
         0,
         {0xFF},
         "start-marker with its first byte inverted"},
        {R"({"field": "stop-marker"})",
         stFloat32,
         68,
         {0xF8},
         "stop-marker with its first byte inverted"},
        {R"({"field": "packet-size"})", stFloat32, 8, {61, 0, 0, 0}, "packet-size set to 61"},
        {R"({"field": "packet-size", "value": -1})",
         stFloat32,
         8,
         {0xFF, 0xFF, 0xFF, 0xFF},
         "packet-size set to 4294967295"},
        {R"({"field": "packet-type", "value": 7})",
         stFloat32,
         12,
         {7, 0, 0, 0},
         "packet-type set to 7"},
        {R"({"field": "samples-in-packet"})",
         stFloat32,
         16,
         {4, 0, 0, 0},
         "samples-in-packet set to 4"},
        {R"({"field": "samples-so-far", "value": -1})",
         stFloat32,
         20,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "samples-so-far set to -1"},
        {R"({"field": "relative-time", "value": "nan"})",
         stFloat32,
         28,
         {0, 0, 0, 0, 0, 0, 0xF8, 0x7F},
         "relative-time set to nan"},
        {R"({"field": "relative-time", "value": 2})",
         stFloat32,
         28,
         {0, 0, 0, 0, 0, 0, 0, 0x40},
         "relative-time set to 2"},
        {R"({"field": "block-count", "channel": 1, "index": 0})",
         stInt32,
         52,
         {4, 0, 0, 0},
         "block-count of channel 1 set to 4"},
        {R"({"field": "sample", "channel": 0, "index": 2})",
         stFloat32,
         48,
         {0, 0, 0x50, 0x41},
         "sample 2 of channel 0 set to 13"},
        {R"({"field": "sample", "channel": 1, "index": 1, "value": -7.5})",
         stInt32,
         60,
         {0xF9, 0xFF, 0xFF, 0xFF},
         "sample 1 of channel 1 set to -7"},
        {R"({"field": "sample", "channel": 1, "index": 0, "value": 4294967297})",
         stInt32,
         56,
         {1, 0, 0, 0},
         "sample 0 of channel 1 set to 1"},
    };
    for (const TCorruptCase& Case : Cases) {
        SCOPED_TRACE(Case.Parameters);
        TPacket Packet;
        // Expected is the untouched packet with only Changed laid over at Offset, so any other
        // altered byte fails the test.
        TBytes Expected = Packet.Bytes;
        std::copy(Case.Changed.begin(), Case.Changed.end(),
                  Expected.begin() + static_cast<std::ptrdiff_t>(Case.Offset));
        EXPECT_EQ(
            CorruptPacket(Packet.Bytes, Packet.Plan, Parameters(Case.Parameters), Case.SampleType)
                .toStdString(),
            Case.Log);
        EXPECT_EQ(Packet.Bytes, Expected);
    }
}

TEST(PacketText, NamesThePacketAndItsSamples) {
    // The samples run over Count numbers from the first one: 2500 to 2504 for 5 samples.
    EXPECT_EQ(PacketText(500, 2500, 5).toStdString(), "packet 500 (samples 2500 to 2504)");
    // The last number is First + Count - 1 in int64 arithmetic with wrap-around, so INT64_MAX with
    // 2 samples ends at INT64_MIN.
    EXPECT_EQ(PacketText(0, INT64_MAX, 2).toStdString(),
              "packet 0 (samples 9223372036854775807 to -9223372036854775808)");
}

using namespace std::chrono_literals;

// A throttle lets out no more than its rate (and one grain) by any moment, and everything in the
// end, in order; a write that is due later waits for its moment.
TEST(PendingWrites, ThrottleKeepsToItsRateAndLosesNothing) {
    const TClock::time_point Start{};
    TPendingWrites Pending;
    TBytes Sent;
    const auto Write = [&Sent](std::span<const std::uint8_t> Bytes) {
        Sent.insert(Sent.end(), Bytes.begin(), Bytes.end());
    };
    TBytes All;
    for (int Packet = 0; Packet < 3; ++Packet) {
        TPendingWrite W;
        W.Bytes.assign(700, static_cast<std::uint8_t>(Packet));
        W.NotBefore = Start;
        All.insert(All.end(), W.Bytes.begin(), W.Bytes.end());
        Pending.Push(std::move(W));
    }
    Pending.Throttle("t", 10000, std::nullopt, Start); // 10 kB/s: 2100 bytes take 210 ms
    TClock::time_point Now = Start;
    // Each step flushes what the throttle allows at Now, then jumps to the WakeAt it reports; the
    // 1000-step bound stops a loop that never empties.
    for (int Step = 0; Step < 1000 && !Pending.Empty(); ++Step) {
        const TPendingWrites::TFlushed Flushed = Pending.Flush(Now, Write);
        const double Seconds = std::chrono::duration<double>(Now - Start).count();
        // The 100 bytes of slack cover the one grain the throttle may send ahead of its rate.
        EXPECT_LE(static_cast<double>(Sent.size()), 10000 * Seconds + 100) << Seconds;
        // While writes remain, Flush must name a later time to come back.
        ASSERT_TRUE(Flushed.WakeAt || Pending.Empty());
        if (Flushed.WakeAt) {
            ASSERT_GT(*Flushed.WakeAt, Now);
            Now = *Flushed.WakeAt;
        }
    }
    EXPECT_EQ(Sent, All);
    // 2100 bytes at 10000 bytes per second end near 0.21 s.
    EXPECT_NEAR(std::chrono::duration<double>(Now - Start).count(), 0.21, 0.02);

    TPendingWrite Late;
    Late.Bytes = {1, 2};
    Late.NotBefore = Now + 50ms;
    // Once the throttle has ended, only NotBefore can hold a write back.
    Pending.EndThrottle();
    Pending.Push(std::move(Late));
    // Too early: nothing is sent, and the wake time is the write's NotBefore.
    EXPECT_EQ(Pending.Flush(Now, Write).WakeAt, Now + 50ms);
    EXPECT_FALSE(Pending.Flush(Now + 50ms, Write).WakeAt);
    EXPECT_TRUE(Pending.Empty());
}

// A write that ends the stream stops the flush with its bytes out and stays queued, so that the
// stream can go on from the first sample of what was given up.
TEST(PendingWrites, AWriteThatEndsTheStreamStopsTheFlush) {
    TPendingWrites Pending;
    TBytes Sent;
    // The first write ends with a close, and the second has nothing after it.
    for (const auto& [First, After] : {std::pair{5, awClose}, std::pair{9, awNothing}}) {
        TPendingWrite W;
        W.Bytes = {static_cast<std::uint8_t>(First)};
        W.FirstSample = First;
        W.After = After;
        Pending.Push(std::move(W));
    }
    const TPendingWrites::TFlushed Flushed = Pending.Flush(TClock::time_point{}, [&](auto Bytes) {
        Sent.insert(Sent.end(), Bytes.begin(), Bytes.end());
    });
    // Flush reports the close of the first write and does not go on to the second.
    EXPECT_EQ(Flushed.After, awClose);
    EXPECT_EQ(Sent, TBytes{5});
    // FirstSample is 5, the sample of the closing write that stays queued.
    EXPECT_EQ(Pending.FirstSample(), 5);
}

// A drift runs the clock fast or slow from its start; once it ends the clock goes on at the
// nominal speed from where it stands.
TEST(DriftClock, DriftsWhileActiveAndNeverJumps) {
    TDriftClock Clock;
    bool Active = true;
    const auto IsActive = [&Active](const QString&) { return Active; };
    // With no drift, the clock reads the nominal time.
    EXPECT_DOUBLE_EQ(static_cast<double>(Clock.Read(1, IsActive)), 1.0);
    Clock.AddDrift("fast", 100000, 1); // 10 % fast from second 1
    // From second 1 to 3 at 10 % fast: 1 + 2 * 1.1 = 3.2.
    EXPECT_DOUBLE_EQ(static_cast<double>(Clock.Read(3, IsActive)), 3.2);
    Clock.AddDrift("slow", -50000, 3); // 5 % fast from second 3
    // From second 3 both drifts are active, +10 % and -5 %: 3.2 + 2 * 1.05 = 5.3.
    EXPECT_DOUBLE_EQ(static_cast<double>(Clock.Read(5, IsActive)), 5.3);
    Active = false;
    // Ending the drifts leaves the reading where it was, 5.3 at second 5, and from there it moves
    // one to one: 7.3 at second 7.
    EXPECT_DOUBLE_EQ(static_cast<double>(Clock.Read(5, IsActive)), 5.3);
    EXPECT_DOUBLE_EQ(static_cast<double>(Clock.Read(7, IsActive)), 7.3);
    // Drifting is false once IsActive refuses every drift.
    EXPECT_FALSE(Clock.Drifting());
}

} // namespace
