#include "engine/RateMeter.h"

void TRateMeter::Sample(std::int64_t Count) {
    const TPoint Now{TClock::now(), Count};
    FPoints[FNext] = Now;
    FNext = (FNext + 1) % Points;
    if (FFilled < Points)
        ++FFilled;
    // The oldest point kept is a second old once the ring is full.
    const TPoint& Oldest = FPoints[FFilled < Points ? 0 : FNext];
    const double Seconds = std::chrono::duration<double>(Now.At - Oldest.At).count();
    // A count that went down (it never does) would give a negative rate; show none instead.
    FRate.store(Seconds > 0 && Now.Count >= Oldest.Count
                    ? static_cast<double>(Now.Count - Oldest.Count) / Seconds
                    : 0.0,
                std::memory_order_relaxed);
}
