#pragma once

#include <chrono>
#include <stdexcept>

// Every wait of the end-to-end tests has a bound. When one expires it throws this, which
// GoogleTest reports as a failure of the running test, with the message, instead of a hang.
class EWaitExpired : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Generous, because the machines are shared and loaded; no test asserts an upper time bound.
inline constexpr std::chrono::milliseconds DefaultWait{10000};

// A point in time by which a bounded wait must be over.
class TDeadline {
public:
    explicit TDeadline(std::chrono::milliseconds Timeout);

    bool Expired() const;
    // What is left, in whole milliseconds rounded up, as poll() takes it; 0 once expired.
    int RemainingMs() const;
    std::chrono::steady_clock::time_point At() const { return FAt; }
    std::chrono::milliseconds Timeout() const { return FTimeout; }

private:
    std::chrono::milliseconds FTimeout;
    std::chrono::steady_clock::time_point FAt;
};
