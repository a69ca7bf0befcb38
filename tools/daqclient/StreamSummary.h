#pragma once

#include "tools/daqclient/StreamValidator.h"

#include <cstddef>
#include <string>

// The outcome of receiving a stream, as daqclient reports it.
struct TStreamSummary {
    TStreamStats Stats;
    std::size_t Channels = 0;
    std::string SampleRate; // getSampleRate's reply text, whatever it holds
    double Seconds = 0.0;   // from the start of the transfer to the last complete packet
    std::string Error;      // what ended the run early; empty when nothing did

    bool Ok() const noexcept { return Error.empty() && Stats.Valid(); }
    // Samples per second and channel over Seconds; 0 before the first packet.
    double Rate() const noexcept;
};

// For people: one "name: value" line each, ending with the result.
std::string SummaryText(const TStreamSummary& Summary);
// One JSON object on one line, with the keys that the help lists.
std::string SummaryJson(const TStreamSummary& Summary);
