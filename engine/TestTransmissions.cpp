/*
 * Builds the bytes of the test transmissions: a fixed text line, a header with near-extreme field
 * values, and one small data packet. The packet is planned for two channels of three samples, and
 * a local sample source fills each channel's block from fixed tables as AppendDataPacket writes
 * it.
 */
#include "engine/TestTransmissions.h"

#include "common/Exceptions.h"
#include "protocol/PacketWriter.h"

#include <array>
#include <limits>
#include <string_view>

namespace {

// Indexed by channel: channel 0 takes the float table, channel 1 the integer table.
constexpr std::array<std::string_view, 2> TestTypes{"32fs", "32is"};
constexpr std::array<float, 3> TestFloats{3.1415925F, 123456789.0F, -123.45F};
constexpr std::array<std::int32_t, 3> TestIntegers{0, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()};
static_assert(TestFloats.size() == TestIntegers.size(), "both blocks of a packet hold as many");

// The test packet's blocks: its samples are numbered 0, 1, 2, and sample number S is element S of
// the block's values.
class TTestPacketSource final : public TSampleSource {
public:
    std::string_view DataType(std::size_t Channel) override { return TestTypes.at(Channel); }

    void Fill(std::size_t Channel, TSampleType /*Type*/, std::int64_t FirstSample,
              std::span<std::uint8_t> Dest) override {
        // Only whole samples are written; bytes left over after the last full SampleLength are not
        // touched.
        for (std::size_t J = 0; J < Dest.size() / SampleLength; ++J) {
            // For the test plan FirstSample is 0 and three samples fit, so Number runs 0, 1, 2.
            // Any number past 2 makes at() throw rather than read past the table.
            const auto Number = static_cast<std::size_t>(FirstSample) + J;
            std::uint8_t* const Sample = Dest.data() + J * SampleLength;
            if (Channel == 0)
                StoreLittleEndian(Sample, TestFloats.at(Number));
            else
                StoreLittleEndian(Sample, TestIntegers.at(Number));
        }
    }
};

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
    TTestPacketSource Source;
    // The plan covers both types in TestTypes, starting at sample 0 with all three table entries.
    const TPacketPlan Plan =
        PlanDataPacket(Markers, TestTypes.size(),
                       {.FirstSample = 0,
                        .SamplesInPacket = static_cast<std::uint32_t>(TestFloats.size()),
                        .SamplesAcquiredSoFar = 0,
                        .RelativeTime = 0.0});
    Assert(AppendDataPacket(Buffer, Markers, Plan, Source).Ok(), "the test packet is written");
}
