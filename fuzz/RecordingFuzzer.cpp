// The reader of recordings, which replay and tools take from files of unknown origin: on any
// bytes it either refuses them with its error or reads records that, written again, give the
// same bytes.

#include "FuzzSupport.h"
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
    return 0;
}
