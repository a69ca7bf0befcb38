#pragma once

#include "Deadline.h"

#include <chrono>
#include <string>
#include <vector>

// What one run of the daqclient binary left behind.
struct TDaqclientRun {
    int ExitStatus = -1;
    std::string Stdout;
    std::string Stderr;

    // The whole run, for a failing test's output.
    std::string Transcript() const;
};

// Runs daqclient with Arguments (not counting the program name) until it ends, stdin empty. One
// that is still running when Timeout expires is killed, and the wait throws EWaitExpired with
// its output so far.
TDaqclientRun RunDaqclient(const std::vector<std::string>& Arguments,
                           std::chrono::milliseconds Timeout = DefaultWait);
