#pragma once

#include "protocol/PacketWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// A generated packet that counted as sent, as a view of what goes out learns of it: its sample
// numbers, and any one of its samples generated again on its own, with the bytes the packet
// carried, so that a view looks at as few samples as it wants. Valid only during the call that
// hands it over.
class TSentPacket {
public:
    TSentPacket(TSampleSource& Source, std::int64_t FirstSample, std::uint32_t Samples,
                std::size_t Channels, double Rate)
        : FSource(Source), FFirstSample(FirstSample), FSamples(Samples), FChannels(Channels),
          FRate(Rate) {}

    std::int64_t FirstSample() const { return FFirstSample; }
    std::uint32_t Samples() const { return FSamples; }
    std::size_t Channels() const { return FChannels; }
    // Samples per second and channel.
    double Rate() const { return FRate; }

    // The encoding of Channel's samples; stUnknown for a data type that has none.
    TSampleType Type(std::size_t Channel) const;
    // Sample K of Channel, encoded as Type (not stUnknown), as a number.
    double Value(std::size_t Channel, TSampleType Type, std::int64_t K) const;

private:
    TSampleSource& FSource;
    std::int64_t FFirstSample;
    std::uint32_t FSamples;
    std::size_t FChannels;
    double FRate;
};

// Called on the main thread for each such packet; its work must not grow with the packet.
using TPacketObserver = std::function<void(const TSentPacket&)>;
