/*
 * Keeps a piecewise-linear clock: FOffset holds the gain up to FSince and FPpm the current rate,
 * and every rate change settles the offset first.
 */
#include "engine/DriftClock.h"

#include <algorithm>

void TDriftClock::Reset() {
    FDrifts.clear();
    FOffset = 0;
    FSince = 0;
    FPpm = 0;
}

void TDriftClock::Settle(long double At) {
    // For example, 50 ppm over the 10 seconds since FSince adds 10 × 50 × 1e-6 = 0.0005 s to the
    // offset.
    FOffset += (At - FSince) * FPpm * 1e-6L;
    FSince = At;
}

void TDriftClock::AddDrift(const QString& Id, double Ppm, long double At) {
    Settle(At);
    FDrifts.push_back({Id, Ppm});
    FPpm += Ppm;
}

long double TDriftClock::Read(long double Elapsed,
                              const std::function<bool(const QString&)>& IsActive) {
    if (FDrifts.empty())
        return Elapsed + FOffset;
    // Ended drifts move behind the active ones. Settling before erasing keeps what they gained up
    // to Elapsed.
    const auto Ended = std::partition(FDrifts.begin(), FDrifts.end(),
                                      [&](const TDrift& D) { return IsActive(D.Id); });
    if (Ended != FDrifts.end()) {
        Settle(Elapsed);
        FDrifts.erase(Ended, FDrifts.end());
        FPpm = 0;
        for (const TDrift& D : FDrifts)
            FPpm += D.Ppm;
    }
    return Elapsed + FOffset + (Elapsed - FSince) * FPpm * 1e-6L;
}
