#pragma once

#include "engine/SentPacket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The recent past of each channel as a live plot shows it: only every Step-th sample number, Step
// chosen from the rate so that SpanSeconds hold at most MaxPoints points per channel. It looks at
// those samples of a packet and no others, so its work per packet does not grow with the packet,
// and its memory is fixed once the first packet came.
class TPlotBuffer {
public:
    static constexpr double SpanSeconds = 5.0;
    static constexpr std::size_t MaxPoints = 1000; // per channel
    static constexpr std::size_t MaxChannels = 32; // the first ones of a packet; the rest are left

    // Keeps the packet's samples that fall on the step within the last SpanSeconds. A packet of
    // another rate or channel count, or one that goes back in the sample numbers (a new
    // transfer), starts the buffer again.
    void Add(const TSentPacket& Packet);
    void Clear();

    std::size_t Channels() const { return FChannels; }
    // The points held per channel, the oldest first.
    std::size_t Size() const { return FSize; }
    std::int64_t Step() const { return FStep; }
    // Point I's sample number, and its time: the sample number over the rate.
    std::int64_t Sample(std::size_t I) const { return FSamples[Slot(I)]; }
    double Seconds(std::size_t I) const { return static_cast<double>(Sample(I)) / FRate; }
    // Point I's value on Channel; NaN for a value that is no finite number or has no encoding.
    double Value(std::size_t Channel, std::size_t I) const {
        return FValues[Channel * MaxPoints + Slot(I)];
    }

private:
    std::size_t Slot(std::size_t I) const { return (FHead + I) % MaxPoints; }
    void Restart(double Rate, std::size_t Channels);
    // A new point at sample K; the oldest goes when the ring is full or out of the span.
    std::size_t Push(std::int64_t K);

    std::vector<std::int64_t> FSamples; // MaxPoints, a ring from FHead
    std::vector<double> FValues;        // MaxPoints per channel, channel after channel
    std::size_t FHead = 0;
    std::size_t FSize = 0;
    std::size_t FChannels = 0;
    double FRate = 0;
    std::int64_t FStep = 1;
    std::int64_t FEnd = 0; // the sample number after the last packet's
};
