// Packet writing throughput against a plain memcpy of the same byte count, the signal generators'
// samples per second, and the header search over a large buffer that holds no start marker.
#include "protocol/PacketWriter.h"
#include "protocol/Protocol.h"
#include "protocol/Signals.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> TwoChannels = {"32fs", "32is"};

// Sample numbers below 2^31 take the fastest float conversion, larger ones one through double;
// each benchmark keeps to the range its second argument starts.
constexpr std::int64_t SmallNumbers = 0;
constexpr std::int64_t LargeNumbers = std::int64_t{1} << 40;
constexpr std::int64_t NumberSpan = std::int64_t{1} << 30;

std::int64_t NextFirst(std::int64_t First, std::uint32_t Samples, std::int64_t Start) {
    return First + Samples - Start < NumberSpan ? First + Samples : Start;
}

// Writes packets of State.range(0) samples per channel, numbered from State.range(1) on, planned
// as streaming plans them, with Write(Markers, Plan, Source).
template <typename TWrite>
void RunPacketBenchmark(benchmark::State& State, TWrite Write) {
    const TProtocolParser Markers;
    TSampleNumbers Source(TwoChannels);
    const auto Samples = static_cast<std::uint32_t>(State.range(0));
    const std::int64_t Start = State.range(1);
    std::int64_t First = Start;
    for (auto _ : State) {
        const TPacketPlan Plan = PlanDataPacket(
            Markers, TwoChannels.size(),
            {.FirstSample = First, .SamplesInPacket = Samples, .SamplesAcquiredSoFar = First});
        const TWriteResult Result = Write(Markers, Plan, Source);
        benchmark::DoNotOptimize(Result);
        benchmark::ClobberMemory();
        First = NextFirst(First, Samples, Start);
    }
    State.SetBytesProcessed(
        static_cast<std::int64_t>(State.iterations()) *
        static_cast<std::int64_t>(DataPacketLength(TwoChannels.size(), Samples)));
}

// As data streaming writes: in pieces through one buffer of 1 MiB, each handed to a sink (here one
// that sends nothing) as soon as it is full. Beyond 1 MiB (N = 1000000) a packet takes several.
void BM_EncodePacket(benchmark::State& State) {
    std::vector<std::uint8_t> Chunk(1 << 20);
    const TPacketSink Sink = [](std::span<const std::uint8_t> Piece) {
        benchmark::DoNotOptimize(Piece.data());
    };
    RunPacketBenchmark(
        State, [&](const TProtocolParser& Markers, const TPacketPlan& Plan, TSampleSource& Source) {
            return WriteDataPacket(Chunk, Markers, Plan, Source, Sink);
        });
}
BENCHMARK(BM_EncodePacket)->ArgsProduct({{1000, 100000, 1000000}, {SmallNumbers, LargeNumbers}});

// Whole packets appended to a reused vector, which zero-fills the bytes it grows by first.
void BM_AppendDataPacket(benchmark::State& State) {
    std::vector<std::uint8_t> Buffer;
    RunPacketBenchmark(
        State, [&](const TProtocolParser& Markers, const TPacketPlan& Plan, TSampleSource& Source) {
            Buffer.clear();
            return AppendDataPacket(Buffer, Markers, Plan, Source);
        });
}
BENCHMARK(BM_AppendDataPacket)->ArgsProduct({{1000, 100000}, {SmallNumbers, LargeNumbers}});

// The yardstick: copying as many bytes as the packet of the same argument holds.
// One form's samples per second: runs of 100000 as a 32fs block (argument 0) or a 32is block
// (argument 1), from sample numbers that move on as a stream's do. The counter is the yardstick.
void BM_Signal(benchmark::State& State, const char* Line) {
    const TSignal Signal = ParseSignalLine(Line);
    const TSampleType Type = State.range(0) == 0 ? stFloat32 : stInt32;
    constexpr std::size_t Samples = 100000;
    std::vector<std::uint8_t> Block(Samples * SampleLength);
    std::int64_t First = 0;
    for (auto _ : State) {
        FillSignal(Signal, {.Seed = 1, .Rate = 1e6}, 0, Type, First, Block);
        benchmark::DoNotOptimize(Block.data());
        benchmark::ClobberMemory();
        First = NextFirst(First, Samples, 0);
    }
    State.SetItemsProcessed(static_cast<std::int64_t>(State.iterations()) * Samples);
}
BENCHMARK_CAPTURE(BM_Signal, counter, "counter")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Signal, sine, "sine amplitude=10 frequency=50")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Signal, square, "square amplitude=10 frequency=50")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Signal, triangle, "triangle amplitude=10 frequency=50")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Signal, sawtooth, "sawtooth amplitude=10 frequency=50")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Signal, constant, "constant value=1.5")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Signal, noise, "noise amplitude=0.5")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_Signal, special, "special")->Arg(0)->Arg(1);

void BM_MemcpyPacketLength(benchmark::State& State) {
    const std::size_t Length =
        DataPacketLength(TwoChannels.size(), static_cast<std::uint32_t>(State.range(0)));
    const std::vector<std::uint8_t> Source(Length, 0x5A);
    std::vector<std::uint8_t> Dest(Length);
    for (auto _ : State) {
        std::memcpy(Dest.data(), Source.data(), Length);
        benchmark::DoNotOptimize(Dest.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) *
                            static_cast<std::int64_t>(Length));
}
BENCHMARK(BM_MemcpyPacketLength)->Arg(1000)->Arg(100000);

// 1 MiB without a start marker: Arg 0 holds no 00 byte at all, Arg 1 is a stream of small 32-bit
// integers, where every fourth byte or so is a 00 that starts a failed comparison.
void BM_GetDataHeaderWithoutMarker(benchmark::State& State) {
    const TProtocolParser Parser;
    std::vector<std::uint8_t> Buffer(1 << 20, 0xAA);
    if (State.range(0) == 1) {
        for (std::size_t K = 0; K + 4 <= Buffer.size(); K += 4) {
            StoreLittleEndian(Buffer.data() + K, static_cast<std::uint32_t>(K / 4));
        }
    }
    TDataHeader Header;
    for (auto _ : State) {
        const TParseResult Result = Parser.GetDataHeader(Buffer, Header);
        benchmark::DoNotOptimize(Result);
    }
    State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations()) *
                            static_cast<std::int64_t>(Buffer.size()));
}
BENCHMARK(BM_GetDataHeaderWithoutMarker)->Arg(0)->Arg(1);

} // namespace
