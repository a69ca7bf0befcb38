/*
 * Runs one daqemu per test for the end-to-end fixture and gives each test simple ways to talk to
 * it. SetUp starts the emulator headless on port 0, adds any fixture arguments and waits for its
 * listening port. ConnectClient and Ask talk to that port over TCP, and Set goes through the
 * console. TearDown prints the transcript when a test failed and expects exit status 0 from the
 * stop.
 */
#include "EmulatorTest.h"

#include <iostream>
#include <stdexcept>
#include <thread>

void TEmulatorTest::SetUp() {
    std::vector<std::string> Arguments{"--headless", "--port", "0"};
    const std::vector<std::string> Extra = ExtraArguments();
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    FEmulator = std::make_unique<TEmulatorProcess>(Arguments);
    // The port the system picked is read back here, and ConnectClient uses it when it is given 0.
    FPort = FEmulator->WaitForListening();
}

void TEmulatorTest::TearDown() {
    // SetUp may throw before FEmulator is assigned, and then there is no process to stop.
    if (!FEmulator) {
        return;
    }
    if (HasFailure()) {
        std::cout << FEmulator->Transcript();
    }
    EXPECT_EQ(FEmulator->Stop(), 0) << "exit status of daqemu after SIGTERM";
}

TTcpStream TEmulatorTest::ConnectClient(std::uint16_t ToPort) {
    const TDeadline Deadline(DefaultWait);
    while (!Deadline.Expired()) {
        TTcpStream Client = TTcpStream::Connect(ToPort != 0 ? ToPort : FPort);
        // A connection with no byte before the remaining time runs out is retried after 20 ms. One
        // that sends anything must send the greeting first.
        if (Client.AwaitBytes(std::chrono::milliseconds(Deadline.RemainingMs()))) {
            const std::string First = Client.ReadLine();
            if (First != Greeting) {
                throw std::runtime_error("a greeting \"" + Greeting + "\" was expected, not " +
                                         ::testing::PrintToString(First));
            }
            return Client;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw EWaitExpired("every connection within " + std::to_string(DefaultWait.count()) +
                       " ms was closed without a greeting");
}

std::string TEmulatorTest::Ask(TTcpStream& Client, const std::string& Line) {
    Client.Send(Line + "\r\n");
    return Client.ReadLine();
}

void TEmulatorTest::Set(const std::string& Name, const std::string& Value) {
    const std::string Answer = FEmulator->Command("set " + Name + " " + Value);
    if (Answer != "ok") {
        throw std::runtime_error("set " + Name + " " + Value + " was answered " + Answer);
    }
}
