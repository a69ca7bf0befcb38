#pragma once

#include "Deadline.h"
#include "Sockets.h"
#include "protocol/PacketReader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One item of the data stream, kept after the reader has moved on.
struct TDataItem {
    TReadItemKind Kind = rikNeedMore;
    std::size_t ByteCount = 0;
    TDataHeader Header;
    std::uint32_t Channels = 0;
    std::string Problem;
    std::vector<std::uint8_t> Blocks;

    // The item as the reader gives it, its blocks viewed in Blocks: valid while this lives.
    TReadItem View() const;
    // Sample Index of Channel, the channel being "32fs" or "32is".
    float Float(std::uint32_t Channel, std::uint32_t Index) const;
    std::int32_t Int32(std::uint32_t Channel, std::uint32_t Index) const;
};

// The client's end of the data connection, for tests that check the stream byte for byte or item
// by item: a port to hand to startTransfer, and the connection the emulator opens to it. Every
// wait is bounded and throws EWaitExpired when the bound expires.
class TDataListener {
public:
    std::uint16_t Port() const { return FListener.Port(); }

    // Takes the next connection the emulator opens; one still held is closed first.
    void Accept(std::chrono::milliseconds Timeout = DefaultWait);
    // The connection as bytes, for exact comparisons. Do not mix with NextItem on one connection.
    TTcpStream& Stream();
    void Close();

    // The next packet, stray bytes or malformed packet, as the protocol's reader splits the stream.
    TDataItem NextItem(std::chrono::milliseconds Timeout = DefaultWait);
    // The next item, which must be a whole packet (anything else throws).
    TDataItem NextPacket(std::chrono::milliseconds Timeout = DefaultWait);
    // True when no byte arrives within Quiet; bytes that do arrive are kept for NextItem. A close
    // throws: silence means a connection that stays open and carries nothing.
    bool QuietFor(std::chrono::milliseconds Quiet);
    // The items that arrive until the stream has been quiet for Quiet, the whole within Timeout.
    std::vector<TDataItem> ItemsUntilQuiet(std::chrono::milliseconds Quiet,
                                           std::chrono::milliseconds Timeout = DefaultWait);

private:
    // A whole item that the reader holds, or nothing when it needs more bytes.
    std::optional<TDataItem> TakeItem();
    // Hands the next bytes that arrive to the reader.
    void Receive(std::chrono::milliseconds Timeout);

    TTcpListener FListener;
    std::optional<TTcpStream> FStream;
    std::optional<TPacketReader> FReader;
};
