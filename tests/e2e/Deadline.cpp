/*
 * Fixes the end point once at construction on the steady clock, so changes to the wall clock
 * cannot move it.
 */
#include "Deadline.h"

#include "common/Socket.h"

TDeadline::TDeadline(std::chrono::milliseconds Timeout)
    : FTimeout(Timeout), FAt(std::chrono::steady_clock::now() + Timeout) {}

bool TDeadline::Expired() const {
    return std::chrono::steady_clock::now() >= FAt;
}

int TDeadline::RemainingMs() const {
    return MillisecondsUntil(FAt);
}
