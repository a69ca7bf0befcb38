/*
 * Exercises the socket helpers over real loopback connections. Most tests start with
 * ConnectedPair, which listens on a port the system picks, connects and accepts. They then close
 * one end so that ReadToClose can drain the other. Every wait and connect has a deadline of Bound
 * from now, so a broken helper fails the test instead of hanging it.
 */
#include "common/Socket.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr auto Bound = 10s;

// A connected pair over the IPv4 loopback, both ends non-blocking.
struct TPair {
    TFileDescriptor Client;
    TFileDescriptor Server;
};

TPair ConnectedPair() {
    const TFileDescriptor Listener = ListenOn(0);
    TPair Pair;
    Pair.Client = ConnectTo("127.0.0.1", LocalPort(Listener), TClock::now() + Bound);
    // The accept is non-blocking and yields a closed descriptor when nothing is pending, so wait
    // for the listener to become readable first.
    EXPECT_EQ(WaitFor(Listener.Get(), POLLIN, TClock::now() + Bound), wrReady);
    Pair.Server = Accept(Listener, bmNonBlocking);
    EXPECT_TRUE(Pair.Server.IsOpen());
    return Pair;
}

// Everything that arrives on Socket until the peer closes.
std::string ReadToClose(const TFileDescriptor& Socket) {
    std::string Text;
    // Count 0 without Closed only means nothing has arrived yet, so the loop waits and reads
    // again. Bytes that come together with the close are kept. A wait that ends unready records a
    // failure and returns what was read.
    for (;;) {
        std::uint8_t Chunk[256];
        const TReceived Got = ReceiveSome(Socket, Chunk, prIsError);
        Text.append(reinterpret_cast<const char*>(Chunk), Got.Count);
        if (Got.Closed) {
            return Text;
        }
        if (Got.Count == 0 && WaitFor(Socket.Get(), POLLIN, TClock::now() + Bound) != wrReady) {
            ADD_FAILURE() << "the peer did not close";
            return Text;
        }
    }
}

} // namespace

TEST(TSocketErrorTest, NamesTheOperationAndTheSystemsText) {
    const ESocketError Error("connect", ECONNREFUSED);
    EXPECT_STREQ(Error.what(), "connect: Connection refused");
    EXPECT_EQ(Error.Operation(), "connect");
    EXPECT_EQ(Error.Error(), ECONNREFUSED);

    const ESocketError Other("the server takes no more bytes");
    EXPECT_STREQ(Other.what(), "the server takes no more bytes");
    EXPECT_EQ(Other.Operation(), "");
    EXPECT_EQ(Other.Error(), 0);
}

TEST(TSocketErrorTest, TextIsTheEnglishDescription) {
    EXPECT_EQ(SystemErrorText(ECONNRESET), "Connection reset by peer");
    EXPECT_EQ(SystemErrorText(99999), "error 99999");
}

// A past deadline gives 0. A year ahead is about 31.5 billion ms, more than an int holds, so it is
// capped at 1 << 30, which is 1,073,741,824 ms or about 12.4 days.
TEST(TSocketTest, MillisecondsUntilRoundsUpAndStopsAtZero) {
    EXPECT_EQ(MillisecondsUntil(TClock::now() - 1s), 0);
    const int Left = MillisecondsUntil(TClock::now() + 1500ms);
    EXPECT_GT(Left, 0);
    EXPECT_LE(Left, 1500);
    EXPECT_EQ(MillisecondsUntil(TClock::now() + std::chrono::hours(24 * 365)), 1 << 30);
}

// A raised wake-up ends even a wait with no deadline as wrWoken and stays raised. It also wins
// over a socket that is ready.
TEST(TSocketTest, ARaisedWakeupEndsAWaitAndStaysRaised) {
    const TPair Pair = ConnectedPair();
    TWakeup Wakeup;
    EXPECT_FALSE(Wakeup.IsRaised());
    EXPECT_EQ(WaitFor(Pair.Server.Get(), POLLIN, TClock::now(), &Wakeup), wrTimeout);
    Wakeup.Raise();
    EXPECT_TRUE(Wakeup.IsRaised());
    EXPECT_EQ(WaitFor(Pair.Server.Get(), POLLIN, std::nullopt, &Wakeup), wrWoken);
    // Also when the socket is ready.
    ASSERT_TRUE(SendAll(Pair.Client, "x"));
    EXPECT_EQ(WaitFor(Pair.Server.Get(), POLLIN, std::nullopt, &Wakeup), wrWoken);
    // Without the wake-up the same socket reports ready, so the byte had arrived while the woken
    // wait still said wrWoken.
    EXPECT_EQ(WaitFor(Pair.Server.Get(), POLLIN, TClock::now() + Bound), wrReady);
}

