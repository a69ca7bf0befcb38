#pragma once

#include "Deadline.h"
#include "common/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// The port N of a "listening on port N" line, or nothing for any other line.
std::optional<std::uint16_t> ListeningPort(const std::string& StderrLine);

// What Command() does with "listening on port N" lines that come before the answer.
enum class TListeningLines { tllReturn, tllSkip };

// The real daqemu binary in a child process, its stdin, stdout and stderr on pipes.
// A thread of its own drains stdout (the log) and stderr (the console's answers) at once,
// so the child never blocks on a full pipe while a test waits on a socket. Every wait is
// bounded and throws EWaitExpired, with the child's output so far, when the bound expires.
class TEmulatorProcess {
public:
    // Starts the binary with Arguments (not counting the program name), in this process's
    // environment with the Unset variables taken out and the "NAME=value" entries of Set put in.
    explicit TEmulatorProcess(const std::vector<std::string>& Arguments,
                              const std::vector<std::string>& Unset = {},
                              const std::vector<std::string>& Set = {});
    TEmulatorProcess(const TEmulatorProcess&) = delete;
    TEmulatorProcess& operator=(const TEmulatorProcess&) = delete;
    // Kills a child that still runs.
    ~TEmulatorProcess();

    // Reads stderr up to "listening on port N" and returns N.
    std::uint16_t WaitForListening(std::chrono::milliseconds Timeout = DefaultWait);

    // Writes one operator line to stdin and returns the next line on stderr.
    std::string Command(const std::string& Line,
                        TListeningLines Listening = TListeningLines::tllReturn,
                        std::chrono::milliseconds Timeout = DefaultWait);
    std::string NextStderrLine(std::chrono::milliseconds Timeout = DefaultWait);
    void CloseStdin();

    // Waits until a log line (time stamp stripped) at index From or later equals Line, or
    // begins with Prefix, and returns its index in LogLines().
    std::size_t WaitForLog(const std::string& Line, std::size_t From = 0,
                           std::chrono::milliseconds Timeout = DefaultWait);
    std::size_t WaitForLogStartingWith(const std::string& Prefix, std::size_t From = 0,
                                       std::chrono::milliseconds Timeout = DefaultWait);
    // The same for a line that matches the regular expression Pattern as a whole.
    std::size_t WaitForLogMatching(const std::string& Pattern, std::size_t From = 0,
                                   std::chrono::milliseconds Timeout = DefaultWait);
    // The log so far: RawLogLines() as written, LogLines() without the time stamps.
    std::vector<std::string> LogLines() const;
    std::vector<std::string> RawLogLines() const;
    std::vector<std::string> StderrLines() const;
    // Everything the child wrote, for a failing test's output.
    std::string Transcript() const;

    // While held, daqemu's stdout is not read, as a reader that has stopped reading would; the
    // pipe fills and daqemu's writes block. WaitForExit lets it go once daqemu has ended.
    void HoldLog(bool Hold);

    pid_t Pid() const { return FPid; }
    // Waits until daqemu has a handler of its own for the signal Number, which it installs once
    // its start-up is over (SigCgt in /proc/PID/status).
    void WaitForSignalHandler(int Number, std::chrono::milliseconds Timeout = DefaultWait);
    void Signal(int Number);
    // Waits for the child's end and returns its exit status once all its output is read.
    // A child that does not end in time is killed, and the wait throws.
    int WaitForExit(std::chrono::milliseconds Timeout = DefaultWait);
    // SIGTERM, then WaitForExit(); returns the status at once if the child has ended.
    int Stop(std::chrono::milliseconds Timeout = DefaultWait);

private:
    struct TOutput {
        std::vector<std::string> Lines;
        std::string Partial; // bytes after the last LF
        bool Closed = false;
    };

    void Drain();
    void Absorb(TOutput& Output, const char* Bytes, std::size_t Count);
    // Waits on FChanged until Ready holds; FLock must be held through Lock.
    void WaitUntil(std::unique_lock<std::mutex>& Lock, std::chrono::milliseconds Timeout,
                   const std::string& Awaited, const std::function<bool()>& Ready);
    std::size_t WaitForLogLine(std::size_t From, std::chrono::milliseconds Timeout,
                               const std::string& Awaited,
                               const std::function<bool(const std::string&)>& Matches);
    std::string TranscriptLocked() const;

    pid_t FPid = -1;
    std::optional<int> FExitStatus;
    TFileDescriptor FStdin;
    TFileDescriptor FStdout;
    TFileDescriptor FStderr;

    mutable std::mutex FLock; // guards FLog, FStderrLines and FStderrRead
    std::condition_variable FChanged;
    TOutput FLog;
    TOutput FStderrLines;
    std::size_t FStderrRead = 0; // stderr lines already handed out
    std::atomic<bool> FLogHeld{false};
    std::thread FDrainer;
};
