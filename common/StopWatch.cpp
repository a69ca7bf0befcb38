/*
 * Measures elapsed time on the steady clock in nanosecond ticks. FTotalTicks holds the stretches
 * already closed and FLastTick marks where the running stretch began; UpdateTotalTicks folds the
 * running stretch into the total and moves FLastTick forward, so every reading while running sees
 * the current total without counting a stretch twice. Readings with Reset true restart through
 * Start, and GetDurationStr scales a duration by 1000 until a unit fits, then formats it with at
 * most three decimals.
 */
#include "common/StopWatch.h"

#include "common/Exceptions.h"

#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <string_view>

namespace {

// Nanoseconds since the steady clock's epoch, matching FFrequency of 1e9 ticks per second so that
// ticks divide straight into seconds.
std::int64_t CurrentTick() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "0.###": at most three decimals, rounded, trailing zeros and a bare separator dropped.
std::string FormatUpToThreeDecimals(long double Value) {
    // Room for the largest long double written out in full.
    std::array<char, std::numeric_limits<long double>::max_exponent10 + 8> Text{};
    // Fixed notation with precision 3 rounds to three decimals: 12.5 gives "12.500", trimmed below
    // to "12.5", and 3.0 gives "3.000", trimmed to "3".
    const auto Written =
        std::to_chars(Text.data(), Text.data() + Text.size(), Value, std::chars_format::fixed, 3);
    std::string_view Digits(Text.data(), static_cast<std::size_t>(Written.ptr - Text.data()));
    if (Digits.find('.') != std::string_view::npos) {
        // Trimming zeros only after a "." keeps the zeros of a whole number such as "100".
        Digits = Digits.substr(0, Digits.find_last_not_of('0') + 1);
        if (Digits.back() == '.') {
            Digits.remove_suffix(1);
        }
    }
    // A tiny negative value rounds to "-0.000" and trims to "-0"; dropping the sign prints plain
    // "0".
    if (Digits == "-0") {
        Digits.remove_prefix(1);
    }
    return std::string(Digits);
}

} // namespace

TStopWatch::TStopWatch(bool StartImmediately)
    : FFrequency(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(1)).count()) {
    if (StartImmediately) {
        Start();
    }
}

// The total is cleared before Resume takes the present tick, so the new stretch starts from 0.
void TStopWatch::Start() {
    FTotalTicks = 0;
    Resume();
}

// UpdateTotalTicks asserts that the watch runs, so pausing a paused or never started watch throws
// before the state changes.
void TStopWatch::Pause() {
    UpdateTotalTicks();
    FState = swsPause;
}

void TStopWatch::Resume() {
    FLastTick = CurrentTick();
    FState = swsRunning;
}

void TStopWatch::Reset() {
    FLastTick = 0;
    FTotalTicks = 0;
    FState = swsPause;
}

// A paused watch already holds its whole total, and one never started holds 0, so only a running
// watch needs folding in. With Reset the watch runs afterwards even if it was paused.
long double TStopWatch::GetDurationInSeconds(bool Reset) {
    if (IsRunning()) {
        UpdateTotalTicks();
    }
    const long double Result =
        static_cast<long double>(FTotalTicks) / static_cast<long double>(FFrequency);
    if (Reset) {
        Start();
    }
    return Result;
}

std::int64_t TStopWatch::GetDurationInMs(bool Reset) {
    // The cast truncates: 1.2345 s gives 1234 ms.
    return static_cast<std::int64_t>(GetDurationInSeconds(Reset) * 1000.0L);
}

std::string TStopWatch::GetDurationStr(bool Reset) {
    return GetDurationStr(GetDurationInSeconds(Reset));
}

bool TStopWatch::HasTimeElapsedInSec(double NoOfSeconds, bool RestartIfElapsed) {
    // The reading itself never resets; only a passed test restarts the watch.
    const bool Result = GetDurationInSeconds(false) > NoOfSeconds;
    if (Result && RestartIfElapsed) {
        Start();
    }
    return Result;
}

void TStopWatch::INTERNAL_TEST_IncreaseTime(double ValueInSec) {
    // Fractional ticks are truncated: 0.0000000015 s adds 1 tick.
    FTotalTicks += static_cast<std::int64_t>(static_cast<long double>(FFrequency) * ValueInSec);
}

std::string TStopWatch::GetDurationStr(long double DurationInSeconds) {
    static constexpr std::array<const char*, 4> Units = {"sec", "ms", "\u00B5s", "ns"};
    long double Value = DurationInSeconds;
    std::size_t Step = 0;
    // Comparing with 1 rather than truncating keeps huge durations defined; the unit is chosen on
    // the whole part before the text is rounded (0.9999999 s gives "1000 ms").
    while (Step + 1 < Units.size() && !(Value >= 1.0L)) {
        // Example: 0.0125 s is below 1, times 1000 gives 12.5 ms, which stops the loop and prints
        // "12.5 ms". Zero and negatives never reach 1 and stop at ns after three steps.
        Value *= 1000.0L;
        ++Step;
    }
    std::string Text = FormatUpToThreeDecimals(Value);
    Text += ' ';
    Text += Units[Step];
    return Text;
}

void TStopWatch::UpdateTotalTicks() {
    Assert(IsRunning(), "Stopwatch is not running");
    const std::int64_t Now = CurrentTick();
    // Moving FLastTick to Now keeps the stretch just added from being added again by the next
    // reading.
    FTotalTicks += Now - FLastTick;
    FLastTick = Now;
}
