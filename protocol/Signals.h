#pragma once

#include "protocol/PacketWriter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// What a channel's samples carry: a signal line ("sine amplitude=10 frequency=50") read into a
// TSignal, the samples it gives, and how closely a receiver must find them. Every sample is a pure
// function of the signal, the seed, the channel index, the rate and its sample number k, so a
// packet written again carries the same bytes.

// A signal line that cannot be read; the message is one line.
class ESignalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TSignalForm : std::uint8_t {
    sfCounter, // the sample numbers
    sfSine,
    sfSquare,
    sfTriangle,
    sfSawtooth,
    sfConstant,
    sfNoise,
    sfSpecial, // NaN, the infinities, -0, a subnormal, the extremes
    sfFile,    // the numbers of a text file, over and over
};

// The numbers of a file, encoded once for either sample type.
struct TSignalFile {
    std::vector<float> Floats;
    std::vector<std::int32_t> Ints;
};

struct TSignal {
    TSignalForm Form = sfCounter;
    double Amplitude = 1.0;
    double Frequency = 1.0;
    double Offset = 0.0;
    double Phase = 0.0; // degrees
    double Duty = 0.5;
    double Value = 0.0;
    std::shared_ptr<const TSignalFile> File; // sfFile only
};

// What a signal's samples depend on besides the signal and k.
struct TSignalContext {
    std::uint64_t Seed = 0; // of noise
    double Rate = 1.0;      // samples per second, as pacing uses it
};

// The most numbers a file signal may hold.
inline constexpr std::size_t MaxSignalFileValues = 100'000'000;

// One signal line; an empty or blank line is the counter. A file is read here, relative to the
// working folder. Throws ESignalError naming the problem.
TSignal ParseSignalLine(std::string_view Line);

// The signals of the channels from a list of lines (line i for channel i; channels beyond the list
// carry the counter). Throws ESignalError whose message names the list (ListName), the line, its
// text and the problem.
std::vector<TSignal> ParseSignalLines(std::string_view ListName,
                                      std::span<const std::string> Lines);

// The value of sample K, as the forms define it, in double precision and without shortcuts: what
// a receiver checks against. Not for sfSpecial, whose values depend on the encoding.
double SignalValue(const TSignal& Signal, const TSignalContext& Context, std::size_t Channel,
                   std::int64_t K);

// The encodings of a value: the nearest float (beyond the range: an infinity), and the nearest
// integer (halves away from zero) clamped to 32 bits, NaN as 0.
float FloatSample(double Value) noexcept;
std::int32_t IntSample(double Value) noexcept;

// Fills all of Dest (Dest.size() / SampleLength samples) with the samples of Signal on Channel
// from sample number First on, encoded as Type (not stUnknown). The computed forms take a fast
// path that stays inside SampleAccepted's tolerance of SignalValue.
void FillSignal(const TSignal& Signal, const TSignalContext& Context, std::size_t Channel,
                TSampleType Type, std::int64_t First, std::span<std::uint8_t> Dest);

// Whether Received (the 4 bytes of sample K) is what Signal gives there, within the tolerance of
// its form; Expected gets the sample as FillSignal writes it, for a report.
bool SampleAccepted(const TSignal& Signal, const TSignalContext& Context, std::size_t Channel,
                    TSampleType Type, std::int64_t K, const std::uint8_t* Received,
                    std::uint8_t* Expected);
