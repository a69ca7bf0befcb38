/*
 * Holds fault-delayed writes in a queue and passes them to a caller's Write callback, optionally
 * limited by a credit-based throttle. Flush is called again and again: it writes what is due and
 * keeps in FWritten how far a write cut by the throttle got. It then returns when to call again.
 */
#include "engine/PendingWrites.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// A throttled stream goes out in grains of about this long, so that it flows instead of arriving
// in seconds-long bursts, and the timer behind it does not fire more than a thousand times a
// second.
constexpr double GrainSeconds = 0.01;

} // namespace

void TPendingWrites::Clear() {
    DropWrites();
    EndThrottle();
}

void TPendingWrites::DropWrites() {
    FWrites.clear();
    FWritten = 0;
}

// None when the queue is empty. Otherwise every write's FirstSample is compared, not only the
// front one's.
std::optional<std::int64_t> TPendingWrites::FirstSample() const {
    std::optional<std::int64_t> First;
    for (const TPendingWrite& Write : FWrites)
        First = std::min(First.value_or(Write.FirstSample), Write.FirstSample);
    return First;
}

void TPendingWrites::Throttle(const QString& Id, std::int64_t BytesPerSecond,
                              std::optional<TClock::time_point> Until, TClock::time_point Now) {
    FThrottleId = Id;
    FBytesPerSecond = BytesPerSecond;
    FThrottleUntil = Until;
    // A new throttle starts without credit, so nothing goes out until time has passed under it.
    FCredit = 0;
    FCreditAt = Now;
}

TPendingWrites::TFlushed
TPendingWrites::Flush(TClock::time_point Now,
                      const std::function<void(std::span<const std::uint8_t>)>& Write) {
    if (Throttled() && FThrottleUntil && Now >= *FThrottleUntil)
        EndThrottle();
    while (!FWrites.empty()) {
        TPendingWrite& Next = FWrites.front();
        if (Now < Next.NotBefore)
            return {Next.NotBefore, awNothing, {}};
        std::span<const std::uint8_t> Rest = std::span(Next.Bytes).subspan(FWritten);
        if (Throttled()) {
            const double Rate = static_cast<double>(FBytesPerSecond);
            // Credit never exceeds one grain. At 1000 bytes per second a grain is 10 bytes, and
            // below 100 bytes per second it is 1.
            const double Grain = std::max(1.0, std::floor(Rate * GrainSeconds));
            FCredit = std::min(
                FCredit + std::chrono::duration<double>(Now - FCreditAt).count() * Rate, Grain);
            FCreditAt = Now;
            // Example at 1000 bytes per second with 25 bytes left and 20 ms since the last flush:
            // credit is capped at 10, so 10 bytes go out. The next call comes after (min(10, 15) -
            // 0) / 1000 = 10 ms.
            const auto Allowed = std::min(Rest.size(), static_cast<std::size_t>(FCredit));
            if (Allowed < Rest.size()) {
                if (Allowed > 0)
                    Write(Rest.first(Allowed));
                FWritten += Allowed;
                FCredit -= static_cast<double>(Allowed);
                const double Wait =
                    (std::min(Grain, static_cast<double>(Rest.size() - Allowed)) - FCredit) / Rate;
                return {Now + std::chrono::duration_cast<TClock::duration>(
                                  std::chrono::duration<double>(std::max(Wait, 0.001))),
                        awNothing,
                        {}};
            }
            FCredit -= static_cast<double>(Rest.size());
        }
        if (!Rest.empty())
            Write(Rest);
        FWritten = 0;
        // The write stays at the front with no bytes and no After, so the next Flush pops it
        // without writing anything.
        if (Next.After != awNothing) {
            TFlushed Ended{std::nullopt, Next.After, Next.FaultId};
            Next.Bytes.clear();
            Next.After = awNothing;
            return Ended;
        }
        FWrites.pop_front();
    }
    return {};
}
