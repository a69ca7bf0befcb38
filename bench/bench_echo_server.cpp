// The yardstick of the command round trip: a bare line-echo server. It greets each client with one
// line, then answers every line it receives with the same line, written at once (Nagle off), one
// client at a time, on one thread. Says "listening on port N" on stderr, as daqemu does, and runs
// until it is killed.
//
// Usage: bench_echo_server [PORT]   (default 0: any free port)
#include "bench/BenchSockets.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

void Serve(const TBenchSocket& Client) {
    SetNoDelay(Client);
    const std::string Greeting = "+CONNECTED to: echo\r\n";
    SendAll(Client, Greeting.data(), Greeting.size());
    TLineReader Reader(Client);
    while (true) {
        const std::string Reply = Reader.ReadLine() + "\r\n";
        SendAll(Client, Reply.data(), Reply.size());
    }
}

} // namespace

int main(int Argc, char** Argv) {
    try {
        const auto Port = static_cast<std::uint16_t>(Argc > 1 ? ParseCount("PORT", Argv[1]) : 0);
        const TBenchSocket Listener = ListenAny(Port);
        std::fprintf(stderr, "listening on port %u\n", LocalPort(Listener));
        std::fflush(stderr);
        while (true) {
            const TBenchSocket Client = AcceptOne(Listener);
            try {
                Serve(Client);
            } catch (const ESocketFailed&) {
                // The client has gone; wait for the next one.
            }
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_echo_server: %s\n", E.what());
        return 1;
    }
}
