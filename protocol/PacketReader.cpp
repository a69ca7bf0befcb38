/*
 * TPacketReader keeps received bytes in one buffer whose pending part is [FReadPos, FEnd). Next
 * asks the parser for a start marker and header in that part. It hands out any bytes ahead of the
 * marker as a skipped item, then lets ReadPacket check the packet against its header. Each
 * finished item passes through Drop, which advances FReadPos by its ByteCount, while rikNeedMore
 * consumes nothing. Only Room compacts or grows the buffer, so the spans in items stay valid until
 * the next Room or Append. FMissing and FHeaderInHand are cleared on every Next and set again only
 * when more bytes are needed.
 */
#include "protocol/PacketReader.h"

#include "common/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace {

TReadItem Skipped(std::size_t Count) {
    TReadItem Item;
    Item.Kind = rikSkipped;
    Item.ByteCount = Count;
    return Item;
}

// Only the start marker is consumed, so the next Next searches for a marker inside the rejected
// packet's bytes instead of trusting its PacketSize.
TReadItem Malformed(const TDataHeader& Header, std::string Problem) {
    TReadItem Item;
    Item.Kind = rikMalformed;
    Item.ByteCount = MarkerLength;
    Item.Header = Header;
    Item.Problem = std::move(Problem);
    return Item;
}

} // namespace

std::span<const std::uint8_t> TReadItem::Samples(std::uint32_t Channel) const {
    // Each block is a 4-byte count followed by the samples. With 3 samples a block is 16 bytes, so
    // channel 2's samples begin at 2 * 16 + 4 = 36 within Blocks.
    const std::size_t SamplesLength = std::size_t{Header.SamplesInPacket} * SampleLength;
    return Blocks.subspan(Channel * (CountLength + SamplesLength) + CountLength, SamplesLength);
}

float TReadItem::SampleAsFloat(std::uint32_t Channel, std::uint32_t Index) const {
    return LoadLittleEndian<float>(Samples(Channel).data() + Index * SampleLength);
}

std::int32_t TReadItem::SampleAsInt32(std::uint32_t Channel, std::uint32_t Index) const {
    return LoadLittleEndian<std::int32_t>(Samples(Channel).data() + Index * SampleLength);
}

TPacketReader::TPacketReader(std::uint32_t MaxPacketSize) : FMaxPacketSize(MaxPacketSize) {}

void TPacketReader::Append(std::span<const std::uint8_t> Bytes) {
    // The copy goes into the span Room returns, because Room may move or resize the buffer.
    std::copy(Bytes.begin(), Bytes.end(), Room(Bytes.size()).begin());
    Commit(Bytes.size());
}

std::span<std::uint8_t> TPacketReader::Room(std::size_t MinBytes) {
    // Items handed out so far may point into the buffer until now; only here does it move.
    if (PendingBytes() == 0) {
        // Once everything has been consumed, writing restarts at the front, so no pending bytes
        // ever have to move.
        FReadPos = FEnd = 0;
    }
    if (FBuffer.size() - FEnd >= MinBytes) {
        return std::span(FBuffer).subspan(FEnd);
    }
    // The pending bytes move to the front only when that frees at least as much room as it
    // moves, and the buffer grows at least to twice its size: each byte is moved a bounded number
    // of times, however small the pieces.
    if (FReadPos >= PendingBytes()) {
        std::copy(FBuffer.begin() + static_cast<std::ptrdiff_t>(FReadPos),
                  FBuffer.begin() + static_cast<std::ptrdiff_t>(FEnd), FBuffer.begin());
        FEnd -= FReadPos;
        FReadPos = 0;
    }
    if (FBuffer.size() - FEnd < MinBytes) {
        // Room for several receives, so that an unfinished packet moves only once every few.
        FBuffer.resize(std::max(FEnd + 4 * MinBytes, 2 * FBuffer.size()));
    }
    return std::span(FBuffer).subspan(FEnd);
}

void TPacketReader::Commit(std::size_t Count) {
    Assert(Count <= FBuffer.size() - FEnd, "more bytes committed than there was room for");
    FEnd += Count;
}

