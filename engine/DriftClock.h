#pragma once

#include <QString>
#include <functional>
#include <vector>

// The clock by which samples become due and RelativeTime is stamped: the transfer's own time,
// running fast or slow while drift faults are active. When a drift ends the clock goes on at the
// nominal speed from where it stands, without a jump.
class TDriftClock {
public:
    // Nominal again, for a new transfer.
    void Reset();
    // From At (seconds of the transfer) on, the clock also runs Ppm parts per million faster.
    void AddDrift(const QString& Id, double Ppm, long double At);
    bool Drifting() const { return !FDrifts.empty(); }
    // The clock at Elapsed seconds of the transfer. Drifts for which IsActive says no end at
    // Elapsed first.
    long double Read(long double Elapsed, const std::function<bool(const QString&)>& IsActive);

private:
    // Folds the drift so far into the offset, so that the rate can change at At.
    void Settle(long double At);

    struct TDrift {
        QString Id;
        double Ppm;
    };
    std::vector<TDrift> FDrifts;
    long double FOffset = 0; // what the clock has gained (or lost) up to FSince
    long double FSince = 0;
    long double FPpm = 0; // the sum of the active drifts
};
