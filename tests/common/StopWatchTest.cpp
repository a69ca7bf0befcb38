/*
 * Tests the stop watch's three states (none, running and paused), its readings and its duration
 * texts. Tests that need exact numbers build a watch with PausedAt. PausedAt resets a fresh watch,
 * which leaves it paused at zero, then adds time through the test hook, so readings do not move
 * with the clock. A running watch is checked only against lower or upper bounds.
 */
#include "common/StopWatch.h"

#include "common/Exceptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A paused watch holding exactly Seconds, so that readings do not depend on the clock.
TStopWatch PausedAt(double Seconds) {
    TStopWatch Watch(false);
    Watch.Reset();
    Watch.INTERNAL_TEST_IncreaseTime(Seconds);
    return Watch;
}

TEST(TStopWatchTest, CreatedWithoutStartIsNoneAndReadsZero) {
    TStopWatch Watch(false);
    EXPECT_EQ(Watch.GetState(), swsNone);
    EXPECT_FALSE(Watch.IsRunning());
    EXPECT_FALSE(Watch.IsPaused());
    EXPECT_EQ(Watch.GetDurationInSeconds(false), 0.0L);
    EXPECT_EQ(Watch.GetState(), swsNone);

    TStopWatch Started(true);
    EXPECT_EQ(Started.GetState(), swsRunning);
}

// Pause throws EAssertionFailed unless the watch is running, and it leaves the state as it was.
// Reset leaves the watch paused, so the later Pause throws and the 2 s stay.
TEST(TStopWatchTest, PauseFailsUnlessRunningAndChangesNothing) {
    TStopWatch Watch(false);
    EXPECT_THROW(Watch.Pause(), EAssertionFailed);
    EXPECT_EQ(Watch.GetState(), swsNone);

    Watch.Start();
    Watch.Pause();
    EXPECT_TRUE(Watch.IsPaused());
    EXPECT_THROW(Watch.Pause(), EAssertionFailed);

    Watch.Start();
    Watch.Reset();
    Watch.INTERNAL_TEST_IncreaseTime(2.0);
    EXPECT_THROW(Watch.Pause(), EAssertionFailed);
    EXPECT_TRUE(Watch.IsPaused());
    EXPECT_EQ(Watch.GetDurationInSeconds(false), 2.0L);
}

// Time added while paused still counts after Resume, so the reading passes 1000 s. Start instead
// restarts from zero.
TEST(TStopWatchTest, ResetPausesAtZeroAndResumeKeepsTheTotal) {
    TStopWatch Watch(true);
    Watch.INTERNAL_TEST_IncreaseTime(1000.0);
    Watch.Reset();
    EXPECT_TRUE(Watch.IsPaused());
    EXPECT_EQ(Watch.GetDurationInSeconds(false), 0.0L);

    Watch.INTERNAL_TEST_IncreaseTime(1000.0);
    Watch.Resume();
    EXPECT_TRUE(Watch.IsRunning());
    EXPECT_GE(Watch.GetDurationInSeconds(false), 1000.0L);

    Watch.Start();
    EXPECT_LT(Watch.GetDurationInSeconds(false), 1000.0L);
}

TEST(TStopWatchTest, PausedWatchStandsStill) {
    TStopWatch Watch(true);
    Watch.INTERNAL_TEST_IncreaseTime(5.0);
    Watch.Pause();
    const long double First = Watch.GetDurationInSeconds(false);
    EXPECT_GE(First, 5.0L);
    EXPECT_EQ(Watch.GetDurationInSeconds(false), First);
}

// Reading with reset returns the whole total and then leaves the watch running from zero. This
// holds for seconds, milliseconds and text alike.
TEST(TStopWatchTest, ReadingWithResetReturnsTheTotalThenRunsFromZero) {
    TStopWatch Watch = PausedAt(1000.0);
    EXPECT_EQ(Watch.GetDurationInSeconds(true), 1000.0L);
    EXPECT_TRUE(Watch.IsRunning());
    EXPECT_LT(Watch.GetDurationInSeconds(false), 1000.0L);

    TStopWatch ForMs = PausedAt(1000.0);
    EXPECT_EQ(ForMs.GetDurationInMs(true), 1000000);
    EXPECT_TRUE(ForMs.IsRunning());

    TStopWatch ForText = PausedAt(1000.0);
    EXPECT_EQ(ForText.GetDurationStr(true), "1000 sec");
    EXPECT_TRUE(ForText.IsRunning());
}

