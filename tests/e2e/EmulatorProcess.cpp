/*
 * Starts daqemu with fork and execve on three pipes, and runs a drainer thread that splits stdout
 * (the log) and stderr into lines under FLock, notifying FChanged after each change. Test-side
 * methods wait on FChanged through WaitUntil, each with a bound. Stderr lines are handed out once
 * each, in order, through FStderrRead, while log waits scan from an index the caller gives.
 * WaitForExit reaps the child, records FExitStatus, then waits until both outputs are closed so
 * transcripts are complete. The destructor closes stdin, kills a child not yet reaped and joins
 * the drainer.
 */
#include "EmulatorProcess.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

struct TPipe {
    TFileDescriptor Read;
    TFileDescriptor Write;
};

TPipe NewPipe() {
    int Fds[2];
    if (::pipe2(Fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    return {TFileDescriptor(Fds[0]), TFileDescriptor(Fds[1])};
}

// The log's time stamp is "hh:nn:ss.zzz " (12 characters and a blank); the time separator
// is the user's, so only the digits, the "." and the blank are checked.
std::string StripTimeStamp(const std::string& Line) {
    static constexpr std::size_t DigitAt[] = {0, 1, 3, 4, 6, 7, 9, 10, 11};
    // For example, "12:34:56.789 started" becomes "started", while "ready", being shorter than 13
    // characters, is returned as it is.
    if (Line.size() < 13 || Line[8] != '.' || Line[12] != ' ') {
        return Line;
    }
    for (const std::size_t Index : DigitAt) {
        if (Line[Index] < '0' || Line[Index] > '9') {
            return Line;
        }
    }
    return Line.substr(13);
}

std::string Milliseconds(std::chrono::milliseconds Duration) {
    return std::to_string(Duration.count()) + " ms";
}

} // namespace

TEmulatorProcess::TEmulatorProcess(const std::vector<std::string>& Arguments,
                                   const std::vector<std::string>& Unset,
                                   const std::vector<std::string>& Set) {
    // A test that writes to a child that has ended must fail with EPIPE, not die of SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    // Only the parent's ends are moved out below; the child's ends close when these locals die at
    // the end of the constructor, so the drainer sees end of file once daqemu exits.
    TPipe In = NewPipe();
    TPipe Out = NewPipe();
    TPipe Err = NewPipe();
    // Only our end of stdin: a full pipe must not block a test without a bound.
    ::fcntl(In.Write.Get(), F_SETFL, O_NONBLOCK);

    std::vector<std::string> Argv{DAQEMU_BINARY};
    Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Pointers;
    for (std::string& Argument : Argv) {
        Pointers.push_back(Argument.data());
    }
    Pointers.push_back(nullptr);
    // The Set entries come first; an inherited variable of the same name is kept as well unless
    // Unset names it.
    std::vector<std::string> Environment = Set;
    for (char** Entry = environ; *Entry != nullptr; ++Entry) {
        const std::string Variable(*Entry);
        // An entry with no "=" is taken whole as its name.
        const std::string Name = Variable.substr(0, Variable.find('='));
        if (std::find(Unset.begin(), Unset.end(), Name) == Unset.end()) {
            Environment.push_back(Variable);
        }
    }
    std::vector<char*> EnvironmentPointers;
    for (std::string& Variable : Environment) {
        EnvironmentPointers.push_back(Variable.data());
    }
    EnvironmentPointers.push_back(nullptr);
    // Built before fork, because the child may only make async-signal-safe calls and so cannot
    // allocate.
    const std::string ExecFailed = "cannot execute " + Argv.front() + "\n";
    const pid_t Parent = ::getpid();

    FPid = ::fork();
    if (FPid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (FPid == 0) {
        // Between fork and exec only async-signal-safe calls. The child must not outlive a
        // test that crashes, and gets the signal handling a shell would give it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child gives up at once.
        if (::getppid() != Parent) {
            ::_exit(127);
        }
        // An ignored SIGPIPE and a blocked signal mask both survive execve, so both are reset for
        // daqemu.
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t Empty;
        ::sigemptyset(&Empty);
        ::sigprocmask(SIG_SETMASK, &Empty, nullptr);
        ::dup2(In.Read.Get(), STDIN_FILENO);
        ::dup2(Out.Write.Get(), STDOUT_FILENO);
        ::dup2(Err.Write.Get(), STDERR_FILENO);
        // Nothing else of this test process: the emulator's descriptors are its own.
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
        ::execve(Pointers.front(), Pointers.data(), EnvironmentPointers.data());
        // Reached only when execve failed; 127 is the exit code a shell uses for a command it
        // cannot run.
        [[maybe_unused]] const ssize_t Ignored =
            ::write(STDERR_FILENO, ExecFailed.data(), ExecFailed.size());
        ::_exit(127);
    }
    FStdin = std::move(In.Write);
    FStdout = std::move(Out.Read);
    FStderr = std::move(Err.Read);
    // Started last, once FStdout and FStderr hold the descriptors it polls.
    FDrainer = std::thread([this] { Drain(); });
}

// Closing stdin first gives the child end of file on its input. The join must come after the kill,
// because the drainer ends only when both pipes close.
TEmulatorProcess::~TEmulatorProcess() {
    FStdin.Reset();
    if (!FExitStatus) {
        ::kill(FPid, SIGKILL);
        int Status = 0;
        ::waitpid(FPid, &Status, 0);
    }
    FDrainer.join();
}

void TEmulatorProcess::Drain() {
    pollfd Fds[2] = {{FStdout.Get(), POLLIN, 0}, {FStderr.Get(), POLLIN, 0}};
    TOutput* Outputs[2] = {&FLog, &FStderrLines};
    int Open = 2;
    while (Open > 0) {
        // While held, stdout asks for no events, so its data stays in the pipe while stderr is
        // still read.
        const bool Held = FLogHeld.load();
        if (Fds[0].fd >= 0) {
            Fds[0].events = Held ? 0 : POLLIN;
        }
        // While the log is held, the wait ends now and then to see whether it still is.
        if (::poll(Fds, 2, Held ? 20 : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // After a real poll failure, both pipes are marked so each is read; a failing read is
            // then treated like end of file and retires that pipe instead of spinning.
            Fds[0].revents = Fds[1].revents = POLLERR;
        }
        for (int Index = 0; Index < 2; ++Index) {
            if (Fds[Index].fd < 0 || Fds[Index].revents == 0) {
                continue;
            }
            char Chunk[65536];
            const ssize_t Count = ::read(Fds[Index].fd, Chunk, sizeof Chunk);
            // An interrupted read is retried on the next poll round.
            if (Count < 0 && errno == EINTR) {
                continue;
            }
            const std::lock_guard Guard(FLock);
            TOutput& Output = *Outputs[Index];
            if (Count > 0) {
                Absorb(Output, Chunk, static_cast<std::size_t>(Count));
            } else {
                // A last line without a closing LF still becomes a line at end of file.
                if (!Output.Partial.empty()) {
                    Output.Lines.push_back(std::exchange(Output.Partial, {}));
                }
                Output.Closed = true;
                Fds[Index].fd = -1;
                --Open;
            }
            FChanged.notify_all();
        }
    }
}

void TEmulatorProcess::HoldLog(bool Hold) {
    // FLogHeld is atomic because the drainer reads it without FLock.
    FLogHeld = Hold;
}

void TEmulatorProcess::Absorb(TOutput& Output, const char* Bytes, std::size_t Count) {
    Output.Partial.append(Bytes, Count);
    std::size_t Start = 0;
    // Example: Partial "ab" plus "c\nde\n f" gives "abc\nde\n f". The lines "abc" (End 3) and "de"
    // (End 6) are taken, Start becomes 7, and Partial keeps " f".
    for (std::size_t End = Output.Partial.find('\n'); End != std::string::npos;
         End = Output.Partial.find('\n', Start)) {
        Output.Lines.push_back(Output.Partial.substr(Start, End - Start));
        Start = End + 1;
    }
    Output.Partial.erase(0, Start);
}

void TEmulatorProcess::WaitUntil(std::unique_lock<std::mutex>& Lock,
                                 std::chrono::milliseconds Timeout, const std::string& Awaited,
                                 const std::function<bool()>& Ready) {
    // The predicate is checked first and after every notification, so a condition already true
    // returns at once. The message uses TranscriptLocked because FLock is already held and is not
    // recursive.
    if (!FChanged.wait_for(Lock, Timeout, Ready)) {
        throw EWaitExpired("waited " + Milliseconds(Timeout) + " for " + Awaited + "\n" +
                           TranscriptLocked());
    }
}

std::optional<std::uint16_t> ListeningPort(const std::string& StderrLine) {
    static const std::string Prefix = "listening on port ";
    if (!StderrLine.starts_with(Prefix)) {
        return std::nullopt;
    }
    std::uint16_t Port = 0;
    const char* const End = StderrLine.data() + StderrLine.size();
    // For example, "listening on port 8080" gives 8080. "listening on port 8080x" stops early, and
    // a number above 65535 reports out of range; both give nothing.
    const auto [Stop, Error] = std::from_chars(StderrLine.data() + Prefix.size(), End, Port);
    if (Error != std::errc() || Stop != End) {
        return std::nullopt;
    }
    return Port;
}

std::uint16_t TEmulatorProcess::WaitForListening(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    for (;;) {
        // Lines before the port line are consumed and dropped.
        const std::string Line = NextStderrLine(std::chrono::milliseconds(Deadline.RemainingMs()));
        if (const std::optional<std::uint16_t> Port = ListeningPort(Line)) {
            return *Port;
        }
    }
}

std::string TEmulatorProcess::Command(const std::string& Line, TListeningLines Listening,
                                      std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    const std::string Bytes = Line + "\n";
    std::size_t Written = 0;
    // Partial writes continue from Written. Since stdin is non-blocking, EAGAIN waits for POLLOUT
    // under the same deadline that later bounds the answer.
    while (Written < Bytes.size()) {
        const ssize_t Count = ::write(FStdin.Get(), Bytes.data() + Written, Bytes.size() - Written);
        if (Count >= 0) {
            Written += static_cast<std::size_t>(Count);
        } else if (errno == EAGAIN) {
            pollfd Entry{FStdin.Get(), POLLOUT, 0};
            if (::poll(&Entry, 1, Deadline.RemainingMs()) == 0 && Deadline.Expired()) {
                throw EWaitExpired("waited " + Milliseconds(Timeout) +
                                   " for room in daqemu's stdin");
            }
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "writing daqemu's stdin");
        }
    }
    // With tllSkip, port lines are consumed and dropped until some other line arrives.
    for (;;) {
        std::string Answer = NextStderrLine(std::chrono::milliseconds(Deadline.RemainingMs()));
        if (Listening == TListeningLines::tllReturn || !ListeningPort(Answer)) {
            return Answer;
        }
    }
}

std::string TEmulatorProcess::NextStderrLine(std::chrono::milliseconds Timeout) {
    std::unique_lock Lock(FLock);
    WaitUntil(Lock, Timeout, "a line on daqemu's stderr",
              [this] { return FStderrRead < FStderrLines.Lines.size() || FStderrLines.Closed; });
    // The predicate held with no unread line, so stderr has closed.
    if (FStderrRead == FStderrLines.Lines.size()) {
        throw std::runtime_error("daqemu closed its stderr\n" + TranscriptLocked());
    }
    // Advancing FStderrRead means each line goes to exactly one of NextStderrLine, Command or
    // WaitForListening.
    return FStderrLines.Lines[FStderrRead++];
}

void TEmulatorProcess::CloseStdin() {
    FStdin.Reset();
}

std::size_t
TEmulatorProcess::WaitForLogLine(std::size_t From, std::chrono::milliseconds Timeout,
                                 const std::string& Awaited,
                                 const std::function<bool(const std::string&)>& Matches) {
    std::unique_lock Lock(FLock);
    std::size_t Next = From;
    // Next is captured by reference, so each wake-up resumes scanning where the last one stopped;
    // on success it holds the matching index. A From beyond the end waits until the log grows past
    // it.
    WaitUntil(Lock, Timeout, Awaited, [&] {
        for (; Next < FLog.Lines.size(); ++Next) {
            if (Matches(StripTimeStamp(FLog.Lines[Next]))) {
                return true;
            }
        }
        return false;
    });
    return Next;
}

std::size_t TEmulatorProcess::WaitForLog(const std::string& Line, std::size_t From,
                                         std::chrono::milliseconds Timeout) {
    return WaitForLogLine(From, Timeout, "the log line \"" + Line + "\"",
                          [&Line](const std::string& Text) { return Text == Line; });
}

std::size_t TEmulatorProcess::WaitForLogStartingWith(const std::string& Prefix, std::size_t From,
                                                     std::chrono::milliseconds Timeout) {
    return WaitForLogLine(From, Timeout, "a log line beginning with \"" + Prefix + "\"",
                          [&Prefix](const std::string& Text) { return Text.starts_with(Prefix); });
}

std::size_t TEmulatorProcess::WaitForLogMatching(const std::string& Pattern, std::size_t From,
                                                 std::chrono::milliseconds Timeout) {
    // The expression is built before the wait, so an invalid Pattern throws std::regex_error
    // without waiting.
    const std::regex Expression(Pattern);
    return WaitForLogLine(
        From, Timeout, "a log line matching \"" + Pattern + "\"",
        [&Expression](const std::string& Text) { return std::regex_match(Text, Expression); });
}

std::vector<std::string> TEmulatorProcess::LogLines() const {
    std::vector<std::string> Lines = RawLogLines();
    for (std::string& Line : Lines) {
        Line = StripTimeStamp(Line);
    }
    return Lines;
}

std::vector<std::string> TEmulatorProcess::RawLogLines() const {
    const std::lock_guard Guard(FLock);
    return FLog.Lines;
}

std::vector<std::string> TEmulatorProcess::StderrLines() const {
    const std::lock_guard Guard(FLock);
    return FStderrLines.Lines;
}

std::string TEmulatorProcess::Transcript() const {
    const std::lock_guard Guard(FLock);
    return TranscriptLocked();
}

std::string TEmulatorProcess::TranscriptLocked() const {
    std::string Text = "daqemu's stdout (the log):\n";
    for (const std::string& Line : FLog.Lines) {
        Text += "  " + Line + "\n";
    }
    Text += "daqemu's stderr:\n";
    for (const std::string& Line : FStderrLines.Lines) {
        Text += "  " + Line + "\n";
    }
    return Text;
}

void TEmulatorProcess::WaitForSignalHandler(int Number, std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    const auto Catches = [&] {
        // The file is reopened on each check; once it cannot be read, the check reports false
        // until the deadline.
        std::ifstream Status("/proc/" + std::to_string(FPid) + "/status");
        for (std::string Line; std::getline(Status, Line);) {
            if (Line.starts_with("SigCgt:")) {
                // The SigCgt field is a hex bit mask in which signal N is bit N-1. For example,
                // for signal 15 a mask of 4000 gives (0x4000 >> 14) & 1 = 1.
                return (std::stoull(Line.substr(7), nullptr, 16) >> (Number - 1) & 1) != 0;
            }
        }
        return false;
    };
    while (!Catches()) {
        if (Deadline.Expired()) {
            throw EWaitExpired("daqemu had no handler for signal " + std::to_string(Number) +
                               " within " + Milliseconds(Timeout) + "\n" + Transcript());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TEmulatorProcess::Signal(int Number) {
    // After reaping, the pid may belong to another process, so no signal is sent.
    if (FExitStatus) {
        throw std::logic_error("daqemu has already ended");
    }
    ::kill(FPid, Number);
}

int TEmulatorProcess::WaitForExit(std::chrono::milliseconds Timeout) {
    const TDeadline Deadline(Timeout);
    while (!FExitStatus) {
        int Status = 0;
        // Polling with WNOHANG every 5 ms keeps the reap within the deadline.
        const pid_t Reaped = ::waitpid(FPid, &Status, WNOHANG);
        if (Reaped == FPid) {
            FExitStatus = Status;
        } else if (Reaped < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "waitpid");
        } else if (Deadline.Expired()) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, &Status, 0);
            // Recording the status keeps the destructor from killing or reaping the pid again.
            FExitStatus = Status;
            throw EWaitExpired("daqemu did not end within " + Milliseconds(Timeout) +
                               " and was killed\n" + Transcript());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Releasing the hold lets the drainer read the rest of the log up to its end.
    HoldLog(false);
    {
        std::unique_lock Lock(FLock);
        // This wait gets the whole Timeout again, not what the reap left of it.
        WaitUntil(Lock, Timeout, "the end of daqemu's output",
                  [this] { return FLog.Closed && FStderrLines.Closed; });
    }
    // FExitStatus stays set, so a later call returns or throws again without waiting.
    if (WIFSIGNALED(*FExitStatus)) {
        throw std::runtime_error("daqemu ended by signal " +
                                 std::to_string(WTERMSIG(*FExitStatus)) + "\n" + Transcript());
    }
    return WEXITSTATUS(*FExitStatus);
}

int TEmulatorProcess::Stop(std::chrono::milliseconds Timeout) {
    // A child that has already ended is not signalled; WaitForExit then reports its recorded
    // status.
    if (!FExitStatus) {
        Signal(SIGTERM);
    }
    return WaitForExit(Timeout);
}
