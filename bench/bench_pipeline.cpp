// Pipelined command throughput: one thread sends a run of lines as fast as the connection takes
// them while a second thread reads the one-line replies, against each server given, with the same
// code for all. The servers take turns, so that a disturbance of the shared machine falls on all of
// them alike. Prints one JSON object with each server's lines per second, the best of its turns.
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Lines per send(): large writes, so that the sender costs little against the server.
constexpr std::size_t LinesPerWrite = 4096;

// Sends Lines lines on a fresh connection and returns the lines answered per second.
double OneTurn(std::uint16_t Port, const std::string& Line, std::uint64_t Lines) {
    const TFileDescriptor Socket = ConnectLoopback(Port);
    SetNoDelay(Socket);
    TLineReader Reader(Socket);
    Reader.ReadLine(); // the greeting
    std::string Burst;
    for (std::size_t Index = 0; Index < LinesPerWrite; ++Index) {
        Burst += Line + "\n";
    }
    const auto Start = TClock::now();
    std::thread Sender([&] {
        for (std::uint64_t Sent = 0; Sent < Lines; Sent += LinesPerWrite) {
            const std::size_t Count = std::min<std::uint64_t>(LinesPerWrite, Lines - Sent);
            SendAll(Socket, std::string_view(Burst).substr(0, Count * (Line.size() + 1)));
        }
    });
    try {
        for (std::uint64_t Answered = 0; Answered < Lines; ++Answered) {
            Reader.ReadLine();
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
        std::vector<double> Best(Ports.size(), 0.0);
        for (std::uint64_t Turn = 0; Turn < Turns; ++Turn) {
            for (std::size_t Server = 0; Server < Ports.size(); ++Server) {
                Best[Server] = std::max(Best[Server], OneTurn(Ports[Server], Line, Lines));
            }
        }
        std::printf("{\"line\":\"%s\",\"lines\":%llu,\"results\":[", Line.c_str(),
                    static_cast<unsigned long long>(Lines));
        for (std::size_t Server = 0; Server < Ports.size(); ++Server) {
            std::printf("%s{\"port\":%u,\"linesPerSecond\":%.0f}", Server == 0 ? "" : ",",
                        Ports[Server], Best[Server]);
        }
        std::printf("]}\n");
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_pipeline: %s\n", E.what());
        return 1;
    }
}
