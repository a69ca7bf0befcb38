#pragma once

#include <atomic>
#include <cstdint>

// What went out on the data connection, for the status and the metrics. Written by the thread
// that sends, read by any other without waiting: each figure is an atomic of its own, so a reader
// may see a packet's samples before its count, never a torn number. The bytes are the data
// connection's own count (TDataConnection::BytesWritten).
struct TTransferCounters {
    // Since the last start of automatic sending: samples per channel (the log's total) and packets
    // formed; the data connection's byte count at that start.
    std::atomic<std::int64_t> Samples{0};
    std::atomic<std::int64_t> Packets{0};
    std::atomic<std::int64_t> BytesAtStart{0};
    // Since daqemu started.
    std::atomic<std::int64_t> TotalSamples{0};
    std::atomic<std::int64_t> TotalPackets{0};
    std::atomic<std::int64_t> Reconnects{0};

    void StartTransfer(std::int64_t BytesWritten) {
        Samples = 0;
        Packets = 0;
        BytesAtStart = BytesWritten;
    }
    // A packet's samples counted as sent (Packet: a packet was formed for them, whether written
    // as it is, changed or dropped by a fault; without channels there is none). Total is the
    // transfer's total after them, as the log says it: a fault can make samples come again, so the
    // total is taken, not added up.
    void CountSent(std::int64_t N, std::int64_t Total, bool Packet) {
        Samples = Total;
        TotalSamples += N;
        if (Packet) {
            ++Packets;
            ++TotalPackets;
        }
    }
};

// The command channel's traffic since daqemu started: lines received, and replies written (a block
// is one reply; the greeting is none).
struct TCommandCounters {
    std::atomic<std::int64_t> CommandsReceived{0};
    std::atomic<std::int64_t> RepliesSent{0};
};
