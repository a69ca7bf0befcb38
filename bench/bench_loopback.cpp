// The physical limit of the data stream on this machine: one thread writes 1 MiB pieces over a
// loopback TCP connection for a few seconds, another reads and drops them. Prints one JSON object:
// the bytes received and the bytes per second from the first received byte to the last.
//
// Usage: bench_loopback [SECONDS]   (default 3)
#include "bench/BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t WriteBytes = 1 << 20;

struct TDrained {
    std::uint64_t Bytes = 0;
    double Seconds = 0.0;
};

TDrained Drain(const TFileDescriptor& Socket) {
    std::vector<std::uint8_t> Buffer(WriteBytes);
    TDrained Result;
    TClock::time_point First;
    TClock::time_point Last;
    while (const std::size_t Got = ReceiveSome(Socket, Buffer, prIsError).Count) {
        Last = TClock::now();
        if (Result.Bytes == 0) {
            First = Last;
        }
        Result.Bytes += Got;
    }
    Result.Seconds = std::chrono::duration<double>(Last - First).count();
    return Result;
}

} // namespace

int main(int Argc, char** Argv) {
    try {
        const std::uint64_t Seconds = Argc > 1 ? ParseCount("SECONDS", Argv[1]) : 3;
        const TFileDescriptor Listener = ListenAny(0);
        TDrained Received;
        std::exception_ptr ReceiverFailure;
        std::thread Receiver([&] {
            try {
                const TFileDescriptor Connection = Accept(Listener, bmBlocking);
                Received = Drain(Connection);
            } catch (...) {
                ReceiverFailure = std::current_exception();
            }
        });
        {
            const TFileDescriptor Sender = ConnectLoopback(LocalPort(Listener));
            const std::string Piece(WriteBytes, 0x5A);
            const auto End = TClock::now() + std::chrono::seconds(Seconds);
            while (TClock::now() < End) {
                SendAll(Sender, Piece);
            }
        }
        Receiver.join();
        if (ReceiverFailure) {
            std::rethrow_exception(ReceiverFailure);
        }
        const double Rate = Received.Seconds > 0 ? Received.Bytes / Received.Seconds : 0.0;
        std::printf(
            "{\"writeBytes\":%zu,\"bytes\":%llu,\"seconds\":%.6f,\"bytesPerSecond\":%.0f}\n",
            WriteBytes, static_cast<unsigned long long>(Received.Bytes), Received.Seconds, Rate);
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_loopback: %s\n", E.what());
        return 1;
    }
}
