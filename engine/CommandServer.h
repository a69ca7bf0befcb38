#pragma once

#include "common/Socket.h"

#include <QTcpServer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

class TCommandChannel;

// The command port: listens on one or every local IPv4 address and serves one connection at a time
// on a worker thread of its own. A client that arrives while another is served is closed without a
// byte. The client being served may be leaving just then, though (its worker ends a moment after
// the close), so the newcomer is first held for up to LeaveGrace and served if the slot frees
// meanwhile. The listening socket lives on the main thread; each accepted descriptor is handed to
// the worker, which creates its connection there.
class TCommandServer : public QTcpServer {
    Q_OBJECT
public:
    // The name the worker thread carries in ps, top and a debugger (at most 15 bytes).
    static constexpr const char* WorkerThreadName = "command-client";

    explicit TCommandServer(TCommandChannel& Channel, QObject* Parent = nullptr);
    ~TCommandServer() override;

    static constexpr std::chrono::milliseconds LeaveGrace{250};

    // Listens on Address (IPv4, dotted; empty: every local address) and Port (0: a free port the
    // system picks). Throws ENetworkError on failure, and leaves no listener behind.
    void Activate(const QString& Address, quint16 Port);
    // Stops listening, closes the connection being served and waits until its worker has ended.
    void Deactivate();
    bool IsActive() const { return isListening(); }

protected:
    void incomingConnection(qintptr Descriptor) override;

private:
    void Serve(int Descriptor);
    // Main thread, once a worker has ended: serves the newcomer that waits, if any.
    void ServeWaiting();
    void StopWorker();

    TCommandChannel& FChannel;
    std::unique_ptr<TWakeup> FStop; // raised to end the worker
    std::thread FWorker;
    std::atomic<bool> FWorkerDone{true};
    TFileDescriptor FWaiting; // main thread: a newcomer held while the worker may be ending
    QTimer FWaitingTimer;     // closes FWaiting when LeaveGrace has passed
};
