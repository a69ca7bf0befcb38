#pragma once

#include "protocol/Signals.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A command line that daqclient cannot follow; the message is one line.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The greeting of the real server; any other fails the run unless --any-greeting.
inline constexpr std::string_view RealGreeting = "+CONNECTED to: Internal Server Emulator";

struct TClientOptions {
    std::string Host = "127.0.0.1";
    std::uint16_t Port = 8112;
    double TimeoutSeconds = 5.0;
    // Seconds to receive the data stream; nothing means no stream.
    std::optional<double> StreamSeconds;
    std::uint16_t DataPort = 0;       // 0: a free port
    std::uint64_t CloseDataAfter = 0; // 0: never close the data connection on purpose
    std::uint64_t CloseTimes = 1;
    // The least rate a stream must reach, as a fraction of getSampleRate's reply; 0: any rate.
    double MinRate = 0.5;
    // What each channel carries (--signals): its samples are checked against it. Empty: the
    // sample numbers on every channel.
    std::vector<TSignal> Signals;
    std::uint64_t Seed = 0;   // of noise signals
    bool AllowEmpty = false;  // a stream without a complete packet passes
    bool AnyGreeting = false; // a greeting other than the real one passes
    std::string RecordFile;   // empty: no recording
    bool Json = false;
    bool Quiet = false;
    bool Help = false;
    bool Version = false;
    std::vector<std::string> Commands;
};

// Arguments without the program name. Throws EUsageError.
TClientOptions ParseClientOptions(std::span<const std::string> Arguments);

std::string ClientHelpText();
std::string ClientVersionText();
