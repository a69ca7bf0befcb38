// The command channel as a client drives it: any bytes, in pieces of any size, over a real
// connected socket, read by TCommandConnection (line framing, 7-bit decoding, the line limit) and
// served by TCommandChannel with the engine's own settings, log and data streaming.
//
// The connection runs over the IPv6 loopback. Data streaming opens data connections to IPv4 peers
// only, so startTransfer fails before it connects anywhere: nothing leaves the process.

#include "FuzzApplication.h"
#include "FuzzSupport.h"
#include "common/Socket.h"
#include "engine/CommandChannel.h"
#include "engine/CommandConnection.h"
#include "engine/DataStreaming.h"
#include "engine/Faults.h"
#include "engine/Log.h"
#include "engine/Settings.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void Fail(const char* What, const ESocketError& E) {
    std::fprintf(stderr, "%s: %s\n", What, SystemErrorText(E.Error()).c_str());
    std::abort();
}

// The engine wired as the emulator wires it, made once: its objects live on the main thread,
// where libFuzzer runs every input.
struct TEngine {
    TSettings Settings;
    TLog Log;
    TFaults Faults; // none added: the channel answers as it does without faults
    TDataStreaming Streaming{Settings, Log, Faults};
    TCommandChannel Channel{Settings, Log, Faults, Streaming};
    TFileDescriptor Listener;
    std::uint16_t Port = 0;

    TEngine() {
        try {
            Listener = NewTcpSocket(ifIpv6, bmBlocking);
            Listen(Listener, TSocketAddress::LoopbackIpv6(0), 1, arNone);
            Port = LocalPort(Listener);
        } catch (const ESocketError& E) {
            Fail("listening on the IPv6 loopback", E);
        }
    }

    // A connected pair: the client's end and the server's end.
    std::pair<TFileDescriptor, TFileDescriptor> Connect() const {
        const char* Step = "connecting on the IPv6 loopback";
        try {
            TFileDescriptor Client = NewTcpSocket(ifIpv6, bmBlocking);
            ::Connect(Client, TSocketAddress::LoopbackIpv6(Port));
            Step = "accepting on the IPv6 loopback";
            return {std::move(Client), Accept(Listener, bmBlocking)};
        } catch (const ESocketError& E) {
            Fail(Step, E);
        }
    }

    // The operator's switches, from the bits of Flags; everything else at its start value.
    void Configure(std::uint8_t Flags) {
        Settings.SetValue(siInvalidWelcome, (Flags & 1) != 0);
        Settings.SetValue(siSendResponses, (Flags & 2) == 0);
        Settings.SetValue(siConfig, (Flags & 4) != 0 ? QStringLiteral("2") : QStringLiteral("1"));
        Settings.SetValue(siResponseWaitMs,
                          (Flags & 8) != 0 ? QStringLiteral("none") : QStringLiteral("0"));
        Settings.SetValue(siAutoSend, (Flags & 16) == 0);
        Settings.SetValue(siSampleRate, TSettings::Def(siSampleRate).StartValue);
    }
};

TEngine* Engine = nullptr;

// The client: sends each piece once the server has read every byte sent before, so that the
// server's reads meet exactly these pieces, and reads the replies meanwhile, so that the server
// never blocks on a full socket. After the last piece it ends its sending direction, and it reads
// on until the server is done with the connection.
void RunClient(TPieces Pieces, int Client, int ServerView, const std::atomic<bool>& Served,
               std::string& Replies) {
    const auto ReadReplies = [&] {
        char Buffer[65536];
        for (;;) {
            const ssize_t Got = ::recv(Client, Buffer, sizeof Buffer, MSG_DONTWAIT);
            if (Got <= 0) {
                return;
            }
            Replies.append(Buffer, static_cast<std::size_t>(Got));
        }
    };
    const auto AwaitServer = [&](bool UntilServed) {
        for (;;) {
            int Unread = 0;
            if (Served.load() ||
                (!UntilServed && ::ioctl(ServerView, FIONREAD, &Unread) == 0 && Unread == 0)) {
                return;
            }
            ReadReplies();
            // The server takes a piece within microseconds; a sleep here would cost far more.
            std::this_thread::yield();
        }
    };
    while (!Pieces.Done()) {
        AwaitServer(false);
        const std::span<const std::uint8_t> Piece = Pieces.Next();
        if (Served.load() || ::send(Client, Piece.data(), Piece.size(), MSG_NOSIGNAL) < 0) {
            break;
        }
    }
    ::shutdown(Client, SHUT_WR);
    AwaitServer(true);
    ReadReplies();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* Argc, char*** Argv) {
    static_cast<void>(Argc);
    StartCoreApplication(Argv);
    Engine = new TEngine;
    return 0;
}

// Byte 0: the operator's switches (see TEngine::Configure). Byte 1: how the bytes are cut into
// pieces. The rest: what the client sends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2) {
        return 0;
    }
    Engine->Configure(Data[0]);
    auto [Client, Server] = Engine->Connect();
    const TFileDescriptor ServerView(::dup(Server.Get()));
    std::atomic<bool> Served{false};
    std::string Replies;
    std::thread Peer(RunClient, TPieces(std::span(Data + 2, Size - 2), Data[1], 4096), Client.Get(),
                     ServerView.Get(), std::cref(Served), std::ref(Replies));
    {
        const TWakeup Stop;
        TCommandConnection Connection(Server.Release(), Stop);
        Engine->Channel.Serve(Connection);
    }
    Served = true;
    Peer.join();
    // What startTransfer and stopTransfer hand to the main thread.
    QCoreApplication::sendPostedEvents();
    Check(Replies.empty() || Replies.ends_with("\r\n"), "every reply line ends with CR LF");
    return 0;
}
