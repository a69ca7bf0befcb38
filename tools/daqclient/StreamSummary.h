#pragma once

#include "tools/daqclient/StreamValidator.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The outcome of receiving a stream, as daqclient reports it.
struct TStreamSummary {
    TStreamStats Stats;
    std::size_t Channels = 0;
    std::string SampleRate; // getSampleRate's reply text, whatever it holds
    double Seconds = 0.0;   // from the start of the transfer to the last complete packet
    std::string Error;      // what ended the run early; empty when nothing did
    std::optional<std::string> Greeting; // the first line the server sent, once it came
    // The checks of the run as a whole that failed: pkGreeting, pkEmpty, pkRate.
    std::vector<TStreamProblem> FailedChecks;

    bool Ok() const noexcept { return Error.empty() && FailedChecks.empty() && Stats.Valid(); }
    // Samples per second and channel over Seconds; 0 before the first packet.
    double Rate() const noexcept;
};

// The checks of a stream received to its end for StreamSeconds, besides those of its packets: a
// complete packet arrived (unless AllowEmpty), and the samples per channel over StreamSeconds reach
// MinRate times the number of getSampleRate's reply (0: any rate; with AllowEmpty only when a
// packet arrived). Each check that fails adds its line to Summary.FailedChecks.
void CheckStream(TStreamSummary& Summary, double StreamSeconds, double MinRate, bool AllowEmpty);

// For people: one "name: value" line each, ending with the result.
std::string SummaryText(const TStreamSummary& Summary);
// One JSON object on one line, with the keys that the help lists.
std::string SummaryJson(const TStreamSummary& Summary);
