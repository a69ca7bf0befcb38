#pragma once

#include "common/Socket.h"

#include <QTcpServer>
#include <atomic>
#include <memory>
#include <thread>

class TCommandChannel;

// The command port: listens on every local IPv4 address and serves one connection at a time on a
// worker thread of its own. A client that arrives while another is served is closed at once,
// without a byte. The listening socket lives on the main thread; each accepted descriptor is
// handed to the worker, which creates its connection there.
class TCommandServer : public QTcpServer {
    Q_OBJECT
public:
    // The name the worker thread carries in ps, top and a debugger (at most 15 bytes).
    static constexpr const char* WorkerThreadName = "command-client";

    explicit TCommandServer(TCommandChannel& Channel, QObject* Parent = nullptr);
    ~TCommandServer() override;

    // Listens on Port (0: a free port the system picks). Throws ENetworkError on failure, and
    // leaves no listener behind.
    void Activate(quint16 Port);
    // Stops listening, closes the connection being served and waits until its worker has ended.
    void Deactivate();
    bool IsActive() const { return isListening(); }

protected:
    void incomingConnection(qintptr Descriptor) override;

private:
    void StopWorker();

    TCommandChannel& FChannel;
    std::unique_ptr<TWakeup> FStop; // raised to end the worker
    std::thread FWorker;
    std::atomic<bool> FWorkerDone{true};
};
