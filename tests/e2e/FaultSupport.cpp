/*
 * Reads a process's threads, descriptors and children from /proc and numbers from /proc/sys, and
 * drives the client side of the emulator's command and data connections. ResourcesOf combines
 * ThreadNames, DescriptorTargets and KindOf into sorted lists. Two snapshots taken before and
 * after a test therefore compare with operator== regardless of directory order and of new sockets'
 * inodes, and ToString renders a mismatch through Tally. EmulatorPid finds the process to snapshot
 * among this test's children. OpenAndDrop and TDataSocket end connections with a close, a reset or
 * a half-close, and read under deadlines.
 */
#include "FaultSupport.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Turns the current errno into a std::system_error, so it must be called right after the failing
// call, before anything else can overwrite errno.
[[noreturn]] void ThrowSystemError(const char* What) {
    throw std::system_error(errno, std::generic_category(), What);
}

// The names of a process's threads, sorted.
std::vector<std::string> ThreadNames(pid_t Pid) {
    std::vector<std::string> Names;
    std::error_code Error;
    // The error_code overload makes a process that has already gone yield an empty list instead of
    // an exception.
    for (const auto& Entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
        std::ifstream Comm(Entry.path() / "comm");
        std::string Name;
        std::getline(Comm, Name);
        Names.push_back(Name);
    }
    std::sort(Names.begin(), Names.end());
    return Names;
}

// "socket:[1234]" as "socket"; a path or "anon_inode:[eventfd]" as it is.
std::string KindOf(const std::string& Target) {
    // Trace "socket:[1234]": Bracket is 6, and the first non-digit from 8 is the ']' at 12, the
    // last character, so "socket" is returned. In "anon_inode:[eventfd]" the first non-digit is
    // 'e', not the last character, so the text is kept whole.
    const std::size_t Bracket = Target.find(":[");
    if (Bracket == std::string::npos ||
        Target.find_first_not_of("0123456789", Bracket + 2) != Target.size() - 1) {
        return Target;
    }
    return Target.substr(0, Bracket);
}

// "a, b ×2, c" for sorted Items.
std::string Tally(const std::vector<std::string>& Items) {
    std::string Text;
    // Each pass finds the end of a run of equal items, writes the item once and adds " xN" for a
    // run longer than one, so {"a","b","b","c"} gives "a, b x2, c". Runs only merge when the input
    // is sorted; an empty list gives "".
    for (auto Item = Items.begin(); Item != Items.end();) {
        const auto End = std::find_if(Item, Items.end(),
                                      [&](const std::string& Other) { return Other != *Item; });
        Text += (Text.empty() ? "" : ", ") + *Item;
        if (End - Item > 1) {
            Text += " x" + std::to_string(End - Item);
        }
        Item = End;
    }
    return Text;
}

std::vector<pid_t> ChildrenOf(pid_t Pid) {
    std::vector<pid_t> Children;
    for (const auto& Entry : std::filesystem::directory_iterator("/proc")) {
        const std::string Name = Entry.path().filename();
        if (Name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream Stat(Entry.path() / "stat");
        const std::string Line((std::istreambuf_iterator<char>(Stat)),
                               std::istreambuf_iterator<char>());
        // The command name in stat is in parentheses and may contain blanks or ')', so parsing
        // starts after the last ')', where the state letter and then the parent pid follow. A
        // process that vanished gives an empty line and is skipped.
        const std::size_t CommEnd = Line.rfind(')');
        if (CommEnd == std::string::npos) {
            continue;
        }
        std::istringstream Rest(Line.substr(CommEnd + 1));
        char State = 0;
        pid_t Parent = 0;
        if (Rest >> State >> Parent && Parent == Pid) {
            Children.push_back(static_cast<pid_t>(std::stoi(Name)));
        }
    }
    return Children;
}

// What each open descriptor of a process refers to ("socket:[1234]", "pipe:[99]", a path).
std::vector<std::string> DescriptorTargets(pid_t Pid) {
    std::vector<std::string> Targets;
    std::error_code Error;
    for (const auto& Entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Error)) {
        // A failed readlink yields an empty path and so an empty entry; a missing process yields
        // no entries at all.
        Targets.push_back(std::filesystem::read_symlink(Entry.path(), Error).string());
    }
    return Targets;
}

} // namespace

// Only direct children of this test process whose comm is daqemu count; finding none or several
// both throw.
pid_t EmulatorPid() {
    std::vector<pid_t> Found;
    for (const pid_t Child : ChildrenOf(::getpid())) {
        std::ifstream Comm("/proc/" + std::to_string(Child) + "/comm");
        std::string Name;
        if (std::getline(Comm, Name) && Name == "daqemu") {
            Found.push_back(Child);
        }
    }
    if (Found.size() != 1) {
        throw std::runtime_error("expected one daqemu child of this test, found " +
                                 std::to_string(Found.size()));
    }
    return Found.front();
}

