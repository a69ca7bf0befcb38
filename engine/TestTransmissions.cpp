#include "engine/TestTransmissions.h"

#include "common/Exceptions.h"
#include "protocol/PacketEncoder.h"

#include <array>
#include <limits>

namespace {

template <TWireNumber T>
void AppendNumber(std::vector<std::uint8_t>& Buffer, T Value) {
    const std::size_t Start = Buffer.size();
    Buffer.resize(Start + sizeof(T));
    StoreLittleEndian(Buffer.data() + Start, Value);
}

} // namespace

std::span<const std::uint8_t> GarbageLine() {
    static constexpr std::array<std::uint8_t, 9> Line{'g', 'a', 'r',  'b', 'a',
                                                      'g', 'e', '\r', '\n'};
    return Line;
}

TDataHeader ExtremeHeader(const TProtocolParser& Markers) {
    TDataHeader Header;
    Header.StartPacket = Markers.FStartPacket.Int64Value();
    Header.PacketSize = 2147483636;
    Header.PacketType = 2147483635;
    Header.SamplesInPacket = 2147483634;
    Header.SamplesAcquiredSoFar = std::numeric_limits<std::int64_t>::max() - 777;
    // Subtracted in extended precision, then rounded once to a double.
    Header.RelativeTime = static_cast<double>(2958465.99999L - 888.88L);
    return Header;
}

void AppendTestPacket(std::vector<std::uint8_t>& Buffer, const TProtocolParser& Markers) {
    TDataHeader Header;
    Header.StartPacket = Markers.FStartPacket.Int64Value();
    Header.PacketSize = 60;
    Header.PacketType = 0;
    Header.SamplesInPacket = 3;
    Header.SamplesAcquiredSoFar = 0;
    Header.RelativeTime = 0.0;
    AppendDataHeader(Buffer, Header);

    const std::array<float, 3> Floats{3.1415925F, 123456789.0F, -123.45F};
    const std::array<std::int32_t, 3> Integers{0, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()};
    // Both blocks take their count from the header, so it must match what they hold.
    Assert(Header.SamplesInPacket == Floats.size(), "the test packet's blocks hold 3 samples");
    AppendSampleCount(Buffer, Header.SamplesInPacket);
    for (const float Value : Floats)
        AppendNumber(Buffer, Value);
    AppendSampleCount(Buffer, Header.SamplesInPacket);
    for (const std::int32_t Value : Integers)
        AppendNumber(Buffer, Value);
    AppendStopMarker(Buffer, Markers);
}
