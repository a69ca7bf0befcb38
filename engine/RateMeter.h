#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

// The rate of a growing count over the last second, from samples of it taken every SampleEvery
// by one thread; any thread reads the result without waiting.
class TRateMeter {
public:
    static constexpr std::chrono::milliseconds SampleEvery{100};

    // The owner's thread: the count as it is now.
    void Sample(std::int64_t Count);
    // Counts per second over the last second (over less while daqemu is younger than that).
    double Rate() const { return FRate.load(std::memory_order_relaxed); }

private:
    using TClock = std::chrono::steady_clock;
    struct TPoint {
        TClock::time_point At;
        std::int64_t Count = 0;
    };
    static constexpr std::size_t Points = 11; // a second's worth of intervals, and the one before

    std::array<TPoint, Points> FPoints{}; // owner's thread only
    std::size_t FNext = 0;
    std::size_t FFilled = 0;
    std::atomic<double> FRate{0.0};
};
