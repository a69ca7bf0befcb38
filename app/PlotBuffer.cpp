/*
 * Feeds sent packets into TPlotBuffer's fixed rings for plotting. Add skips empty or rate-less
 * packets and restarts on a new rate, a new channel count or a packet starting before FEnd. It
 * then walks the step multiples in the packet's last span and pushes each one. Push reuses the
 * oldest slot when the ring is full and drops points older than the span, and values sit at
 * channel times MaxPoints plus the slot.
 */
#include "app/PlotBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t MaxSample = std::numeric_limits<std::int64_t>::max();
constexpr double NoValue = std::numeric_limits<double>::quiet_NaN();

// The first multiple of Step at or after K.
std::int64_t RoundUp(std::int64_t K, std::int64_t Step) {
    // The double modulo keeps Rest within 0..Step-1 for a negative K: RoundUp(-3, 4) has Rest 1
    // and gives 0, and RoundUp(5, 4) gives 8.
    const std::int64_t Rest = ((K % Step) + Step) % Step;
    if (Rest == 0)
        return K;
    return K > MaxSample - (Step - Rest) ? MaxSample : K + (Step - Rest);
}

} // namespace

void TPlotBuffer::Clear() {
    FSize = 0;
    FHead = 0;
    FEnd = 0;
}

void TPlotBuffer::Restart(double Rate, std::size_t Channels) {
    Clear();
    FRate = Rate;
    FChannels = Channels;
    // A rate of 10000 gives 50000 / 1000 = 50; any rate under 200 gives 1.
    const double Step = std::ceil(Rate * SpanSeconds / static_cast<double>(MaxPoints));
    FStep = Step < 0x1p62 ? std::max<std::int64_t>(static_cast<std::int64_t>(Step), 1)
                          : std::int64_t{1} << 62;
    FSamples.assign(MaxPoints, 0);
    FValues.assign(MaxPoints * Channels, 0.0);
}

std::size_t TPlotBuffer::Push(std::int64_t K) {
    std::size_t At = 0;
    if (FSize < MaxPoints) {
        At = Slot(FSize);
        ++FSize;
    } else {
        At = FHead;
        FHead = Slot(1);
    }
    FSamples[At] = K;
    const auto Oldest = static_cast<std::int64_t>(static_cast<double>(K) - SpanSeconds * FRate);
    while (FSize > 1 && Sample(0) < Oldest) {
        FHead = Slot(1);
        --FSize;
    }
    return At;
}

void TPlotBuffer::Add(const TSentPacket& Packet) {
    const double Rate = Packet.Rate();
    const std::int64_t First = Packet.FirstSample();
    if (Packet.Samples() == 0 || !(Rate > 0) || !std::isfinite(Rate))
        return;
    const std::size_t Channels = std::min(Packet.Channels(), MaxChannels);
    // The first packet always restarts, since FRate starts at 0 and Rate is positive here, and
    // that sizes the vectors Push writes to.
    if (Rate != FRate || Channels != FChannels || First < FEnd)
        Restart(Rate, Channels);
    const std::int64_t Count = Packet.Samples();
    const std::int64_t Last = First > MaxSample - Count ? MaxSample : First + Count - 1;
    FEnd = Last == MaxSample ? MaxSample : Last + 1;
    // Of a packet longer than the span, only its end is shown.
    const auto SpanSamples = static_cast<std::int64_t>(std::min(SpanSeconds * Rate, 0x1p62));
    // Rate 10000, First 0, 100000 samples: Last is 99999 and From is RoundUp(49999, 50) = 50000,
    // so the loop pushes 50000 to 99950, which is 1000 points.
    const std::int64_t From = RoundUp(std::max(First, Last - SpanSamples), FStep);
    if (From > Last)
        return;
    std::array<TSampleType, MaxChannels> Types{};
    for (std::size_t C = 0; C < Channels; ++C)
        Types[C] = Packet.Type(C);
    for (std::int64_t K = From;; K += FStep) {
        const std::size_t At = Push(K);
        for (std::size_t C = 0; C < Channels; ++C) {
            const double Value = Types[C] == stUnknown ? NoValue : Packet.Value(C, Types[C], K);
            FValues[C * MaxPoints + At] = std::isfinite(Value) ? Value : NoValue;
        }
        // Testing before the increment stops at the last multiple not past Last, without K
        // overflowing.
        if (K > Last - FStep)
            break;
    }
}
