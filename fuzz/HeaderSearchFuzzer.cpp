// The token search and the header finder that a receiver of the data connection uses: FindToken
// against a plain search by its own definition, and GetDataHeader against FindToken.

#include "FuzzSupport.h"
#include "common/ConvertUtilsBasic.h"
#include "protocol/Protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

bool MatchesAt(std::span<const std::uint8_t> Buffer, std::size_t Pos,
               std::span<const std::uint8_t> Token) {
    const std::size_t Length = std::min(Token.size(), Buffer.size() - Pos);
    return std::equal(Token.begin(), Token.begin() + static_cast<std::ptrdiff_t>(Length),
                      Buffer.begin() + static_cast<std::ptrdiff_t>(Pos));
}

// The first whole occurrence at or after StartIndex; else the first place from which the rest of
// the buffer begins the token; else -1.
std::int64_t PlainSearch(std::span<const std::uint8_t> Buffer, std::span<const std::uint8_t> Token,
                         std::int64_t StartIndex) {
    if (Buffer.empty() || Token.empty()) {
        return -1;
    }
    const auto Start = static_cast<std::size_t>(std::max<std::int64_t>(StartIndex, 0));
    for (std::size_t Pos = Start; Pos + Token.size() <= Buffer.size(); ++Pos) {
        if (MatchesAt(Buffer, Pos, Token)) {
            return static_cast<std::int64_t>(Pos);
        }
    }
    for (std::size_t Pos = Start; Pos < Buffer.size(); ++Pos) {
        if (Buffer.size() - Pos < Token.size() && MatchesAt(Buffer, Pos, Token)) {
            return static_cast<std::int64_t>(Pos);
        }
    }
    return -1;
}

void CheckGetDataHeader(std::span<const std::uint8_t> Buffer) {
    static const TProtocolParser Parser;
    std::uint8_t Untouched[DataHeaderLength];
    std::memset(Untouched, 0xA5, sizeof Untouched);
    TDataHeader Header = DataHeaderFromBytes(Untouched);
    const TParseResult Result = Parser.GetDataHeader(Buffer, Header);
    const std::int64_t Pos = FindToken(Buffer, Parser.FStartPacketBytes, 0);
    std::uint8_t Copied[DataHeaderLength];
    DataHeaderToBytes(Header, Copied);
    if (Pos < 0) {
        Check(Result.ResultType == tssNotFound && Result.NoOfMissingBytes == DataHeaderLength &&
                  Result.Position == 0,
              "no marker: not found, the whole header missing");
    } else if (Buffer.size() - static_cast<std::size_t>(Pos) < DataHeaderLength) {
        Check(Result.ResultType == tssFoundPossibleStart && Result.PossibleStartPos() == Pos &&
                  Result.NoOfMissingBytes ==
                      DataHeaderLength - (Buffer.size() - static_cast<std::size_t>(Pos)),
              "a marker too near the end: a possible start with the bytes it lacks");
    } else {
        Check(Result.ResultType == tssFound && Result.StartPos() == Pos &&
                  Result.NoOfMissingBytes == 0,
              "a whole header: found where the marker is");
        Check(std::memcmp(Copied, Buffer.data() + Pos, DataHeaderLength) == 0,
              "the header holds the 36 bytes from the marker on");
        return;
    }
    Check(std::memcmp(Copied, Untouched, DataHeaderLength) == 0,
          "the header stays untouched unless one was found");
}

} // namespace

// Byte 0 chooses the token: 0 (or too few bytes) the start marker, k the next k % 12 bytes.
// Byte 1 is the start index, -128 to 127. The rest is the buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2) {
        return 0;
    }
    static const TProtocolParser Parser;
    std::span<const std::uint8_t> Token = Parser.FStartPacketBytes;
    const std::size_t TokenSize = Data[0] % 12;
    std::span<const std::uint8_t> Rest(Data + 2, Size - 2);
    if (TokenSize > 0 && Rest.size() >= TokenSize) {
        Token = Rest.first(TokenSize);
        Rest = Rest.subspan(TokenSize);
    }
    const std::int64_t StartIndex = static_cast<std::int8_t>(Data[1]);
    Check(FindToken(Rest, Token, StartIndex) == PlainSearch(Rest, Token, StartIndex),
          "FindToken finds what a plain search finds");
    CheckGetDataHeader(Rest);
    return 0;
}
