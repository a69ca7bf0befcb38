// Pipelined command throughput: one thread sends a run of lines as fast as the connection takes
// them while a second thread reads the one-line replies, against each server given, with the same
// code for all, on one connection per server that is warmed up first. The servers take turns, so
// that a disturbance of the shared machine falls on all of them alike. Prints one JSON object with
// each server's lines per second, the best of its turns.
//
// Usage: bench_pipeline [--lines N] [--turns T] [--line TEXT] PORT...
//   --lines N    lines sent per turn (default 100000)
//   --turns T    turns per server (default 3)
//   --line TEXT  the line sent (default getSampleRate)
// Each server must greet with one line first and answer each line with one line, as daqemu and
// bench_echo_server do.
#include "bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lines per send(): large writes, so that the sender costs little against the server.
constexpr std::size_t LinesPerWrite = 4096;
// Lines on each connection before the turns, not measured.
constexpr std::uint64_t WarmUpLines = 20000;

// One server's connection, greeted and warmed up, so that a turn measures lines and not the
// start of a connection (TCP's slow start, the growth of its buffers).
struct TServer {
    std::uint16_t Port = 0;
    TFileDescriptor Socket;
    std::unique_ptr<TLineReader> Reader;
    double Best = 0.0;
};

// Sends Lines lines and returns the lines answered per second.
double OneTurn(TServer& Server, const std::string& Burst, std::size_t LineLength,
               std::uint64_t Lines) {
    const auto Start = TClock::now();
    std::thread Sender([&] {
        const std::uint64_t PerWrite = Burst.size() / LineLength;
        for (std::uint64_t Sent = 0; Sent < Lines; Sent += PerWrite) {
            const std::uint64_t Count = std::min(PerWrite, Lines - Sent);
            SendAll(Server.Socket, std::string_view(Burst).substr(0, Count * LineLength));
        }
    });
    try {
        for (std::uint64_t Answered = 0; Answered < Lines; ++Answered) {
            Server.Reader->ReadLine();
        }
    } catch (...) {
        Sender.join();
        throw;
    }
    const double Seconds = std::chrono::duration<double>(TClock::now() - Start).count();
    Sender.join();
    return static_cast<double>(Lines) / Seconds;
}

} // namespace

int main(int Argc, char** Argv) {
    try {
        std::uint64_t Lines = 100000;
        std::uint64_t Turns = 3;
        std::string Line = "getSampleRate";
        std::vector<std::uint16_t> Ports;
        for (int Index = 1; Index < Argc; ++Index) {
            const std::string Argument = Argv[Index];
            const bool HasValue = Index + 1 < Argc;
            if (Argument == "--lines" && HasValue) {
                Lines = ParseCount(Argument, Argv[++Index]);
            } else if (Argument == "--turns" && HasValue) {
                Turns = ParseCount(Argument, Argv[++Index]);
            } else if (Argument == "--line" && HasValue) {
                Line = Argv[++Index];
            } else {
                Ports.push_back(static_cast<std::uint16_t>(ParseCount("PORT", Argument)));
            }
        }
        if (Ports.empty() || Lines == 0 || Turns == 0) {
            throw std::invalid_argument(
                "usage: bench_pipeline [--lines N] [--turns T] [--line TEXT] PORT...");
        }
        std::string Burst;
        for (std::size_t Index = 0; Index < LinesPerWrite; ++Index) {
            Burst += Line + "\n";
        }
        std::vector<TServer> Servers(Ports.size());
        for (std::size_t Index = 0; Index < Ports.size(); ++Index) {
            TServer& Server = Servers[Index];
            Server.Port = Ports[Index];
            Server.Socket = ConnectLoopback(Server.Port);
            SetNoDelay(Server.Socket);
            Server.Reader = std::make_unique<TLineReader>(Server.Socket);
            Server.Reader->ReadLine(); // the greeting
            OneTurn(Server, Burst, Line.size() + 1, WarmUpLines);
        }
        for (std::uint64_t Turn = 0; Turn < Turns; ++Turn) {
            for (TServer& Server : Servers) {
                Server.Best = std::max(Server.Best, OneTurn(Server, Burst, Line.size() + 1, Lines));
            }
        }
        std::printf("{\"line\":\"%s\",\"lines\":%llu,\"results\":[", Line.c_str(),
                    static_cast<unsigned long long>(Lines));
        for (std::size_t Index = 0; Index < Servers.size(); ++Index) {
            std::printf("%s{\"port\":%u,\"linesPerSecond\":%.0f}", Index == 0 ? "" : ",",
                        Servers[Index].Port, Servers[Index].Best);
        }
        std::printf("]}\n");
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_pipeline: %s\n", E.what());
        return 1;
    }
}
