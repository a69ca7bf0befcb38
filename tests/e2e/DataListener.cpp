/*
 * Accepts one data connection at a time and feeds its bytes to a TPacketReader. TakeItem copies
 * whole items out of the reader, and Receive waits a bounded time for more bytes. NextItem,
 * NextPacket and ItemsUntilQuiet alternate between the two under one deadline. Accept must come
 * first; until it does, the other methods throw logic_error. TDataItem owns its blocks, and View
 * rebuilds a reader item over them when samples are decoded.
 */
#include "DataListener.h"

#include <stdexcept>

TReadItem TDataItem::View() const {
    TReadItem Item;
    Item.Kind = Kind;
    Item.ByteCount = ByteCount;
    Item.Header = Header;
    Item.Channels = Channels;
    Item.Blocks = Blocks;
    Item.Problem = Problem;
    return Item;
}

// Each call builds a fresh view; decoding of the sample is left to the reader's item.
float TDataItem::Float(std::uint32_t Channel, std::uint32_t Index) const {
    return View().SampleAsFloat(Channel, Index);
}

std::int32_t TDataItem::Int32(std::uint32_t Channel, std::uint32_t Index) const {
    return View().SampleAsInt32(Channel, Index);
}

void TDataListener::Accept(std::chrono::milliseconds Timeout) {
    // The old stream is dropped before the wait, and a fresh reader is made afterwards, so no
    // bytes of an earlier connection mix into the new one.
    FStream.reset();
    FStream.emplace(FListener.Accept(Timeout));
    FReader.emplace();
}

TTcpStream& TDataListener::Stream() {
    if (!FStream) {
        throw std::logic_error("no data connection was accepted");
    }
    return *FStream;
}

void TDataListener::Close() {
    Stream().Close();
    FStream.reset();
    FReader.reset();
}

std::optional<TDataItem> TDataListener::TakeItem() {
    if (!FReader) {
        throw std::logic_error("no data connection was accepted");
    }
    const TReadItem Item = FReader->Next();
    if (Item.Kind == rikNeedMore) {
        return std::nullopt;
    }
    // Blocks are copied into an owned vector so the item stays usable after the reader is called
    // again.
    return TDataItem{Item.Kind,     Item.ByteCount, Item.Header,
                     Item.Channels, Item.Problem,   {Item.Blocks.begin(), Item.Blocks.end()}};
}

void TDataListener::Receive(std::chrono::milliseconds Timeout) {
    const std::string Bytes = Stream().ReadSome(Timeout);
    // An empty read means the peer closed the connection; a timeout is left to ReadSome's own
    // EWaitExpired, which QuietFor relies on.
    if (Bytes.empty()) {
        throw std::runtime_error("the emulator closed the data connection; " +
                                 std::to_string(FReader->PendingBytes()) +
                                 " bytes were left without a whole item");
    }
    FReader->Append({reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()});
}

TDataItem TDataListener::NextItem(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    // Each Receive gets only what remains of the one deadline, so the whole loop stays within
    // Timeout however many reads it takes.
    for (;;) {
        if (std::optional<TDataItem> Item = TakeItem()) {
            return std::move(*Item);
        }
        Receive(std::chrono::milliseconds(Deadline.RemainingMs()));
    }
}

TDataItem TDataListener::NextPacket(std::chrono::milliseconds Timeout) {
    TDataItem Item = NextItem(Timeout);
    if (Item.Kind != rikPacket) {
        throw std::runtime_error("a whole packet was expected, not an item of kind " +
                                 std::to_string(Item.Kind) + " over " +
                                 std::to_string(Item.ByteCount) + " bytes " + Item.Problem);
    }
    return Item;
}

bool TDataListener::QuietFor(std::chrono::milliseconds Quiet) {
    try {
        Receive(Quiet);
        return false;
    } catch (const EWaitExpired&) {
        return true;
    }
}

std::vector<TDataItem> TDataListener::ItemsUntilQuiet(std::chrono::milliseconds Quiet,
                                                      std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    std::vector<TDataItem> Items;
    for (;;) {
        // Whole items are taken first, and only then does the loop wait for Quiet. The deadline is
        // checked only after bytes arrive, so the total can overrun Timeout by up to one Quiet.
        // For example, with Quiet 200 and Timeout 1000 and bytes every 100 ms, the loop ends at
        // the first check after 1000 ms.
        if (std::optional<TDataItem> Item = TakeItem()) {
            Items.push_back(std::move(*Item));
        } else if (QuietFor(Quiet)) {
            return Items;
        } else if (Deadline.Expired()) {
            throw EWaitExpired("the data stream did not fall quiet for " +
                               std::to_string(Quiet.count()) + " ms within " +
                               std::to_string(Timeout.count()) + " ms");
        }
    }
}