// The list form of SendAll sends its pieces in order, and the empty piece adds nothing.
TEST(TSocketTest, PiecesArriveInOrderAndEmptyOnesAreSkipped) {
    TPair Pair = ConnectedPair();
    ASSERT_TRUE(SendAll(Pair.Client, {"+OK 1", "", "\r\n"}, TClock::now() + Bound));
    ASSERT_TRUE(SendAll(Pair.Client, "second", TClock::now() + Bound));
    ASSERT_EQ(SendSome(Pair.Client, "!"), 1u);
    Pair.Client.Reset();
    EXPECT_EQ(ReadToClose(Pair.Server), "+OK 1\r\nsecond!");
}

// No data yet reads as Count 0 with Closed false, the pair that ReadToClose treats as a reason to
// wait.
TEST(TSocketTest, ANonBlockingReadOfNothingIsNeitherDataNorAClose) {
    const TPair Pair = ConnectedPair();
    std::uint8_t Chunk[16];
    const TReceived Got = ReceiveSome(Pair.Server, Chunk, prIsError);
    EXPECT_EQ(Got.Count, 0u);
    EXPECT_FALSE(Got.Closed);
    // Nobody is waiting on a non-blocking listener either.
    const TFileDescriptor Listener = ListenOn(0);
    EXPECT_FALSE(Accept(Listener, bmNonBlocking).IsOpen());
}

// prIsClose reports the reset as Closed. prIsError throws an ESocketError that names recv and
// keeps ECONNRESET.
TEST(TSocketTest, AResetIsACloseOrAFailureAsTheReaderSays) {
    for (const TPeerReset Meaning : {prIsClose, prIsError}) {
        TPair Pair = ConnectedPair();
        // A close with bytes unread resets the connection.
        ASSERT_TRUE(SendAll(Pair.Server, "unread"));
        // Let the bytes reach the client's receive buffer first. Closing with them unread makes
        // TCP send a reset instead of a normal close.
        ASSERT_EQ(WaitFor(Pair.Client.Get(), POLLIN, TClock::now() + Bound), wrReady);
        Pair.Client.Reset();
        ASSERT_EQ(WaitFor(Pair.Server.Get(), POLLIN, TClock::now() + Bound), wrReady);
        std::uint8_t Chunk[16];
        if (Meaning == prIsClose) {
            EXPECT_TRUE(ReceiveSome(Pair.Server, Chunk, Meaning).Closed);
        } else {
            try {
                ReceiveSome(Pair.Server, Chunk, Meaning);
                ADD_FAILURE() << "a reset read as no failure";
            } catch (const ESocketError& E) {
                EXPECT_EQ(E.Error(), ECONNRESET);
                EXPECT_STREQ(E.what(), "recv: Connection reset by peer");
            }
        }
    }
}

// Closing the listener at the end of this block leaves its port with nothing listening, so the
// connect below is refused.
TEST(TSocketTest, ARefusedConnectionNamesTheTarget) {
    std::uint16_t Closed = 0;
    {
        const TFileDescriptor Listener = ListenOn(0);
        Closed = LocalPort(Listener);
    }
    try {
        ConnectTo("127.0.0.1", Closed, TClock::now() + Bound);
        FAIL() << "a connection to a closed port succeeded";
    } catch (const ESocketError& E) {
        EXPECT_EQ(std::string(E.what()),
                  "cannot connect to 127.0.0.1:" + std::to_string(Closed) + ": Connection refused");
        EXPECT_EQ(E.Error(), ECONNREFUSED);
    }
}

// The IPv6 half uses blocking calls and a backlog of 1. Connect can return before Accept because
// the kernel completes the handshake against the listen backlog.
TEST(TSocketTest, PeerAddressIsNumericIpv4AndEmptyForIpv6) {
    const TPair Pair = ConnectedPair();
    EXPECT_EQ(PeerAddress(Pair.Server), "127.0.0.1");

    const TFileDescriptor Listener = NewTcpSocket(ifIpv6, bmBlocking);
    Listen(Listener, TSocketAddress::LoopbackIpv6(0), 1, arNone);
    const TFileDescriptor Client = NewTcpSocket(ifIpv6, bmBlocking);
    EXPECT_TRUE(Connect(Client, TSocketAddress::LoopbackIpv6(LocalPort(Listener))));
    const TFileDescriptor Server = Accept(Listener, bmBlocking);
    ASSERT_TRUE(Server.IsOpen());
    EXPECT_EQ(PeerAddress(Server), "");
}

// The bytes are stored in written order, 10 first and 3 last. IPv6 text, a host name or empty text
// give no value.
TEST(TSocketAddressTest, ParsesNumericIpv4Only) {
    const std::optional<TSocketAddress> Address = TSocketAddress::ParseIpv4("10.1.2.3", 7);
    ASSERT_TRUE(Address);
    EXPECT_EQ(Address->Family, ifIpv4);
    EXPECT_EQ(Address->Port, 7);
    EXPECT_EQ(Address->Address[0], 10);
    EXPECT_EQ(Address->Address[3], 3);
    EXPECT_FALSE(TSocketAddress::ParseIpv4("::1", 7));
    EXPECT_FALSE(TSocketAddress::ParseIpv4("localhost", 7));
    EXPECT_FALSE(TSocketAddress::ParseIpv4("", 7));
}
