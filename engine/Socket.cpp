/*
 * Implements the POSIX helpers that the worker threads block in. TWakeup wraps an eventfd that any
 * thread can raise. WaitFor polls one descriptor together with that eventfd, keeping a fixed
 * deadline across interrupted polls. Nothing here reads the eventfd's counter, so once raised it
 * stays readable and ends every later wait as well. The remaining functions set socket options or
 * turn addresses and errno values into text, and the option setters throw ENetworkError on
 * failure.
 */
#include "engine/Socket.h"

#include "engine/EngineErrors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// The counter starts at zero, meaning not raised; non-blocking makes Raise fail at once instead of
// blocking when the counter is full.
TWakeup::TWakeup() : FFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!FFd.IsOpen())
        throw ENetworkError(QStringLiteral("cannot create a wake-up: ") + SystemErrorText(errno));
}

void TWakeup::Raise() {
    const std::uint64_t One = 1;
    // The counter only has to become non-zero; a full counter is raised already.
    [[maybe_unused]] const ssize_t Written = ::write(FFd.Get(), &One, sizeof One);
}

bool TWakeup::IsRaised() const {
    // A zero timeout only tests readability without reading the counter, so the flag is not
    // consumed.
    pollfd P{FFd.Get(), POLLIN, 0};
    return ::poll(&P, 1, 0) > 0;
}

TWaitResult WaitFor(int Fd, short Events, const TWakeup* Wakeup,
                    std::chrono::milliseconds Timeout) {
    // Without a wake-up only the first entry is polled, so the -1 descriptor in the second is
    // never used.
    pollfd Polled[2] = {{Fd, Events, 0}, {Wakeup ? Wakeup->Fd() : -1, POLLIN, 0}};
    // The deadline is fixed once, so a retry after EINTR waits only for the time left: with 100 ms
    // and a signal after 40.2 ms, the next poll gets ceil(59.8) = 60 ms.
    const auto Deadline = std::chrono::steady_clock::now() + Timeout;
    while (true) {
        int Ms = -1;
        // A negative timeout keeps Ms at -1, which makes poll wait without limit; a passed
        // deadline is clamped to 0, a pure check.
        if (Timeout.count() >= 0) {
            const auto Left = std::chrono::ceil<std::chrono::milliseconds>(
                Deadline - std::chrono::steady_clock::now());
            Ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(Left.count(), 0));
        }
        const int Ready = ::poll(Polled, Wakeup ? 2 : 1, Ms);
        if (Ready < 0) {
            if (errno == EINTR)
                continue;
            throw ENetworkError(SystemErrorText(errno));
        }
        // The wake-up is tested first, so a stop wins even when Fd is ready at the same time.
        if (Wakeup && Polled[1].revents != 0)
            return wrWoken;
        if (Ready == 0)
            return wrTimeout;
        // POLLERR or POLLHUP on Fd also land here; the caller's next read or write reports them.
        return wrReady;
    }
}

void SetNonBlocking(int Fd) {
    const int Flags = ::fcntl(Fd, F_GETFL, 0);
    if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags | O_NONBLOCK) < 0)
        throw ENetworkError(SystemErrorText(errno));
}

void SetNoDelay(int Fd) {
    const int On = 1;
    if (::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On) < 0)
        throw ENetworkError(SystemErrorText(errno));
}

QString PeerAddress(int Fd) {
    sockaddr_in Address{};
    socklen_t Length = sizeof Address;
    // A failed lookup or a peer that is not IPv4 gives the empty text.
    if (::getpeername(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) < 0 ||
        Address.sin_family != AF_INET)
        return {};
    char Text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &Address.sin_addr, Text, sizeof Text);
    return QString::fromLatin1(Text);
}

QString SystemErrorText(int Error) {
    // The English description, independent of the locale and safe from any thread.
    const char* Description = ::strerrordesc_np(Error);
    // An errno with no known description is reported as "error" and its number.
    return Description ? QString::fromLatin1(Description) : QStringLiteral("error %1").arg(Error);
}
