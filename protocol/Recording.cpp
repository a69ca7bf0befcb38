/*
 * Writes and reads the recording file: a 12-byte file header (magic, then the version at byte 8),
 * and records that each have a 13-byte header (kind at 0, nanoseconds at 1, length at 9) followed
 * by their bytes. ReadRecording walks the records in order, checking every header against the
 * bytes left in the file and the state of the data connection, and throws on the first fault with
 * its byte offset.
 */
#include "protocol/Recording.h"

#include "common/ConvertUtilsBasic.h"

#include <algorithm>

namespace {

[[noreturn]] void Refuse(std::size_t At, const std::string& Why) {
    throw ERecordingError("not a valid recording at byte " + std::to_string(At) + ": " + Why);
}

} // namespace

std::vector<std::uint8_t> RecordingHeader() {
    // Zero-filled, so bytes 10 and 11 of the file header stay 0.
    std::vector<std::uint8_t> Header(RecordingHeaderLength, 0);
    std::copy(RecordingMagic.begin(), RecordingMagic.end(), Header.begin());
    StoreLittleEndian(Header.data() + 8, RecordingVersion);
    return Header;
}

std::array<std::uint8_t, RecordHeaderLength>
RecordHeader(TRecordKind Kind, std::uint64_t Nanoseconds, std::uint32_t Length) {
    std::array<std::uint8_t, RecordHeaderLength> Header{};
    Header[0] = Kind;
    StoreLittleEndian(Header.data() + 1, Nanoseconds);
    StoreLittleEndian(Header.data() + 9, Length);
    return Header;
}

void AppendRecord(std::vector<std::uint8_t>& Out, TRecordKind Kind, std::uint64_t Nanoseconds,
                  std::span<const std::uint8_t> Bytes) {
    const auto Header = RecordHeader(Kind, Nanoseconds, static_cast<std::uint32_t>(Bytes.size()));
    Out.insert(Out.end(), Header.begin(), Header.end());
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
}

std::vector<TRecord> ReadRecording(std::span<const std::uint8_t> File) {
    // The size is tested first, so the magic is never compared past the end of a short file.
    if (File.size() < RecordingHeaderLength ||
        !std::equal(RecordingMagic.begin(), RecordingMagic.end(), File.begin()))
        Refuse(0, "it does not begin with " + std::string(RecordingMagic));
    if (const auto Version = LoadLittleEndian<std::uint16_t>(File.data() + 8);
        Version != RecordingVersion)
        Refuse(8, "version " + std::to_string(Version) + " is not the " +
                      std::to_string(RecordingVersion) + " this program reads");
    std::vector<TRecord> Records;
    bool DataOpen = false;
    std::uint64_t Last = 0;
    for (std::size_t At = RecordingHeaderLength; At < File.size();) {
        // At is below File.size() here, so the subtraction cannot wrap.
        if (File.size() - At < RecordHeaderLength)
            Refuse(At, "the file ends inside a record's header");
        TRecord Record;
        const std::uint8_t Kind = File[At];
        if (Kind < rkCommandSent || Kind > rkDataClosed)
            Refuse(At, "unknown record kind " + std::to_string(Kind));
        Record.Kind = static_cast<TRecordKind>(Kind);
        Record.Nanoseconds = LoadLittleEndian<std::uint64_t>(File.data() + At + 1);
        const auto Length = LoadLittleEndian<std::uint32_t>(File.data() + At + 9);
        // Last starts at 0 and follows each record, so equal times pass and only a step back is
        // refused.
        if (Record.Nanoseconds < Last)
            Refuse(At, "its time is earlier than the record's before it");
        // The length is compared with what remains rather than added to At, so a huge Length
        // cannot overflow: at 12 in a 30-byte file, 5 bytes remain after the header, and a Length
        // of 6 is refused.
        if (File.size() - At - RecordHeaderLength < Length)
            Refuse(At, "the file ends inside a record of " + std::to_string(Length) + " bytes");
        if ((Kind == rkDataOpened || Kind == rkDataClosed) && Length != 0)
            Refuse(At, "an open or close record carries no bytes");
        // DataOpen tracks whether a connection is open. Data or a close needs one open, and an
        // open needs none. A file may end with a connection still open.
        if ((Kind == rkData || Kind == rkDataClosed) && !DataOpen)
            Refuse(At, "data outside a data connection");
        if (Kind == rkDataOpened && DataOpen)
            Refuse(At, "a data connection opened while one was open");
        if (Kind == rkDataOpened || Kind == rkDataClosed)
            DataOpen = Kind == rkDataOpened;
        const auto Bytes = File.subspan(At + RecordHeaderLength, Length);
        // Each record gets its own copy of its bytes, so the records stay valid after File is
        // gone.
        Record.Bytes.assign(Bytes.begin(), Bytes.end());
        Last = Record.Nanoseconds;
        At += RecordHeaderLength + Length;
        Records.push_back(std::move(Record));
    }
    return Records;
}
