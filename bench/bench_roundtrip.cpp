// Command round trips: one client that sends a line and waits for the one-line reply before it
// sends the next, against each server given, with the same code for all. The servers take turns
// in blocks, so that a disturbance of the shared machine falls on all of them alike. Prints one
// JSON object with the percentiles of each server's round trips in microseconds.
//
// Usage: bench_roundtrip [--count N] [--block B] [--line TEXT] PORT...
//   --count N    round trips measured per server (default 10000)
//   --block B    round trips per turn (default 500)
//   --line TEXT  the line sent (default getSampleRate)
// Each server must greet with one line first, as daqemu and bench_echo_server do. A short warm-up
// on each connection is not measured.
#include "bench/BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t WarmUpRoundTrips = 100;

struct TServer {
    std::uint16_t Port = 0;
    TFileDescriptor Socket;
    std::unique_ptr<TLineReader> Reader;
    std::vector<double> Microseconds;
};

double RoundTrip(TServer& Server, const std::string& Request) {
    const auto Start = TClock::now();
    SendAll(Server.Socket, Request);
    Server.Reader->ReadLine();
    return std::chrono::duration<double, std::micro>(TClock::now() - Start).count();
}

double Percentile(const std::vector<double>& Sorted, double Fraction) {
    const auto Index = static_cast<std::size_t>(Fraction * static_cast<double>(Sorted.size() - 1));
    return Sorted[Index];
}

void PrintResults(const std::string& Line, std::vector<TServer>& Servers) {
    std::printf("{\"line\":\"%s\",\"results\":[", Line.c_str());
    for (std::size_t Index = 0; Index < Servers.size(); ++Index) {
        std::vector<double>& Times = Servers[Index].Microseconds;
        std::sort(Times.begin(), Times.end());
        double Sum = 0.0;
        for (const double Time : Times) {
            Sum += Time;
        }
        std::printf("%s{\"port\":%u,\"count\":%zu,\"minUs\":%.2f,\"p50Us\":%.2f,\"p99Us\":%.2f,"
                    "\"meanUs\":%.2f,\"maxUs\":%.2f}",
                    Index == 0 ? "" : ",", Servers[Index].Port, Times.size(), Times.front(),
                    Percentile(Times, 0.50), Percentile(Times, 0.99),
                    Sum / static_cast<double>(Times.size()), Times.back());
    }
    std::printf("]}\n");
}

} // namespace

int main(int Argc, char** Argv) {
    try {
        std::uint64_t Count = 10000;
        std::uint64_t Block = 500;
        std::string Line = "getSampleRate";
        std::vector<TServer> Servers;
        for (int Index = 1; Index < Argc; ++Index) {
            const std::string Argument = Argv[Index];
            const bool HasValue = Index + 1 < Argc;
            if (Argument == "--count" && HasValue) {
                Count = ParseCount(Argument, Argv[++Index]);
            } else if (Argument == "--block" && HasValue) {
                Block = std::max<std::uint64_t>(1, ParseCount(Argument, Argv[++Index]));
            } else if (Argument == "--line" && HasValue) {
                Line = Argv[++Index];
            } else {
                TServer& Server = Servers.emplace_back();
                Server.Port = static_cast<std::uint16_t>(ParseCount("PORT", Argument));
            }
        }
        if (Servers.empty() || Count == 0) {
            throw std::invalid_argument(
                "usage: bench_roundtrip [--count N] [--block B] [--line TEXT] PORT...");
        }
        const std::string Request = Line + "\n";
        for (TServer& Server : Servers) {
            Server.Socket = ConnectLoopback(Server.Port);
            SetNoDelay(Server.Socket);
            Server.Reader = std::make_unique<TLineReader>(Server.Socket);
            Server.Reader->ReadLine(); // the greeting
            for (std::uint64_t Trip = 0; Trip < WarmUpRoundTrips; ++Trip) {
                RoundTrip(Server, Request);
            }
            Server.Microseconds.reserve(Count);
        }
        for (std::uint64_t Done = 0; Done < Count; Done += Block) {
            const std::uint64_t Trips = std::min(Block, Count - Done);
            for (TServer& Server : Servers) {
                for (std::uint64_t Trip = 0; Trip < Trips; ++Trip) {
                    Server.Microseconds.push_back(RoundTrip(Server, Request));
                }
            }
        }
        PrintResults(Line, Servers);
        return 0;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_roundtrip: %s\n", E.what());
        return 1;
    }
}
