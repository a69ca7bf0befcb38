#include "engine/CommandServer.h"

#include "engine/CommandChannel.h"
#include "engine/CommandConnection.h"
#include "engine/EngineErrors.h"

#include <pthread.h>
#include <unistd.h>

TCommandServer::TCommandServer(TCommandChannel& Channel, QObject* Parent)
    : QTcpServer(Parent), FChannel(Channel) {
    // Pending connections are taken over at once by incomingConnection; Qt's queue is not used.
    setMaxPendingConnections(1);
    FWaitingTimer.setSingleShot(true);
    FWaitingTimer.setInterval(LeaveGrace);
    // When the grace ends, the worker may have ended while this thread was held up, its call to
    // ServeWaiting still queued behind this timeout: the newcomer is then served, otherwise closed.
    connect(&FWaitingTimer, &QTimer::timeout, this, [this] {
        ServeWaiting();
        FWaiting.Reset();
    });
}

TCommandServer::~TCommandServer() {
    Deactivate();
}

void TCommandServer::Activate(const QString& Address, quint16 Port) {
    Deactivate();
    if (!listen(Address.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(Address),
                Port))
        throw ENetworkError(errorString());
}

void TCommandServer::Deactivate() {
    close();
    FWaitingTimer.stop();
    FWaiting.Reset();
    StopWorker();
}

void TCommandServer::StopWorker() {
    if (!FWorker.joinable())
        return;
    FStop->Raise();
    FWorker.join();
    FStop.reset();
}

void TCommandServer::incomingConnection(qintptr Descriptor) {
    const int Fd = static_cast<int>(Descriptor);
    if (FWorkerDone.load()) {
        Serve(Fd);
    } else if (!FWaiting.IsOpen()) {
        FWaiting.Reset(Fd);
        FWaitingTimer.start();
    } else {
        // One client at a time, and one waiting: the newcomer is closed without a byte, and
        // nothing is logged.
        ::close(Fd);
    }
}

void TCommandServer::ServeWaiting() {
    if (FWaiting.IsOpen() && FWorkerDone.load()) {
        FWaitingTimer.stop();
        Serve(FWaiting.Release());
    }
}

void TCommandServer::Serve(int Fd) {
    StopWorker(); // joins the worker that has finished its connection
    try {
        FStop = std::make_unique<TWakeup>();
    } catch (const ESocketError&) {
        ::close(Fd);
        return;
    }
    FWorkerDone = false;
    FWorker = std::thread([this, Fd, Stop = FStop.get()] {
        ::pthread_setname_np(::pthread_self(), WorkerThreadName);
        try {
            TCommandConnection Connection(Fd, *Stop);
            FChannel.Serve(Connection);
        } catch (const std::exception&) {
            // Setting up the socket failed (it is closed by now); there is no client to tell.
        }
        FWorkerDone = true;
        // A queued call: the worker never waits for the main thread.
        QMetaObject::invokeMethod(this, &TCommandServer::ServeWaiting, Qt::QueuedConnection);
    });
}