// A paused reading may fall a little below the added time but never above it.
TEST(TStopWatchTest, IncreaseTimeAddsToPausedAndRunningTotals) {
    TStopWatch Paused = PausedAt(1.5);
    const long double Duration = Paused.GetDurationInSeconds(false);
    EXPECT_LE(Duration, 1.5L);
    EXPECT_GE(Duration, 1.5L - 1e-9L);

    TStopWatch Running(true);
    Running.INTERNAL_TEST_IncreaseTime(1000.0);
    EXPECT_GE(Running.GetDurationInSeconds(false), 1000.0L);
    EXPECT_TRUE(Running.IsRunning());
}

// The comparison is strict, so 2 s against 2.0 is false, and then the reset flag does nothing and
// the watch stays paused. A true result with the flag restarts the watch.
TEST(TStopWatchTest, HasTimeElapsedOnlyWhenStrictlyGreater) {
    TStopWatch Watch = PausedAt(2.0);
    EXPECT_FALSE(Watch.HasTimeElapsedInSec(2.0, true));
    EXPECT_TRUE(Watch.IsPaused());
    EXPECT_TRUE(Watch.HasTimeElapsedInSec(1.999, false));
    EXPECT_TRUE(Watch.IsPaused());
    EXPECT_EQ(Watch.GetDurationInSeconds(false), 2.0L);

    EXPECT_TRUE(Watch.HasTimeElapsedInSec(1.999, true));
    EXPECT_TRUE(Watch.IsRunning());
    EXPECT_LT(Watch.GetDurationInSeconds(false), 2.0L);
}

// 1.9999 ms truncates to 1. 35 days is 3,024,000,000 ms, more than the 2,147,483,647 a signed
// 32-bit value holds.
TEST(TStopWatchTest, MillisecondsTruncateAndDoNotWrapAt32Bits) {
    EXPECT_EQ(PausedAt(0.0019999).GetDurationInMs(false), 1);
    // 35 days: beyond 2^31 ms.
    EXPECT_EQ(PausedAt(3024000.0).GetDurationInMs(false), 3024000000);
}

// The unit is picked before rounding to at most three decimals, so 0.9999999 s is 999.9999 ms and
// prints as 1000 ms. A negative value is printed in ns. A value that rounds to zero prints as 0
// without a sign. 1e30 s prints as 31 digits plus " sec", 35 characters in all.
TEST(TStopWatchTest, DurationTexts) {
    struct TCase {
        long double Seconds;
        std::string Text;
    };
    const std::vector<TCase> Cases = {
        {1.5L, "1.5 sec"},
        {3600.0L, "3600 sec"},
        {0.0125L, "12.5 ms"},
        {0.0000025L, "2.5 \u00B5s"},
        {0.0L, "0 ns"},
        {0.9999999L, "1000 ms"},
        {-2.0L, "-2000000000 ns"},
        {1.0L, "1 sec"},
        {1.23456L, "1.235 sec"},
        {0.0000000001L, "0.1 ns"},
        {0.00000000000001L, "0 ns"},
        {-0.0000000000001L, "0 ns"},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(TStopWatch::GetDurationStr(Case.Seconds), Case.Text) << Case.Text;
    }
    // Huge values stay in seconds, written out in full.
    const std::string Huge = TStopWatch::GetDurationStr(1e30L);
    EXPECT_EQ(Huge.size(), 31u + 4u) << Huge;
    EXPECT_EQ(Huge.substr(Huge.size() - 4), " sec");

    EXPECT_EQ(PausedAt(0.0125).GetDurationStr(false), "12.5 ms");
}

} // namespace