TProcessResources ResourcesOf(pid_t Pid) {
    // Pipes are left out: the emulator opens none for a connection, while a sanitizer's runtime
    // opens and closes its own (to its symbolizer, a child process started for a report, a
    // suppressed one too) at moments of its choosing.
    std::vector<std::string> Own;
    for (const std::string& Target : DescriptorTargets(Pid)) {
        if (std::string Kind = KindOf(Target); Kind != "pipe") {
            Own.push_back(std::move(Kind));
        }
    }
    std::sort(Own.begin(), Own.end());
    return {ThreadNames(Pid), Own};
}

// Example: threads {"a","b"} and descriptors {"socket","socket"} give "2 threads (a, b) and 2 file
// descriptors (socket x2)".
std::string ToString(const TProcessResources& Resources) {
    return std::to_string(Resources.Threads.size()) + " threads (" + Tally(Resources.Threads) +
           ") and " + std::to_string(Resources.Descriptors.size()) + " file descriptors (" +
           Tally(Resources.Descriptors) + ")";
}

std::int64_t KernelSetting(const std::string& Name, std::size_t Field) {
    std::ifstream File("/proc/sys/" + Name);
    std::int64_t Value = 0;
    // Reads Field+1 whitespace-separated numbers and keeps the last; a missing file or too few
    // values makes a read fail and throws.
    for (std::size_t Index = 0; Index <= Field; ++Index) {
        if (!(File >> Value)) {
            throw std::runtime_error("cannot read field " + std::to_string(Field) +
                                     " of /proc/sys/" + Name);
        }
    }
    return Value;
}

bool OpenAndDrop(std::uint16_t Port, TClientDrop How, bool AfterGreeting) {
    // A blocking connect on the loopback: the kernel completes it whether or not the emulator
    // has accepted yet.
    const TFileDescriptor Socket = SystemCall([Port] {
        TFileDescriptor New = NewTcpSocket(ifIpv4, bmBlocking);
        ::Connect(New, TSocketAddress::LoopbackIpv4(Port));
        return New;
    });
    bool Greeted = false;
    // POLLIN fires for a greeting and also for the emulator's close; the peek then tells them
    // apart, 1 byte meaning a greeting and 0 meaning end of stream, and it leaves the byte unread.
    if (AfterGreeting) {
        if (!PollFor(Socket.Get(), POLLIN, TDeadline(DefaultWait))) {
            throw EWaitExpired("waited " + std::to_string(DefaultWait.count()) +
                               " ms for a greeting or the close");
        }
        char Byte = 0;
        Greeted = ::recv(Socket.Get(), &Byte, 1, MSG_PEEK) == 1;
    }
    // Every case ends with Socket's destructor closing it at return; the cases differ only in what
    // happens before that close.
    switch (How) {
    case cdClose:
        break;
    case cdReset: {
        const linger Abort{1, 0};
        ::setsockopt(Socket.Get(), SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
        break;
    }
    case cdMidLine: {
        try {
            SendAll(Socket, "getSampleRa");
        } catch (const ESocketError&) {
            // The emulator may have closed the connection already; that is no failure here.
        }
        break;
    }
    }
    return Greeted;
}

std::size_t TDataSocket::ReadSome(std::span<std::uint8_t> Into, std::chrono::milliseconds Timeout) {
    // ReceiveBefore gives no value once the deadline passes, which becomes EWaitExpired; a Count
    // of 0 is the emulator's close and is returned as is.
    const std::optional<TReceived> Got = ReceiveBefore(FSocket, Into, TDeadline(Timeout));
    if (!Got) {
        throw EWaitExpired("waited " + std::to_string(Timeout.count()) +
                           " ms for data on the data connection");
    }
    return Got->Count;
}

void TDataSocket::ReadExactly(std::span<std::uint8_t> Into, std::chrono::milliseconds Timeout) {
    // One deadline covers the whole loop, not each read, and the max with 1 turns a spent deadline
    // into one last 1 ms try instead of a zero timeout. Example: 10 bytes arriving as 4 then 6
    // shrink the span to 6, then 0.
    const TDeadline Deadline(Timeout);
    while (!Into.empty()) {
        const std::size_t Got =
            ReadSome(Into, std::chrono::milliseconds(std::max(Deadline.RemainingMs(), 1)));
        if (Got == 0) {
            throw std::runtime_error("the data connection closed " + std::to_string(Into.size()) +
                                     " bytes early");
        }
        Into = Into.subspan(Got);
    }
}

void TDataSocket::Reset() {
    // The linger option only acts at the close, so it is set before FSocket is reset; if setting
    // it fails, the throw leaves the descriptor open.
    const linger Abort{1, 0};
    if (::setsockopt(FSocket.Get(), SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort) != 0) {
        ThrowSystemError("setsockopt SO_LINGER");
    }
    FSocket.Reset();
}

void TDataSocket::Close() {
    FSocket.Reset();
}

void TDataSocket::ShutdownSending() {
    // SHUT_WR sends the end of stream while the receiving direction stays open, so ReadSome still
    // returns the emulator's last bytes.
    if (::shutdown(FSocket.Get(), SHUT_WR) != 0) {
        ThrowSystemError("shutdown");
    }
}
