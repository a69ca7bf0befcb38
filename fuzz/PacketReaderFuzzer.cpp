// The incremental reader of the data stream: on any bytes, each item it gives must be what the
// bytes hold, and the items must be the same whether the bytes arrive at once or in pieces.

#include "FuzzSupport.h"
#include "protocol/PacketReader.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

// An item, kept after the reader has moved on.
struct TItem {
    TReadItemKind Kind;
    std::size_t ByteCount;
    std::vector<std::uint8_t> Header;
    std::uint32_t Channels;
    std::vector<std::uint8_t> Blocks;
    std::string Problem;

    bool operator==(const TItem&) const = default;
};

struct TRun {
    std::vector<TItem> Items;
    std::size_t Pending = 0;
};

TItem Keep(const TReadItem& Item) {
    std::vector<std::uint8_t> Header(DataHeaderLength);
    DataHeaderToBytes(Item.Header, Header.data());
    return {Item.Kind,
            Item.ByteCount,
            std::move(Header),
            Item.Channels,
            {Item.Blocks.begin(), Item.Blocks.end()},
            Item.Problem};
}

// What the bytes at Offset of the stream must be for the item found there.
void CheckItem(const TReadItem& Item, std::span<const std::uint8_t> Stream, std::size_t Offset,
               std::uint32_t MaxPacketSize) {
    static const TProtocolParser Markers;
    const std::span<const std::uint8_t> At = Stream.subspan(Offset);
    Check(Item.ByteCount > 0 && Item.ByteCount <= At.size(), "an item covers bytes of the stream");
    const auto StartsWith = [&](std::span<const std::uint8_t> Bytes, std::size_t Pos) {
        return std::memcmp(At.data() + Pos, Bytes.data(), Bytes.size()) == 0;
    };
    switch (Item.Kind) {
    case rikPacket: {
        const std::uint32_t N = Item.Header.SamplesInPacket;
        Check(Item.Header.PacketSize <= MaxPacketSize, "a packet keeps to the size limit");
        Check(Item.ByteCount == std::size_t{Item.Header.PacketSize} + 2 * MarkerLength &&
                  Item.Blocks.size() == Item.Header.PacketSize - PacketSizeOfHeader &&
                  Item.Blocks.size() == Item.Channels * (4 + 4 * std::size_t{N}),
              "a packet's size, blocks and channels agree");
        Check(StartsWith(Markers.FStartPacketBytes, 0) &&
                  StartsWith(Markers.FStopPacketBytes, Item.ByteCount - MarkerLength),
              "a packet lies between a start and a stop marker");
        Check(std::memcmp(At.data() + DataHeaderLength, Item.Blocks.data(), Item.Blocks.size()) ==
                  0,
              "a packet's blocks are the bytes after its header");
        for (std::uint32_t Channel = 0; Channel < Item.Channels; ++Channel) {
            const std::span<const std::uint8_t> Samples = Item.Samples(Channel);
            Check(LoadLittleEndian<std::uint32_t>(Samples.data() - 4) == N,
                  "every block's count is SamplesInPacket");
            if (N > 0) {
                static_cast<void>(Item.SampleAsFloat(Channel, N - 1));
                static_cast<void>(Item.SampleAsInt32(Channel, N - 1));
            }
        }
        break;
    }
    case rikMalformed:
        Check(Item.ByteCount == MarkerLength && StartsWith(Markers.FStartPacketBytes, 0) &&
                  !Item.Problem.empty(),
              "a malformed packet gives up its start marker, and says why");
        break;
    case rikSkipped: {
        // No start marker begins among skipped bytes.
        const std::size_t Span = std::min(At.size(), Item.ByteCount + MarkerLength - 1);
        const void* Marker =
            memmem(At.data(), Span, Markers.FStartPacketBytes.data(), MarkerLength);
        Check(Marker == nullptr || static_cast<const std::uint8_t*>(Marker) - At.data() >=
                                       static_cast<std::ptrdiff_t>(Item.ByteCount),
              "skipped bytes hold no start marker");
        break;
    }
    case rikNeedMore:
        Check(false, "Next gives no empty item besides rikNeedMore");
    }
}

TRun Read(std::span<const std::uint8_t> Stream, std::uint8_t Seed, std::uint32_t MaxPacketSize) {
    TPacketReader Reader(MaxPacketSize);
    TRun Run;
    std::size_t Offset = 0;
    TPieces Pieces(Stream, Seed, 256);
    while (!Pieces.Done()) {
        Reader.Append(Pieces.Next());
        for (TReadItem Item = Reader.Next(); Item.Kind != rikNeedMore; Item = Reader.Next()) {
            CheckItem(Item, Stream, Offset, MaxPacketSize);
            Offset += Item.ByteCount;
            Run.Items.push_back(Keep(Item));
        }
    }
    Run.Pending = Reader.PendingBytes();
    Check(Offset + Run.Pending == Stream.size(), "every byte is in an item or still pending");
    return Run;
}

} // namespace

// Byte 0 sets the reader's packet size limit (0: the default, else 16 times its value), byte 1 how
// the stream is cut into pieces. The rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2) {
        return 0;
    }
    const std::uint32_t MaxPacketSize =
        Data[0] == 0 ? TPacketReader::DefaultMaxPacketSize : 16u * Data[0];
    const std::span<const std::uint8_t> Stream(Data + 2, Size - 2);
    const TRun Whole = Read(Stream, 0, MaxPacketSize);
    const TRun Cut = Read(Stream, Data[1], MaxPacketSize);
    // Stray bytes beyond MaxStrayBytes go out as soon as they pile up, so only shorter streams
    // give the same items however they are cut.
    if (Stream.size() <= TPacketReader::MaxStrayBytes) {
        Check(Whole.Items == Cut.Items && Whole.Pending == Cut.Pending,
              "the items do not depend on how the stream arrives");
    }
    return 0;
}
