/*
 * Rebuilds single samples of a sent packet on demand from its sample source, decoding the filled
 * bytes as a float or a 32-bit integer.
 */
#include "engine/SentPacket.h"

#include "protocol/Protocol.h"

#include <array>
#include <cstring>

TSampleType TSentPacket::Type(std::size_t Channel) const {
    return SampleTypeOf(FSource.DataType(Channel));
}

double TSentPacket::Value(std::size_t Channel, TSampleType Type, std::int64_t K) const {
    // Any type but stFloat32 is read as a 32-bit integer.
    std::array<std::uint8_t, SampleLength> Bytes{};
    FSource.Fill(Channel, Type, K, Bytes);
    if (Type == stFloat32) {
        float Sample = 0;
        std::memcpy(&Sample, Bytes.data(), sizeof Sample);
        return Sample;
    }
    std::int32_t Sample = 0;
    std::memcpy(&Sample, Bytes.data(), sizeof Sample);
    return Sample;
}
