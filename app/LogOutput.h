#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

// The headless log on a file descriptor (stdout), written by a thread of its own, so that a reader
// that is slow or has stopped reading never holds the main thread: the operator's lines, the
// command channel and the signals that end the process go on being served. At most MaxBufferedBytes
// wait to be written; lines beyond that are dropped and counted, and as soon as the output moves
// again a line says how many ("N log lines dropped").
class TLogOutput {
public:
    static constexpr std::size_t MaxBufferedBytes = 4u << 20;
    // How long the end of the program waits for the rest to go out.
    static constexpr std::chrono::milliseconds DrainTimeout{500};

    // OnDropped hears, on the main thread, of every batch of lines dropped.
    TLogOutput(int Fd, std::function<void(std::size_t Count)> OnDropped);
    // Waits up to DrainTimeout for what is buffered; a writer still blocked then is left behind to
    // end with the process.
    ~TLogOutput();
    TLogOutput(const TLogOutput&) = delete;
    TLogOutput& operator=(const TLogOutput&) = delete;

    // Main thread: queues a stamped line; Write hands what was queued to the writer.
    void Append(const QString& StampedLine);
    void Write();

private:
    struct TShared;
    static void Run(const std::shared_ptr<TShared>& Shared, int Fd);

    std::shared_ptr<TShared> FShared;
    std::function<void(std::size_t)> FOnDropped;
    QByteArray FBatch; // main thread only: the lines of the batch being appended
    std::thread FWriter;
};
