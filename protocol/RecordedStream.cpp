#include "protocol/RecordedStream.h"

#include "protocol/PacketReader.h"

#include <algorithm>
#include <utility>

namespace {

// Where each data record's bytes end in the stream, and when they arrived.
struct TArrival {
    std::size_t End = 0;
    std::uint64_t Nanoseconds = 0;
};

class TUnitCutter {
public:
    explicit TUnitCutter(TRecordedStream& Stream) : FStream(Stream) {}

    void Arrived(std::span<const std::uint8_t> Bytes, std::uint64_t Nanoseconds) {
        FArrivals.push_back({FStream.Bytes.size() + Bytes.size(), Nanoseconds});
        FStream.Bytes.insert(FStream.Bytes.end(), Bytes.begin(), Bytes.end());
        FReader.Append(Bytes);
        for (TReadItem Item = FReader.Next(); Item.Kind != rikNeedMore; Item = FReader.Next()) {
            if (Item.Kind == rikPacket) {
                EndRun();
                TStreamUnit Unit = Cut(Item.ByteCount);
                Unit.Packet = true;
                Unit.Header = Item.Header;
                Unit.Channels = Item.Channels;
                FStream.Units.push_back(Unit);
                ++FStream.Packets;
            } else {
                FRun += Item.ByteCount;
            }
        }
    }

    // The bytes that no packet took, however the stream ended.
    void Finish() {
        FRun += FReader.PendingBytes();
        EndRun();
    }

private:
    // The unit of the next Length bytes, stamped with the arrival of its last byte.
    TStreamUnit Cut(std::size_t Length) {
        TStreamUnit Unit;
        Unit.Offset = FCut;
        Unit.Length = Length;
        FCut += Length;
        const auto Last = std::upper_bound(
            FArrivals.begin(), FArrivals.end(), FCut - 1,
            [](std::size_t At, const TArrival& Arrival) { return At < Arrival.End; });
        Unit.Nanoseconds = Last->Nanoseconds;
        return Unit;
    }

    void EndRun() {
        if (FRun == 0)
            return;
        FStream.Units.push_back(Cut(std::exchange(FRun, 0)));
    }

    TRecordedStream& FStream;
    TPacketReader FReader;
    std::vector<TArrival> FArrivals;
    std::size_t FCut = 0; // the bytes cut into units so far
    std::size_t FRun = 0; // the bytes of the run of non-packet items after them
};

} // namespace

TRecordedStream FirstDataStream(const std::vector<TRecord>& Records) {
    const auto Open = std::find_if(Records.begin(), Records.end(),
                                   [](const TRecord& R) { return R.Kind == rkDataOpened; });
    if (Open == Records.end())
        throw ERecordingError("the recording holds no data connection");
    TRecordedStream Stream;
    TUnitCutter Cutter(Stream);
    for (auto It = std::next(Open); It != Records.end() && It->Kind != rkDataClosed; ++It)
        if (It->Kind == rkData && !It->Bytes.empty())
            Cutter.Arrived(It->Bytes, It->Nanoseconds - Open->Nanoseconds);
    Cutter.Finish();
    if (Stream.Bytes.empty())
        throw ERecordingError("no byte arrived on the recording's first data connection");
    return Stream;
}
