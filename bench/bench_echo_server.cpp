// The yardstick of the command round trip: a bare line-echo server. It greets each client with one
// line, then answers every line it receives with the same line, written at once (Nagle off), one
// client at a time, on one thread. Says "listening on port N" on stderr, as daqemu does, and runs
// until it is killed.
//
// Usage: bench_echo_server [PORT]   (default 0: any free port)
#include "bench/BenchSupport.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

void Serve(const TFileDescriptor& Client) {
    SetNoDelay(Client);
    SendAll(Client, "+CONNECTED to: echo\r\n");
    TLineReader Reader(Client);
    while (true) {
        SendAll(Client, Reader.ReadLine() + "\r\n");
    }
}

} // namespace

int main(int Argc, char** Argv) {
    try {
        const auto Port = static_cast<std::uint16_t>(Argc > 1 ? ParseCount("PORT", Argv[1]) : 0);
        const TFileDescriptor Listener = ListenAny(Port);
        std::fprintf(stderr, "listening on port %u\n", LocalPort(Listener));
        std::fflush(stderr);
        while (true) {
            const TFileDescriptor Client = Accept(Listener, bmBlocking);
            try {
                Serve(Client);
            } catch (const ESocketError&) {
                // The client has gone; wait for the next one.
            }
        }
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_echo_server: %s\n", E.what());
        return 1;
    }
}
