#pragma once

#include "engine/FaultCatalogue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

// A packet about to be written: its index (from 0 at the start of automatic sending), the ms
// since the transfer started, and the samples it carries.
struct TPacketOpportunity {
    std::int64_t Packet = 0;
    std::int64_t ElapsedMs = 0;
    std::int64_t FirstSample = 0;
    std::int64_t Samples = 0;
    std::int64_t Channels = 0; // a corrupt of a block or sample beyond them does not fire
};

// A reply about to be written: the index of the line on its connection, the ms since the
// connection began, and the command the line was dispatched as ("" for an unknown line).
struct TCommandOpportunity {
    std::int64_t CommandIndex = 0;
    std::int64_t ElapsedMs = 0;
    QString Command;
};

// A fault that fires at an opportunity: what it is, and a number drawn from its own generator
// for whatever its action chooses at random (a delay within a range).
struct TFiredFault {
    QString Id;
    TFaultKind Kind = fkDropPacket;
    QJsonObject Parameters;
    std::uint64_t Random = 0;
};

// The active faults, their triggers and their journal. Shared by the main thread (packets, the
// connect of a transfer, operator lines) and the command connection's worker (replies); one lock
// guards everything, held only for the bookkeeping, never while anything is written or waited
// for.
//
// Each fault draws from a std::mt19937_64 of its own, seeded with SplitMix64(seed XOR
// FNV-1a-64(the id's UTF-8 bytes)), and restarted (with its trigger) at every startTransfer for
// data and connection faults, at every command connection for command faults. Each eligible
// opportunity draws one number for the probability (the top 53 bits as a fraction of 1) and a
// firing one more for its action, so the firings depend on the seed, the faults and the client
// only.
class TFaults {
public:
    static constexpr std::size_t JournalDepth = 100;

    // Adds one fault object; returns its id. Throws EFaultError and changes nothing when it is
    // refused.
    QString Add(const QJsonValue& Object);
    // Adds every fault object of the array, all or nothing; returns their ids in order. Throws
    // EFaultError naming the refused fault by its place.
    std::vector<QString> AddAll(const QJsonArray& Objects);
    // Throws EFaultError when no fault has this id.
    void Remove(const QString& Id);
    void Clear();
    // Replaces the whole list with these fault objects, all or nothing; throws EFaultError naming
    // the refused fault by its place.
    void Replace(const QJsonArray& Objects);

    // Every fault's definition as added, with its id; and the journal, in the order of adding.
    QJsonArray Definitions() const;
    QJsonArray Journal() const;
    std::int64_t ActiveCount() const;
    // Whether a fault with this id is active (retired or not): a lasting effect ends when it is
    // not.
    bool IsActive(const QString& Id) const;
    std::int64_t FiredCount() const;

    // The start of a transfer (connection faults at its connect, data faults when automatic
    // sending starts) and of a command connection: triggers and generators of the family start
    // again from Seed.
    void Restart(TFaultFamily Family, std::uint64_t Seed);

    // The next number from the generator of the active fault Id, for an action that draws while
    // it lasts (a jitter's delay of each tick); nothing once no active fault has this id.
    std::optional<std::uint64_t> Draw(const QString& Id);

    // Whether a data fault is active: the one check a packet makes while there is none.
    bool HasDataFaults() const { return FDataFaults.load(std::memory_order_relaxed) > 0; }
    // Whether a command fault is active: the one check a received line makes while there is none.
    bool HasCommandFaults() const { return FCommandFaults.load(std::memory_order_relaxed) > 0; }

    // The faults that fire at this opportunity, their firings journaled. A counter-jump that fires
    // at a packet shifts the sample numbers journaled for every firing at that packet.
    std::vector<TFiredFault> PacketFirings(const TPacketOpportunity& At);
    std::vector<TFiredFault> ConnectFirings();
    std::vector<TFiredFault> CommandFirings(const TCommandOpportunity& At);

private:
    struct TActiveFault {
        TFaultDef Def;
        std::mt19937_64 Generator;
        std::int64_t NextAt = 0; // the first unit at which it may fire again
        std::int64_t Fired = 0;
        bool Retired = false;
        std::deque<QJsonObject> Firings; // newest first
    };

    // Parses each object; the error names the refused one by its place.
    static std::vector<TFaultDef> ParseAll(const QJsonArray& Objects);
    // Adds Defs, whose given ids must be free; FLock held.
    std::vector<QString> AppendLocked(std::vector<TFaultDef> Defs);
    // The ids that Defs would take: each given id, otherwise the next free default one.
    std::vector<QString> AssignIds(std::vector<TFaultDef>& Defs, std::int64_t& NextDefault) const;
    bool IsTaken(const QString& Id) const;
    void CountFamilies();
    static void Restart(TActiveFault& Fault, std::uint64_t Seed);
    // Whether Fault fires at an opportunity at Unit (in its trigger's unit; Ordinal counts
    // opportunities, so that every 0 moves on to the next one); a firing is counted.
    bool TryFire(TActiveFault& Fault, std::int64_t Unit, bool Ordinal);
    // Journals a firing of Fault and hands it to the caller in Fired.
    void Record(TActiveFault& Fault, QJsonObject Firing, std::vector<TFiredFault>& Fired);

    mutable QMutex FLock;              // guards everything below but the family counts
    std::vector<TActiveFault> FFaults; // in the order of adding
    std::int64_t FNextDefaultId = 1;   // never restarts
    std::int64_t FTotalFired = 0;
    // The seed of the last restart: a fault added in the middle of a transfer or a command
    // connection draws from it too.
    std::uint64_t FSeed = 0;
    std::atomic<int> FDataFaults{0};    // the data faults in FFaults, written under FLock
    std::atomic<int> FCommandFaults{0}; // the command faults in FFaults, written under FLock
};
