#pragma once

#include "EmulatorProcess.h"
#include "Sockets.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The greeting that a client receives with the start values.
inline const std::string Greeting = "+CONNECTED to: Internal Server Emulator";

// Fixture of the end-to-end tests: a fresh daqemu per test, headless on a port the system
// picks, stopped with SIGTERM at the end; its log and stderr are printed when a test fails.
class TEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Arguments after "--headless --port 0"; a fixture overrides this to start differently.
    virtual std::vector<std::string> ExtraArguments() const { return {}; }

    TEmulatorProcess& Emulator() { return *FEmulator; }
    std::uint16_t Port() const { return FPort; }

    // Connects a client and reads the greeting. The server serves one client at a time and
    // frees its slot only after the previous connection has ended, so a connection that is
    // closed at once without a byte is tried again, within the usual bound.
    TTcpStream ConnectClient(std::uint16_t ToPort = 0);
    // Sends one command line and returns the one reply line.
    static std::string Ask(TTcpStream& Client, const std::string& Line);
    // Changes a setting through the console; anything but "ok" ends the test.
    void Set(const std::string& Name, const std::string& Value);

private:
    std::unique_ptr<TEmulatorProcess> FEmulator;
    std::uint16_t FPort = 0;
};
