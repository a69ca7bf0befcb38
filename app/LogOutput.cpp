/*
 * Writes log lines to a file descriptor from a thread of its own. The main thread gathers lines in
 * FBatch with Append, and Write moves the batch into the shared Pending buffer under the lock, or
 * drops and counts it when the buffer would grow past MaxBufferedBytes. Run waits on the condition
 * variable, takes all of Pending, writes it without holding the lock and then reports how many
 * lines were dropped. The state sits behind a shared_ptr, so a detached writer keeps it alive
 * after the destructor.
 */
#include "app/LogOutput.h"

#include "engine/Log.h"

#include <condition_variable>
#include <mutex>
#include <unistd.h>
#include <utility>

struct TLogOutput::TShared {
    std::mutex Lock; // guards everything below
    std::condition_variable Changed;
    QByteArray Pending;
    std::size_t Dropped = 0;
    // True while the writer holds bytes taken out of Pending, so an empty Pending alone does not
    // mean drained.
    bool Writing = false;
    bool Stopping = false;
    bool Closed = false; // nobody reads any more: what comes is discarded
};

namespace {

// False when nothing reads any more; there is nowhere to report that.
bool WriteAll(int Fd, const QByteArray& Bytes) {
    const char* Data = Bytes.constData();
    // Loops because write may take only part of the buffer; any error ends the output.
    auto Left = static_cast<std::size_t>(Bytes.size());
    while (Left > 0) {
        const ssize_t Written = ::write(Fd, Data, Left);
        if (Written < 0)
            return false;
        Data += Written;
        Left -= static_cast<std::size_t>(Written);
    }
    return true;
}

} // namespace

TLogOutput::TLogOutput(int Fd, std::function<void(std::size_t Count)> OnDropped)
    : FShared(std::make_shared<TShared>()), FOnDropped(std::move(OnDropped)) {
    // The thread gets its own copy of the shared pointer.
    FWriter = std::thread(&TLogOutput::Run, FShared, Fd);
}

TLogOutput::~TLogOutput() {
    // Hands over the last batch before asking the writer to stop.
    Write();
    std::unique_lock Lock(FShared->Lock);
    FShared->Stopping = true;
    FShared->Changed.notify_all();
    // Ends when everything is written, when the output closed, or after DrainTimeout.
    const bool Drained = FShared->Changed.wait_for(Lock, DrainTimeout, [this] {
        return (FShared->Pending.isEmpty() && !FShared->Writing) || FShared->Closed;
    });
    Lock.unlock();
    if (Drained)
        FWriter.join();
    else
        FWriter.detach(); // blocked in write(); it holds its own share of the state
}

void TLogOutput::Append(const QString& StampedLine) {
    FBatch += StampedLine.toUtf8();
    FBatch += '\n';
}

void TLogOutput::Write() {
    if (FBatch.isEmpty())
        return;
    std::size_t Dropped = 0;
    {
        std::lock_guard Lock(FShared->Lock);
        // Example: Pending 4,000,000 bytes plus a 200,000-byte batch exceeds 4,194,304, so the
        // whole batch is dropped and counted by its newlines.
        const auto Size = static_cast<std::size_t>(FShared->Pending.size() + FBatch.size());
        if (FShared->Closed)
            FBatch.truncate(0); // discarded
        else if (Size > MaxBufferedBytes)
            Dropped = static_cast<std::size_t>(FBatch.count('\n'));
        else
            FShared->Pending += FBatch;
        FShared->Dropped += Dropped;
    }
    FShared->Changed.notify_all();
    // Called outside the lock, on the calling thread.
    if (Dropped > 0)
        FOnDropped(Dropped);
    FBatch.truncate(0);
}

void TLogOutput::Run(const std::shared_ptr<TShared>& Shared, int Fd) {
    QByteArray Bytes;
    std::unique_lock Lock(Shared->Lock);
    while (true) {
        Shared->Changed.wait(Lock, [&] { return !Shared->Pending.isEmpty() || Shared->Stopping; });
        if (Shared->Pending.isEmpty())
            return; // stopping, and everything is out
        Bytes.truncate(0);
        // Swapping hands the pending bytes to the writer and leaves Pending empty, without a copy.
        Bytes.swap(Shared->Pending);
        Shared->Writing = true;
        Lock.unlock();
        bool Open = WriteAll(Fd, Bytes);
        Lock.lock();
        // Output moves again: say how much did not fit while it was stuck.
        if (const std::size_t Dropped = std::exchange(Shared->Dropped, 0); Dropped > 0 && Open) {
            Lock.unlock();
            Open = WriteAll(
                Fd,
                (TLog::TimeStamp() + TLog::DroppedLinesText(Dropped) + QLatin1Char('\n')).toUtf8());
            Lock.lock();
        }
        Shared->Writing = false;
        Shared->Changed.notify_all();
        // Once writing fails, later batches are discarded by Write.
        if (!Open) {
            Shared->Closed = true;
            Shared->Pending.clear();
            Shared->Changed.notify_all();
            return;
        }
    }
}
