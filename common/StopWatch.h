#pragma once

#include <cstdint>
#include <string>

enum TStopWatchState : std::uint8_t {
    swsNone = 0,    // created and never started
    swsRunning = 1, // counting
    swsPause = 2,   // stopped; the total stays
};

// Elapsed-time measurement over the stretches in which the watch runs.
class IStopWatch {
public:
    virtual ~IStopWatch() = default;

    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Reset() = 0;
    virtual long double GetDurationInSeconds(bool Reset) = 0;
    virtual std::int64_t GetDurationInMs(bool Reset) = 0;
    virtual std::string GetDurationStr(bool Reset) = 0;
    virtual bool HasTimeElapsedInSec(double NoOfSeconds, bool RestartIfElapsed) = 0;
    virtual TStopWatchState GetState() const = 0;
    virtual bool IsRunning() const = 0;
    virtual bool IsPaused() const = 0;
    virtual void INTERNAL_TEST_IncreaseTime(double ValueInSec) = 0;
};

// Stopwatch on the monotonic clock, in nanosecond ticks. Not thread-safe: calls on one object must
// not overlap.
class TStopWatch final : public IStopWatch {
public:
    explicit TStopWatch(bool StartImmediately);

    // Clears the total and runs; allowed in every state.
    void Start() override;
    // Folds in the running stretch and stops; throws EAssertionFailed unless running.
    void Pause() override;
    // Runs on from the present, keeping the total. While running, the ticks since the last reading
    // are dropped.
    void Resume() override;
    // Total 0, paused (not swsNone).
    void Reset() override;
    // Each reading restarts the watch from 0 afterwards when Reset is true.
    long double GetDurationInSeconds(bool Reset) override;
    // Truncated toward zero.
    std::int64_t GetDurationInMs(bool Reset) override;
    std::string GetDurationStr(bool Reset) override;
    // True when strictly more than NoOfSeconds have passed.
    bool HasTimeElapsedInSec(double NoOfSeconds, bool RestartIfElapsed) override;
    TStopWatchState GetState() const override { return FState; }
    bool IsRunning() const override { return FState == swsRunning; }
    bool IsPaused() const override { return FState == swsPause; }
    // Lets tests advance the watch without waiting; any state, the running stretch untouched.
    void INTERNAL_TEST_IncreaseTime(double ValueInSec) override;

    // The duration in the largest of sec, ms, µs, ns in which its whole part is at least 1 (ns for
    // anything smaller, zero and negatives), as "0.###" with "." and no grouping, e.g. "12.5 ms".
    // Pass a long double: a double argument is ambiguous with the member overload.
    static std::string GetDurationStr(long double DurationInSeconds);

private:
    void UpdateTotalTicks();

    std::int64_t FLastTick = 0;
    std::int64_t FTotalTicks = 0;
    TStopWatchState FState = swsNone;
    std::int64_t FFrequency;
};
