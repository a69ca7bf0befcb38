#include "app/ControlApi.h"

#include <QMetaObject>
#include <QUrl>
#include <QUrlQuery>
#include <cerrno>
#include <cstring>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto MaxBody = static_cast<std::size_t>(TApiRoutes::MaxBodyBytes);

// A request's connection as cpp-httplib reads and writes it, with a deadline for the whole
// request instead of one per read: a client that trickles bytes cannot hold a thread for longer.
// Reads are buffered, as the library's own stream does, since it takes a line a byte at a time.
class TDeadlineStream final : public httplib::Stream {
public:
    TDeadlineStream(int Socket, const TWakeup& Stop)
        : FSocket(Socket), FStop(Stop), FAccepted(TClock::now()) {}

    // Waits until the next request begins: bytes buffered already (sent right behind the last
    // request) or arriving within Idle. A request must then arrive whole within RequestTimeout,
    // the first one counted from the connection's start.
    bool NextRequest(TClock::duration Idle) {
        const bool First = FRequests++ == 0;
        const TClock::time_point Begin = First ? FAccepted : TClock::now();
        FDeadline = Begin + TControlApi::RequestTimeout;
        return FStart < FEnd || Wait(POLLIN, First ? FDeadline : Begin + Idle);
    }

    bool is_readable() const override { return FStart < FEnd || Wait(POLLIN, FDeadline); }
    bool is_writable() const override {
        return Wait(POLLOUT, TClock::now() + TControlApi::WriteTimeout);
    }
    ssize_t read(char* Ptr, size_t Size) override {
        if (FStart == FEnd) {
            if (!Wait(POLLIN, FDeadline)) {
                FExpired = true;
                return -1;
            }
            const ssize_t Got = Receive(FBuffer, sizeof FBuffer);
            if (Got <= 0)
                return Got;
            FStart = 0;
            FEnd = static_cast<std::size_t>(Got);
        }
        const std::size_t Count = std::min(Size, FEnd - FStart);
        std::memcpy(Ptr, FBuffer + FStart, Count);
        FStart += Count;
        return static_cast<ssize_t>(Count);
    }
    ssize_t write(const char* Ptr, size_t Size) override {
        if (!is_writable())
            return -1;
        ssize_t Sent = 0;
        do
            Sent = ::send(FSocket, Ptr, Size, MSG_NOSIGNAL);
        while (Sent < 0 && errno == EINTR);
        return Sent;
    }
    void get_remote_ip_and_port(std::string& Ip, int& Port) const override {
        Describe(::getpeername, Ip, Port);
    }
    void get_local_ip_and_port(std::string& Ip, int& Port) const override {
        Describe(::getsockname, Ip, Port);
    }
    socket_t socket() const override { return FSocket; }
    // Whether a read found the deadline passed: whatever was answered, the connection ends.
    bool Expired() const { return FExpired; }

private:
    bool Wait(short Events, TClock::time_point Until) const {
        try {
            return WaitFor(FSocket, Events, Until, &FStop) == wrReady;
        } catch (const ESocketError&) {
            return false;
        }
    }
    ssize_t Receive(char* Into, std::size_t Size) const {
        ssize_t Got = 0;
        do
            Got = ::recv(FSocket, Into, Size, 0);
        while (Got < 0 && errno == EINTR);
        return Got;
    }
    void Describe(int (*Name)(int, sockaddr*, socklen_t*), std::string& Ip, int& Port) const {
        sockaddr_storage Address{};
        socklen_t Length = sizeof Address;
        char Host[NI_MAXHOST] = {};
        char Service[NI_MAXSERV] = {};
        if (Name(FSocket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0 &&
            ::getnameinfo(reinterpret_cast<sockaddr*>(&Address), Length, Host, sizeof Host, Service,
                          sizeof Service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            Ip = Host;
            Port = std::atoi(Service);
        }
    }

    int FSocket;
    const TWakeup& FStop;
    const TClock::time_point FAccepted;
    TClock::time_point FDeadline{};
    std::size_t FRequests = 0;
    char FBuffer[4096];
    std::size_t FStart = 0;
    std::size_t FEnd = 0;
    bool FExpired = false;
};

TApiRequest ToApiRequest(const httplib::Request& Request, std::string Body) {
    TApiRequest Api;
    Api.Method = QString::fromStdString(Request.method);
    Api.Path = QString::fromStdString(Request.path);
    // The query as the target has it: the library would also read a form body as query items.
    const QUrl Target = QUrl::fromEncoded(QByteArray::fromStdString(Request.target));
    for (const auto& [Key, Value] :
         QUrlQuery(Target.query(QUrl::FullyEncoded)).queryItems(QUrl::FullyDecoded))
        Api.Query.emplace_back(Key, Value);
    Api.Body = QByteArray::fromStdString(Body);
    return Api;
}

void Reply(httplib::Response& Response, const TApiReply& Reply) {
    Response.status = Reply.Status;
    if (!Reply.Allow.isEmpty())
        Response.set_header("Allow", Reply.Allow.toStdString());
    Response.set_content(Reply.Body.toStdString(), Reply.ContentType.toStdString());
}

// The answer to a request that the library refuses before any route sees it.
QString StatusText(int Status) {
    switch (Status) {
    case 400:
        return QStringLiteral("malformed or incomplete request (a request must arrive whole "
                              "within 5 s)");
    case 413:
        return QStringLiteral("the body is larger than 1 MiB");
    case 414:
        return QStringLiteral("the request line is too long");
    default:
        return QStringLiteral("HTTP status %1").arg(Status);
    }
}

} // namespace

// cpp-httplib's server with connections served through TDeadlineStream. Keep-alive as the
// library does it: up to KeepAliveRequests on one connection, each within RequestTimeout.
class TControlApi::TServer final : public httplib::Server {
public:
    static constexpr std::size_t KeepAliveRequests = 100;
    static constexpr std::chrono::seconds KeepAliveIdle{5};