TReadItem TPacketReader::Next() {
    FMissing = 0;
    FHeaderInHand.reset();
    const std::span<const std::uint8_t> Data(FBuffer.data() + FReadPos, PendingBytes());
    TDataHeader Header;
    const TParseResult Found = FParser.GetDataHeader(Data, Header);
    // A marker cut off at the end still counts once no more than PacketSizeOfHeader bytes are
    // missing, so its position is taken as the start.
    const bool WholeMarker =
        Found.ResultType == tssFound ||
        (Found.ResultType == tssFoundPossibleStart && Found.NoOfMissingBytes <= PacketSizeOfHeader);
    if (!WholeMarker) {
        // Where the stray bytes end is not known yet: at most at a marker cut off by the end.
        const auto Stray = Found.ResultType == tssNotFound
                               ? Data.size()
                               : static_cast<std::size_t>(Found.PossibleStartPos());
        // The Stray > 0 check keeps an empty skipped item from being returned when a possible
        // marker starts the data.
        if (Data.size() > MaxStrayBytes && Stray > 0) {
            return Drop(Skipped(Stray));
        }
        return {};
    }
    // Bytes before the marker go out first, so that the following call finds the marker at
    // position 0.
    if (Found.Position > 0) {
        return Drop(Skipped(static_cast<std::size_t>(Found.Position)));
    }
    if (Found.ResultType != tssFound) {
        FMissing = static_cast<std::size_t>(Found.NoOfMissingBytes);
        return {};
    }
    TReadItem Item = ReadPacket(Data, Header);
    if (Item.Kind == rikNeedMore) {
        // This is set only once the whole header has been parsed, never for a partial one.
        FHeaderInHand = Header;
    }
    return Item;
}

TReadItem TPacketReader::ReadPacket(std::span<const std::uint8_t> Data, const TDataHeader& Header) {
    const std::uint32_t PacketSize = Header.PacketSize;
    const std::uint32_t SamplesInPacket = Header.SamplesInPacket;
    if (PacketSize > FMaxPacketSize) {
        return Drop(Malformed(Header, "PacketSize " + std::to_string(PacketSize) +
                                          " exceeds the limit of " +
                                          std::to_string(FMaxPacketSize) + " bytes"));
    }
    // The product is widened to 64 bits so that a large SamplesInPacket cannot wrap. With 2
    // samples a block is 12 bytes, and a PacketSize of 64 gives (64 - 28) / 12 = 3 channels.
    const std::uint64_t BlockLength = CountLength + std::uint64_t{SamplesInPacket} * SampleLength;
    if (PacketSize < PacketSizeOfHeader || (PacketSize - PacketSizeOfHeader) % BlockLength != 0) {
        return Drop(Malformed(Header, "PacketSize " + std::to_string(PacketSize) +
                                          " does not fit blocks of " +
                                          std::to_string(SamplesInPacket) + " samples"));
    }
    const auto Channels =
        static_cast<std::uint32_t>((PacketSize - PacketSizeOfHeader) / BlockLength);
    // PacketSize covers everything between the two markers, so with 8-byte markers a PacketSize of
    // 64 puts the stop marker at 72 and the end at 80.
    const std::size_t StopPos = MarkerLength + PacketSize;
    const std::size_t PacketEnd = StopPos + MarkerLength;
    // Each count is checked as soon as it has arrived, so that a lone header is found out early.
    for (std::uint32_t Channel = 0; Channel < Channels; ++Channel) {
        const std::size_t CountPos = DataHeaderLength + Channel * BlockLength;
        if (Data.size() < CountPos + CountLength) {
            // The missing count runs to the end of the packet, not just to this count, so a
            // receiver can read the rest in one go.
            FMissing = PacketEnd - Data.size();
            return {};
        }
        const auto Count = LoadLittleEndian<std::uint32_t>(Data.data() + CountPos);
        if (Count != SamplesInPacket) {
            return Drop(Malformed(Header, "block " + std::to_string(Channel + 1) + " holds " +
                                              std::to_string(static_cast<std::int32_t>(Count)) +
                                              " samples, the header says " +
                                              std::to_string(SamplesInPacket)));
        }
    }
    if (Data.size() < PacketEnd) {
        FMissing = PacketEnd - Data.size();
        return {};
    }
    // The stop marker is compared byte for byte at the position derived from PacketSize.
    if (!std::equal(FParser.FStopPacketBytes.begin(), FParser.FStopPacketBytes.end(),
                    Data.begin() + static_cast<std::ptrdiff_t>(StopPos))) {
        return Drop(Malformed(Header, "no stop marker after the " + std::to_string(Channels) +
                                          " blocks announced"));
    }
    TReadItem Item;
    Item.Kind = rikPacket;
    Item.ByteCount = PacketEnd;
    Item.Header = Header;
    Item.Channels = Channels;
    Item.Blocks = Data.subspan(DataHeaderLength, PacketSize - PacketSizeOfHeader);
    return Drop(std::move(Item));
}

TReadItem TPacketReader::Drop(TReadItem Item) {
    // Only returned items advance the read position, and the rikNeedMore paths never call Drop.
    FReadPos += Item.ByteCount;
    return Item;
}
