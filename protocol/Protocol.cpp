/*
 * Converts a packed data header to and from its 36 wire bytes, builds the start and stop markers
 * once per parser, and finds a header in received bytes. The constructor fills the marker bytes,
 * and GetDataHeader searches with them before handing the found bytes to DataHeaderFromBytes.
 */
#include "protocol/Protocol.h"

#include "common/Exceptions.h"

#include <bit>
#include <cstring>

void DataHeaderToBytes(const TDataHeader& Header, std::uint8_t* Dest) {
    // On a little-endian host the packed struct's memory already is the wire layout, so one copy
    // of all 36 bytes is enough.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(Dest, &Header, DataHeaderLength);
    } else {
        // The marker is copied as raw bytes, not stored as a number, so it stays 00 01 … 07 on the
        // wire whatever the host's byte order.
        std::memcpy(Dest, reinterpret_cast<const std::uint8_t*>(&Header), MarkerLength);
        StoreLittleEndian(Dest + offsetof(TDataHeader, PacketSize), Header.PacketSize);
        StoreLittleEndian(Dest + offsetof(TDataHeader, PacketType), Header.PacketType);
        StoreLittleEndian(Dest + offsetof(TDataHeader, SamplesInPacket), Header.SamplesInPacket);
        StoreLittleEndian(Dest + offsetof(TDataHeader, SamplesAcquiredSoFar),
                          Header.SamplesAcquiredSoFar);
        StoreLittleEndian(Dest + offsetof(TDataHeader, RelativeTime), Header.RelativeTime);
    }
}

TDataHeader DataHeaderFromBytes(const std::uint8_t* Source) {
    TDataHeader Header;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&Header, Source, DataHeaderLength);
    } else {
        // The marker is taken back as raw bytes too, mirroring DataHeaderToBytes, so a round trip
        // returns the same StartPacket.
        std::memcpy(reinterpret_cast<std::uint8_t*>(&Header), Source, MarkerLength);
        Header.PacketSize =
            LoadLittleEndian<std::uint32_t>(Source + offsetof(TDataHeader, PacketSize));
        Header.PacketType =
            LoadLittleEndian<std::uint32_t>(Source + offsetof(TDataHeader, PacketType));
        Header.SamplesInPacket =
            LoadLittleEndian<std::uint32_t>(Source + offsetof(TDataHeader, SamplesInPacket));
        Header.SamplesAcquiredSoFar =
            LoadLittleEndian<std::int64_t>(Source + offsetof(TDataHeader, SamplesAcquiredSoFar));
        Header.RelativeTime =
            LoadLittleEndian<double>(Source + offsetof(TDataHeader, RelativeTime));
    }
    return Header;
}

void ToByteArray(std::vector<std::uint8_t>& Dest, std::span<const std::uint8_t> Source) {
    Dest.assign(Source.begin(), Source.end());
}

TProtocolParser::TProtocolParser() {
    // K runs 0 to 7, so the start marker gets the bytes 0…7 and the stop marker the same bytes
    // reversed, 7…0.
    for (std::uint8_t K = 0; K < MarkerLength; ++K) {
        FStartPacket.Bytes()[K] = K;
        FStopPacket.Bytes()[K] = static_cast<std::uint8_t>(MarkerLength - 1 - K);
    }
    ToByteArray(FStartPacketBytes, FStartPacket.Bytes());
    ToByteArray(FStopPacketBytes, FStopPacket.Bytes());
    Assert(FStartPacketBytes.size() == MarkerLength, "The start marker must hold 8 bytes");
    Assert(FStopPacketBytes.size() == MarkerLength, "The stop marker must hold 8 bytes");
}

TParseResult TProtocolParser::GetDataHeader(std::span<const std::uint8_t> RawBuffer,
                                            TDataHeader& DataHeader) const {
    TParseResult Result;
    const std::int64_t Pos = FindToken(RawBuffer, FStartPacketBytes, 0);
    if (Pos < 0) {
        // ResultType keeps its default tssNotFound, and a whole header is reported missing.
        Result.NoOfMissingBytes = DataHeaderLength;
        return Result;
    }
    Result.Position = Pos;
    // The bytes still needed after the marker's position: a marker at 4 in a 20-byte buffer leaves
    // 16 bytes, so 36 - 16 = 20 are missing.
    const std::int64_t Missing = static_cast<std::int64_t>(DataHeaderLength) -
                                 (static_cast<std::int64_t>(RawBuffer.size()) - Pos);
    if (Missing > 0) {
        Result.ResultType = tssFoundPossibleStart;
        // Missing is at most 36 here, so it fits the 16-bit field.
        Result.NoOfMissingBytes = static_cast<std::uint16_t>(Missing);
        return Result;
    }
    Result.ResultType = tssFound;
    DataHeader = DataHeaderFromBytes(RawBuffer.data() + Pos);
    return Result;
}
