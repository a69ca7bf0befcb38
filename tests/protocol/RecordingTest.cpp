/*
 * Writes a session with RecordingHeader and AppendRecord and reads it back with ReadRecording. It
 * also checks that broken files are refused with the byte offset and reason in the message. The
 * sizes show a 12-byte file header and a 13-byte header before each record's payload.
 */
#include "protocol/Recording.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Bytes(const std::string& Text) {
    return {Text.begin(), Text.end()};
}

TBytes Session() {
    TBytes File = RecordingHeader();
    AppendRecord(File, rkCommandReceived, 5, Bytes("+CONNECTED\r\n"));
    AppendRecord(File, rkCommandSent, 7, Bytes("startTransfer 5000\n"));
    AppendRecord(File, rkDataOpened, 9, {});
    AppendRecord(File, rkData, 9, Bytes("packet bytes"));
    AppendRecord(File, rkDataClosed, 12, {});
    return File;
}

TEST(Recording, ReadsBackWhatWasWritten) {
    const TBytes File = Session();
    // 12 for the file header, 13 per record header, then payloads of 12, 19 and 12 bytes: 120 in
    // all.
    ASSERT_EQ(File.size(), 12u + 5 * 13 + 12 + 19 + 12);
    const std::vector<TRecord> Records = ReadRecording(File);
    ASSERT_EQ(Records.size(), 5u);
    EXPECT_EQ(Records[1].Kind, rkCommandSent);
    EXPECT_EQ(Records[1].Nanoseconds, 7u);
    EXPECT_EQ(Records[1].Bytes, Bytes("startTransfer 5000\n"));
    EXPECT_EQ(Records[3].Bytes, Bytes("packet bytes"));
    // A file header with no records reads as an empty list.
    EXPECT_TRUE(ReadRecording(RecordingHeader()).empty());
}

// Each broken file is refused with a message that says where and why.
TEST(Recording, RefusesWhatIsNoRecordingAndSaysWhere) {
    const TBytes Good = Session();
    const auto Changed = [&Good](std::size_t At, std::uint8_t Value) {
        TBytes File = Good;
        File[At] = Value;
        return File;
    };
    const auto Cut = [&Good](std::size_t Length) {
        return TBytes(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Length));
    };
    // 37 = the file header's 12 + the first record header's 13 + its 12-byte payload.
    const std::size_t Second = 12 + 13 + 12; // the second record
    // Cutting at size - 14 drops the closing record and the last byte of the 12-byte data payload.
    // Rewriting the second record's kind as rkData puts data before any rkDataOpened.
    const std::vector<std::pair<TBytes, std::string>> Cases{
        {Bytes("DAQEMRE"), "at byte 0: it does not begin with DAQEMREC"},
        {Changed(0, 'X'), "at byte 0: it does not begin with DAQEMREC"},
        {Changed(8, 2), "at byte 8: version 2 is not the 1 this program reads"},
        {Cut(Second + 5), "at byte 37: the file ends inside a record's header"},
        {Cut(Good.size() - 14), "the file ends inside a record of 12 bytes"},
        {Changed(Second, 9), "at byte 37: unknown record kind 9"},
        {Changed(Second + 1, 4), "at byte 37: its time is earlier than the record's before it"},
        {Changed(Second, rkData), "at byte 37: data outside a data connection"},
    };
    for (const auto& [File, Message] : Cases) {
        SCOPED_TRACE(Message);
        try {
            ReadRecording(File);
            ADD_FAILURE() << "accepted";
        } catch (const ERecordingError& E) {
            EXPECT_NE(std::string(E.what()).find(Message), std::string::npos) << E.what();
        }
    }
}

} // namespace
