#pragma once

#include "common/Socket.h"
#include "protocol/Recording.h"

#include <cstdio>
#include <memory>
#include <span>
#include <string>

// The file that --record writes as the session goes: the header at once, then each record the
// moment its bytes arrive or leave, timed from the file's opening.
class TRecordingFile {
public:
    // Creates or truncates Path; throws std::runtime_error naming the file when it cannot.
    explicit TRecordingFile(const std::string& Path);

    void Record(TRecordKind Kind, std::span<const std::uint8_t> Bytes = {});
    // Writes out what is buffered; a failed write throws, naming the file.
    void Close();

private:
    void Write(std::span<const std::uint8_t> Bytes);

    std::string FPath;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> FFile;
    TClock::time_point FStart;
};
