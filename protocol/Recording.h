#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A recording of a session as a client saw it: the bytes of the command channel both ways, and
// every byte the data connections delivered (packets and whatever lay between them), each with
// the time it arrived. The layout, all numbers little-endian:
//
//   offset  size  field
//   0       8     magic "DAQEMREC"
//   8       2     version (1)
//   10      2     0
//   12            records, each:
//                   1  kind (TRecordKind)
//                   8  nanoseconds since the recording began (u64)
//                   4  length of the bytes (u32)
//                   L  the bytes (none for the open and the close of a data connection)
//
// Records are in the order of their times. A data connection's bytes lie between its open and
// its close record; the file ends after a whole record.

inline constexpr std::string_view RecordingMagic = "DAQEMREC";
inline constexpr std::uint16_t RecordingVersion = 1;
inline constexpr std::size_t RecordingHeaderLength = 12;
inline constexpr std::size_t RecordHeaderLength = 13;

enum TRecordKind : std::uint8_t {
    rkCommandSent = 1,     // bytes the client wrote on the command connection
    rkCommandReceived = 2, // bytes the server wrote on it, as they arrived
    rkDataOpened = 3,      // a data connection was accepted
    rkData = 4,            // bytes that arrived on the data connection
    rkDataClosed = 5,      // the data connection ended
};

struct TRecord {
    TRecordKind Kind = rkData;
    std::uint64_t Nanoseconds = 0;
    std::vector<std::uint8_t> Bytes;
};

// A file that is no recording, or is cut short: the message says where and why, in one line.
class ERecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the file's header.
std::vector<std::uint8_t> RecordingHeader();
// The header of a record of Length bytes.
std::array<std::uint8_t, RecordHeaderLength>
RecordHeader(TRecordKind Kind, std::uint64_t Nanoseconds, std::uint32_t Length);
// Appends one record to Out.
void AppendRecord(std::vector<std::uint8_t>& Out, TRecordKind Kind, std::uint64_t Nanoseconds,
                  std::span<const std::uint8_t> Bytes);
// Every record of a whole file. Throws ERecordingError on a wrong magic or version, an unknown
// kind, times that go back, bytes on an open or close record, data outside a data connection, or
// a file that ends inside a record.
std::vector<TRecord> ReadRecording(std::span<const std::uint8_t> File);
