#include "Deadline.h"

TDeadline::TDeadline(std::chrono::milliseconds Timeout)
    : FTimeout(Timeout), FAt(std::chrono::steady_clock::now() + Timeout) {}

bool TDeadline::Expired() const {
    return std::chrono::steady_clock::now() >= FAt;
}

int TDeadline::RemainingMs() const {
    const auto Left = FAt - std::chrono::steady_clock::now();
    if (Left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Left).count());
}
