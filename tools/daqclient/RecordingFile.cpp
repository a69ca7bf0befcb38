/*
 * Writes a recording file: the constructor opens Path for binary writing and writes the recording
 * header at once, then each Record call appends a record header carrying the kind, the nanoseconds
 * since opening and the byte count, followed by the bytes themselves. Every failed write throws
 * std::runtime_error naming the file and the system's reason.
 */
#include "tools/daqclient/RecordingFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

TRecordingFile::TRecordingFile(const std::string& Path)
    : FPath(Path), FFile(std::fopen(Path.c_str(), "wb"), &std::fclose), FStart(TClock::now()) {
    if (!FFile)
        throw std::runtime_error("cannot write the recording " + Path + ": " +
                                 std::strerror(errno));
    Write(RecordingHeader());
}

void TRecordingFile::Record(TRecordKind Kind, std::span<const std::uint8_t> Bytes) {
    // Times come from the steady clock relative to FStart, so they never run backwards; a record
    // made 1.5 ms after opening carries 1500000.
    const auto Nanoseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now() - FStart).count());
    Write(RecordHeader(Kind, Nanoseconds, static_cast<std::uint32_t>(Bytes.size())));
    Write(Bytes);
}

void TRecordingFile::Write(std::span<const std::uint8_t> Bytes) {
    // An empty span skips fwrite, so a record without bytes writes only its header.
    if (!Bytes.empty() && std::fwrite(Bytes.data(), 1, Bytes.size(), FFile.get()) != Bytes.size())
        throw std::runtime_error("cannot write the recording " + FPath + ": " +
                                 std::strerror(errno));
}

void TRecordingFile::Close() {
    // fflush pushes stdio's buffer out to the file; the file itself is closed by the fclose
    // deleter when the object is destroyed.
    if (FFile && std::fflush(FFile.get()) != 0)
        throw std::runtime_error("cannot write the recording " + FPath + ": " +
                                 std::strerror(errno));
}
