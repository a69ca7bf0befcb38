// The command-line tokenizer: on a text of its own (any UTF-16 code units), and on the process
// command line that a Linux argument vector is joined into, which must read back unchanged.

#include "FuzzSupport.h"
#include "common/CmdLineHelper.h"
#include "common/StringUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Every argument of Text, the program name first. Each is measured, then copied into a buffer of
// exactly the measured size, so that ASan stops a copy that writes more than the measure said.
std::vector<std::u16string> ReadArguments(const std::u16string& Text) {
    std::vector<std::u16string> Arguments;
    const char16_t* Cursor = Text.c_str();
    for (;;) {
        const char16_t* Measure = Cursor;
        std::int32_t Length = -1;
        if (!NextCmdLineParam(Measure, nullptr, &Length)) {
            Check(Length == 0, "a failed read reports the length 0");
            return Arguments;
        }
        Check(Length >= 0, "an argument's length is not negative");
        std::vector<char16_t> Buffer(static_cast<std::size_t>(Length));
        std::int32_t Copied = -1;
        Check(NextCmdLineParam(Cursor, Buffer.data(), &Copied), "a measured argument is copied");
        Check(Copied == Length && Cursor == Measure, "copying reads what measuring read");
        Arguments.emplace_back(Buffer.begin(), Buffer.end());
    }
}

void TokenizeText(std::span<const std::uint8_t> Bytes) {
    std::u16string Text;
    for (std::size_t I = 0; I + 1 < Bytes.size(); I += 2) {
        Text += static_cast<char16_t>(Bytes[I] | (Bytes[I + 1] << 8));
    }
    // The text ends at its first NUL, as the tokenizer sees it.
    Text.resize(std::u16string_view(Text.c_str()).size());
    const std::vector<std::u16string> Arguments = ReadArguments(Text);
    const auto Count = static_cast<std::int32_t>(Arguments.empty() ? 0 : Arguments.size() - 1);
    Check(CmdLineParamCount(Text) == Count, "the count is the number of arguments after the first");
    for (std::int32_t Index = 1; Index <= Count; ++Index) {
        Check(CmdLineParamStr(Text, Index) == Arguments[static_cast<std::size_t>(Index)],
              "an argument by index is the argument read in turn");
    }
    Check(CmdLineParamStr(Text, Count + 1).empty(), "an index past the last gives nothing");
}

// Arguments as Linux hands them over: NUL-terminated UTF-8 texts, here split at the NULs.
void RoundTripArgv(std::span<const std::uint8_t> Bytes) {
    std::vector<std::string> Texts{"daqemu"};
    std::string Current;
    for (const std::uint8_t Byte : Bytes) {
        if (Byte == 0) {
            Texts.push_back(std::exchange(Current, {}));
        } else {
            Current += static_cast<char>(Byte);
        }
    }
    Texts.push_back(Current);
    std::vector<const char*> Argv;
    for (const std::string& Text : Texts) {
        Argv.push_back(Text.c_str());
    }
    SetCmdLineFromArgv(static_cast<int>(Argv.size()), Argv.data());
    Check(CmdLineParamCount() == static_cast<std::int32_t>(Texts.size() - 1),
          "every argument of the vector is one argument of the command line");
    for (std::size_t Index = 1; Index < Texts.size(); ++Index) {
        const std::u16string Expected = Utf8ToUtf16(Texts[Index]);
        Check(CmdLineParamStr(static_cast<std::int32_t>(Index)) == Expected,
              "an argument reads back as it was given");
        Check(Utf8ToUtf16(Utf16ToUtf8(Expected)) == Expected,
              "decoded UTF-8 encodes and decodes to itself");
    }
}

} // namespace

// The first byte chooses: even, the rest is a command line of UTF-16 code units (little-endian);
// odd, it is an argument vector.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> Rest(Data + 1, Size - 1);
    if (Data[0] % 2 == 0) {
        TokenizeText(Rest);
    } else {
        RoundTripArgv(Rest);
    }
    return 0;
}
