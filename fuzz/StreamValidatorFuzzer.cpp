// daqclient's validation of a data stream: any bytes, over any number of data connections, for any
// channel list. It must never fail itself, whatever a server sends.

#include "FuzzSupport.h"
#include "tools/daqclient/StreamValidator.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Byte 0: the number of channels less one (low two bits). Byte 1: each channel's data type, two
// bits a channel ("32fs", "32is", "32FS", "x"). Byte 2: how the stream is cut into pieces, and
// where a data connection ends and the next begins. The rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 3) {
        return 0;
    }
    static const char* const Types[] = {"32fs", "32is", "32FS", "x"};
    std::vector<std::string> DataTypes;
    for (int Channel = 0; Channel <= (Data[0] & 3); ++Channel) {
        DataTypes.emplace_back(Types[(Data[1] >> (2 * Channel)) & 3]);
    }
    TStreamValidator Validator(DataTypes);
    TPieces Pieces(std::span(Data + 3, Size - 3), Data[2], 512);
    Validator.BeginConnection();
    std::uint64_t Connections = 1;
    while (!Pieces.Done()) {
        Validator.Receive(Pieces.Next());
        if (Pieces.Draw() % 8 == 0) {
            Validator.BeginConnection();
            ++Connections;
        }
    }
    Validator.EndConnection();
    const TStreamStats& Stats = Validator.Stats();
    Check(Stats.Connections == Connections, "every connection is counted");
    Check(Stats.Problems.size() <= TStreamValidator::MaxProblems, "the problems kept are bounded");
    for (const TStreamProblem& Problem : Stats.Problems) {
        Check(Problem.Kind <= pkCutOff && Problem.Connection &&
                  *Problem.Connection < Stats.Connections && Problem.Packet,
              "every problem of the stream says where it is");
    }
    const auto Listed = [&Stats](TProblemKind Kind) {
        return static_cast<std::uint64_t>(
            std::count_if(Stats.Problems.begin(), Stats.Problems.end(),
                          [Kind](const TStreamProblem& Problem) { return Problem.Kind == Kind; }));
    };
    // Below the limit every fault is listed once.
    Check(Stats.Problems.size() == TStreamValidator::MaxProblems ||
              (Listed(pkGap) == Stats.Gaps && Listed(pkRepeat) == Stats.Repeats &&
               Listed(pkMalformed) == Stats.MalformedPackets),
          "the problems listed agree with the counters");
    return 0;
}
