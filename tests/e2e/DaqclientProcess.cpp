/*
 * Runs the daqclient binary as a child process with stdin read from /dev/null and stdout and
 * stderr on pipes. It collects both outputs with poll() until both pipes reach end of file, then
 * reaps the child and returns its exit code along with the text. One TDeadline bounds both the
 * reading and the reaping. When it expires, the child is killed and EWaitExpired carries
 * everything read so far. A death by signal throws runtime_error instead.
 */
#include "DaqclientProcess.h"

#include "common/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

[[noreturn]] void ThrowSystemError(int Error, const char* What) {
    throw std::system_error(Error, std::generic_category(), What);
}

} // namespace

std::string TDaqclientRun::Transcript() const {
    return "daqclient's exit status: " + std::to_string(ExitStatus) + "\ndaqclient's stdout:\n" +
           Stdout + "daqclient's stderr:\n" + Stderr;
}

TDaqclientRun RunDaqclient(const std::vector<std::string>& Arguments,
                           std::chrono::milliseconds Timeout) {
    int Out[2];
    int Err[2];
    // O_CLOEXEC keeps the original pipe descriptors out of the child; the dup2 file actions below
    // give the child its own copies as stdout and stderr.
    if (::pipe2(Out, O_CLOEXEC) != 0) {
        ThrowSystemError(errno, "pipe2");
    }
    const TFileDescriptor OutRead(Out[0]);
    TFileDescriptor OutWrite(Out[1]);
    if (::pipe2(Err, O_CLOEXEC) != 0) {
        ThrowSystemError(errno, "pipe2");
    }
    const TFileDescriptor ErrRead(Err[0]);
    TFileDescriptor ErrWrite(Err[1]);

    std::vector<std::string> Argv{DAQCLIENT_BINARY};
    Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Pointers;
    // Pointers points into Argv's strings, so Argv must stay alive and unresized until posix_spawn
    // has run.
    for (std::string& Argument : Argv) {
        Pointers.push_back(Argument.data());
    }
    Pointers.push_back(nullptr);

    posix_spawn_file_actions_t Actions;
    ::posix_spawn_file_actions_init(&Actions);
    ::posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&Actions, OutWrite.Get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&Actions, ErrWrite.Get(), STDERR_FILENO);
    pid_t Pid = -1;
    const int Spawned =
        ::posix_spawn(&Pid, Pointers.front(), &Actions, nullptr, Pointers.data(), environ);
    ::posix_spawn_file_actions_destroy(&Actions);
    if (Spawned != 0) {
        ThrowSystemError(Spawned, "posix_spawn daqclient");
    }
    // The parent's write ends must be closed here, or read() never returns 0 and the loop below
    // could only end at the deadline.
    OutWrite.Reset();
    ErrWrite.Reset();

    TDaqclientRun Run;
    const TDeadline Deadline(Timeout);
    // Returns the exception rather than throwing it, so each call site reads "throw Kill()". It
    // reaps the child so no zombie is left, and captures Run so the message holds the output read
    // up to that point.
    const auto Kill = [&] {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
        return EWaitExpired("daqclient did not end within " + std::to_string(Timeout.count()) +
                            " ms and was killed\n" + Run.Transcript());
    };
    std::array<pollfd, 2> Fds{{{OutRead.Get(), POLLIN, 0}, {ErrRead.Get(), POLLIN, 0}}};
    std::array<std::string*, 2> Texts{&Run.Stdout, &Run.Stderr};
    // A pipe is retired by setting its fd to -1, which poll() skips. The loop ends once both pipes
    // are retired.
    while (Fds[0].fd >= 0 || Fds[1].fd >= 0) {
        const int Ready = ::poll(Fds.data(), Fds.size(), Deadline.RemainingMs());
        if (Ready == 0 && Deadline.Expired()) {
            throw Kill();
        }
        for (std::size_t Index = 0; Index < Fds.size(); ++Index) {
            if (Fds[Index].fd < 0 || Fds[Index].revents == 0) {
                continue;
            }
            char Chunk[65536];
            const ssize_t Count = ::read(Fds[Index].fd, Chunk, sizeof Chunk);
            if (Count > 0) {
                Texts[Index]->append(Chunk, static_cast<std::size_t>(Count));
            } else if (Count == 0 || errno != EINTR) {
                Fds[Index].fd = -1;
            }
        }
    }
    int Status = 0;
    // Closed pipes do not prove the child has exited, so it is reaped with WNOHANG every 5 ms,
    // which keeps this wait under the same deadline.
    for (;;) {
        const pid_t Reaped = ::waitpid(Pid, &Status, WNOHANG);
        if (Reaped == Pid) {
            break;
        }
        if (Reaped < 0 && errno != EINTR) {
            ThrowSystemError(errno, "waitpid");
        }
        if (Deadline.Expired()) {
            throw Kill();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A status that is not a normal exit here means the child was ended by a signal.
    if (!WIFEXITED(Status)) {
        throw std::runtime_error("daqclient ended by signal " + std::to_string(WTERMSIG(Status)) +
                                 "\n" + Run.Transcript());
    }
    Run.ExitStatus = WEXITSTATUS(Status);
    return Run;
}
