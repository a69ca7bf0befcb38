// The reader of recordings, which replay and tools take from files of unknown origin: on any
// bytes it either refuses them with its error or reads records that, written again, give the
// same bytes. The units that replay cuts from them cover the first data connection's bytes in
// order, without gaps, at times that never go back.

#include "FuzzSupport.h"
#include "protocol/RecordedStream.h"
#include "protocol/Recording.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::span<const std::uint8_t> File(Data, Size);
    std::vector<TRecord> Records;
    try {
        Records = ReadRecording(File);
    } catch (const ERecordingError&) {
        return 0;
    }
    std::vector<std::uint8_t> Again = RecordingHeader();
    for (const TRecord& Record : Records)
        AppendRecord(Again, Record.Kind, Record.Nanoseconds, Record.Bytes);
    // The header's reserved bytes are not kept; everything after them is.
    Check(Again.size() == Size && std::equal(Again.begin() + 12, Again.end(), File.begin() + 12),
          "the records, written again, give the same bytes");
    TRecordedStream Stream;
    try {
        Stream = FirstDataStream(Records);
    } catch (const ERecordingError&) {
        return 0;
    }
    std::size_t Covered = 0;
    std::uint64_t Last = 0;
    for (const TStreamUnit& Unit : Stream.Units) {
        Check(Unit.Offset == Covered && Unit.Length > 0 && Unit.Nanoseconds >= Last,
              "the units follow each other without gaps, in time");
        Covered += Unit.Length;
        Last = Unit.Nanoseconds;
    }
    Check(Covered == Stream.Bytes.size(), "the units cover the stream");
    return 0;
}