    explicit TServer(const TWakeup& Stop) : FStop(Stop) {}

private:
    bool process_and_close_socket(socket_t Socket) override {
        // Headers and body go out in separate writes; the second must not wait for an ACK.
        const int On = 1;
        ::setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
        TDeadlineStream Stream(Socket, FStop);
        bool Served = true;
        for (std::size_t Count = 0;
             Count < KeepAliveRequests && Served && Stream.NextRequest(KeepAliveIdle); ++Count) {
            bool Closed = false;
            const bool Last = Count + 1 == KeepAliveRequests || FStop.IsRaised();
            Served = process_request(Stream, Last, Closed, {}) && !Closed && !Stream.Expired();
        }
        ::shutdown(Socket, SHUT_RDWR);
        ::close(Socket);
        return true;
    }

    const TWakeup& FStop;
};

struct TControlApi::TCall {
    bool Done = false;
    bool Abandoned = false; // the HTTP thread stopped waiting: the action must not run
    TApiReply Reply;
};

TControlApi::TControlApi(TEmulator& Emulator, QObject* Parent)
    : QObject(Parent),
      FRoutes(Emulator,
              [this](const std::function<TApiReply()>& Action) { return RunOnMainThread(Action); }),
      FServer(std::make_unique<TServer>(FStopping)) {
    FServer->new_task_queue = [] { return new httplib::ThreadPool(Threads); };
    FServer->set_payload_max_length(MaxBody);
    // What the Keep-Alive header of a response announces.
    FServer->set_keep_alive_max_count(TServer::KeepAliveRequests);
    FServer->set_keep_alive_timeout(TServer::KeepAliveIdle.count());
    const auto Serve = [this](const httplib::Request& Request, httplib::Response& Response) {
        Reply(Response, FRoutes.Handle(ToApiRequest(Request, Request.body)));
    };
    // Bodies are taken through a content reader, which the library does not parse as a form.
    const auto ServeWithBody = [this](const httplib::Request& Request, httplib::Response& Response,
                                      const httplib::ContentReader& Read) {
        std::string Body;
        // A request without a length has no body (curl -X POST sends none); the library would
        // read one until the connection closes.
        const bool HasBody =
            Request.has_header("Content-Length") || Request.has_header("Transfer-Encoding");
        // The library stops reading at its payload limit, with part of the body.
        if (HasBody && !Read([&Body](const char* Data, std::size_t Size) {
                Body.append(Data, Size);
                return Body.size() <= MaxBody;
            })) {
            Reply(Response, Body.size() >= MaxBody || Request.get_header_value<std::uint64_t>(
                                                          "Content-Length") > MaxBody
                                ? ApiError(413, StatusText(413))
                                : ApiError(400, StatusText(400)));
            return;
        }
        Reply(Response, FRoutes.Handle(ToApiRequest(Request, std::move(Body))));
    };
    const std::string Any = ".*";
    FServer->Get(Any, Serve);
    FServer->Options(Any, Serve);
    FServer->Post(Any, ServeWithBody);
    FServer->Put(Any, ServeWithBody);
    FServer->Patch(Any, ServeWithBody);
    FServer->Delete(Any, ServeWithBody);
    FServer->set_error_handler([](const httplib::Request&, httplib::Response& Response) {
        if (Response.body.empty())
            Reply(Response, ApiError(Response.status, StatusText(Response.status)));
    });
}

TControlApi::~TControlApi() {
    Stop();
}

quint16 TControlApi::Start(const QString& Address, quint16 Port) {
    const std::string Host = Address.isEmpty() ? "0.0.0.0" : Address.toStdString();
    errno = 0;
    const int Bound = Port == 0 ? FServer->bind_to_any_port(Host)
                                : (FServer->bind_to_port(Host, Port) ? Port : -1);
    if (Bound <= 0)
        throw EApiError("cannot listen on " + Host + ":" + std::to_string(Port) +
                        (errno != 0 ? ": " + std::string(std::strerror(errno)) : std::string()));
    FListener = std::thread([this] { FServer->listen_after_bind(); });
    // Until the server runs, a stop would not reach it and the end would wait for it for ever.
    while (!FServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return static_cast<quint16>(Bound);
}

void TControlApi::Stop() {
    {
        std::lock_guard Lock(FCallsLock);
        FStopping.Raise();
    }
    FCallsDone.notify_all();
    FServer->stop();
    if (FListener.joinable())
        FListener.join();
}

TApiReply TControlApi::RunOnMainThread(const std::function<TApiReply()>& Action) {
    const auto Call = std::make_shared<TCall>();
    // Posted under the lock, which the main thread takes before it runs the action: whatever this
    // thread made for the action is then ordered before it by a lock that ThreadSanitizer sees
    // (the event queue's own ordering is inside uninstrumented Qt).
    std::unique_lock Lock(FCallsLock);
    QMetaObject::invokeMethod(
        this,
        [this, Call, &Action] {
            {
                std::lock_guard Lock(FCallsLock);
                if (Call->Abandoned)
                    return;
            }
            TApiReply Reply;
            try {
                Reply = Action();
            } catch (const std::exception& E) {
                Reply = ApiError(500, QString::fromUtf8(E.what()));
            }
            {
                std::lock_guard Lock(FCallsLock);
                Call->Reply = std::move(Reply);
                Call->Done = true;
            }
            FCallsDone.notify_all();
        },
        Qt::QueuedConnection);
    FCallsDone.wait(Lock, [&] { return Call->Done || FStopping.IsRaised(); });
    if (!Call->Done) {
        Call->Abandoned = true;
        return ApiError(503, QStringLiteral("daqemu is stopping"));
    }
    return std::move(Call->Reply);
}
