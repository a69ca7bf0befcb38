// Signal lines of any text, and the samples of every line that reads: a refused line says why in
// one line, and each sample that the generator writes is the one the checker accepts, whatever the
// numbers of the line and wherever the run starts.

#include "FuzzSupport.h"
#include "protocol/Signals.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Whether the line is a file signal: its path would name whatever file the input invents.
bool NamesAFile(std::string_view Line) {
    const std::size_t Start = Line.find_first_not_of(" \t");
    if (Start == std::string_view::npos || Line.size() - Start < 4)
        return false;
    std::string Name(Line.substr(Start, 4));
    std::transform(Name.begin(), Name.end(), Name.begin(),
                   [](unsigned char C) { return static_cast<char>(C | 0x20); });
    return Name == "file";
}

void CheckSamples(const TSignal& Signal, std::uint64_t Draw) {
    const TSignalContext Context{.Seed = Draw, .Rate = 1.0 + static_cast<double>(Draw % 100000)};
    const auto First = static_cast<std::int64_t>(Draw * 0x9E3779B97F4A7C15ULL);
    for (const TSampleType Type : {stFloat32, stInt32}) {
        std::array<std::uint8_t, 40 * SampleLength> Samples{};
        FillSignal(Signal, Context, Draw % 8, Type, First, Samples);
        for (std::size_t J = 0; J < Samples.size() / SampleLength; ++J) {
            std::array<std::uint8_t, SampleLength> Expected{};
            const auto K = static_cast<std::int64_t>(static_cast<std::uint64_t>(First) + J);
            Check(SampleAccepted(Signal, Context, Draw % 8, Type, K,
                                 Samples.data() + J * SampleLength, Expected.data()),
                  "every generated sample is accepted");
            Check(std::memcmp(Expected.data(), Samples.data() + J * SampleLength, SampleLength) ==
                      0,
                  "a sample generated alone has the bytes it has in a run");
        }
    }
}

} // namespace

// The first 8 bytes choose the seed, the rate and where the run starts; the rest is the line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::uint64_t Draw = 0;
    const std::size_t Head = std::min<std::size_t>(Size, sizeof Draw);
    std::memcpy(&Draw, Data, Head);
    const std::string_view Line(reinterpret_cast<const char*>(Data) + Head, Size - Head);
    if (NamesAFile(Line))
        return 0;
    try {
        CheckSamples(ParseSignalLine(Line), Draw);
    } catch (const ESignalError& E) {
        const std::string_view Message = E.what();
        Check(!Message.empty(), "a refused line says why");
        // The message quotes what it refuses, so a line of several lines may show in it.
        if (Line.find('\n') == std::string_view::npos)
            Check(Message.find('\n') == std::string_view::npos, "the reason is one line");
    }
    return 0;
}
