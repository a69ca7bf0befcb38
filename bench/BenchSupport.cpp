/*
 * Builds blocking IPv4 listeners and loopback connections from the shared socket calls, and adds
 * the line reader and count parser that the bench programs use. TLineReader keeps bytes received
 * past a line in FInput for the next ReadLine, and FSearched records how much of FInput was
 * already searched for LF.
 */
#include "bench/BenchSupport.h"

#include <charconv>
#include <stdexcept>

TFileDescriptor ListenAny(std::uint16_t Port) {
    TFileDescriptor Socket = NewTcpSocket(ifIpv4, bmBlocking);
    Listen(Socket, TSocketAddress::AnyIpv4(Port), 8, arReuseAddress);
    return Socket;
}

TFileDescriptor ConnectLoopback(std::uint16_t Port) {
    TFileDescriptor Socket = NewTcpSocket(ifIpv4, bmBlocking);
    Connect(Socket, TSocketAddress::LoopbackIpv4(Port), std::nullopt,
            "connect to port " + std::to_string(Port));
    return Socket;
}

std::string TLineReader::ReadLine() {
    while (true) {
        const std::size_t Lf = FInput.find('\n', FSearched);
        if (Lf != std::string::npos) {
            // "ab\r\ncd" yields "ab", and "cd" stays in FInput.
            const std::size_t Length = (Lf > 0 && FInput[Lf - 1] == '\r') ? Lf - 1 : Lf;
            std::string Line = FInput.substr(0, Length);
            FInput.erase(0, Lf + 1);
            FSearched = 0;
            return Line;
        }
        FSearched = FInput.size();
        std::uint8_t Chunk[4096];
        const TReceived Got = ReceiveSome(FSocket, Chunk, prIsError);
        // A closed stream throws ESocketError, which bench_echo_server catches as a client that
        // has gone; any partial line is lost.
        if (Got.Closed) {
            throw ESocketError("the connection ended before a whole line");
        }
        FInput.append(reinterpret_cast<const char*>(Chunk), Got.Count);
    }
}

std::uint64_t ParseCount(std::string_view Name, std::string_view Text) {
    std::uint64_t Value = 0;
    const char* End = Text.data() + Text.size();
    const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
    // Empty text, a sign, trailing characters such as "12x" or a value above 2^64-1 all throw.
    if (Text.empty() || Error != std::errc() || Stop != End) {
        throw std::invalid_argument(std::string(Name) + " takes a whole number, not '" +
                                    std::string(Text) + "'");
    }
    return Value;
}
