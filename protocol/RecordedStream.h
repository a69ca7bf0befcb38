#pragma once

#include "protocol/Protocol.h"
#include "protocol/Recording.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

// A piece of a recorded data stream as replay sends it: one complete packet, or one run of bytes
// that is no complete packet (stray bytes, the start of a cut packet).
struct TStreamUnit {
    std::size_t Offset = 0; // in TRecordedStream::Bytes
    std::size_t Length = 0;
    // When the unit's last byte arrived, in nanoseconds after the data connection opened.
    std::uint64_t Nanoseconds = 0;
    bool Packet = false;
    // Packets only: the header as recorded and the number of channels that PacketSize gives.
    TDataHeader Header{};
    std::uint32_t Channels = 0;
};

// The bytes of the first data connection of a recording, cut into units in their order.
struct TRecordedStream {
    std::vector<std::uint8_t> Bytes;
    std::vector<TStreamUnit> Units;
    std::size_t Packets = 0;

    std::span<const std::uint8_t> UnitBytes(const TStreamUnit& Unit) const {
        return std::span<const std::uint8_t>(Bytes).subspan(Unit.Offset, Unit.Length);
    }
};

// The first data connection of Records (as ReadRecording gives them), cut into units by the packet
// reader: what follows its last complete packet is a run of its own. Throws ERecordingError when
// the recording has no data connection, or no byte arrived on the first one.
TRecordedStream FirstDataStream(const std::vector<TRecord>& Records);
