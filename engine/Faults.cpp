/*
 * Keeps the list of injected faults and decides, at each packet, connect and reply, which of them
 * fire. Fault objects are parsed before the lock is taken; adding assigns ids and seeds each
 * fault's generator from FSeed, and Restart resets one family's triggers and generators at the
 * start of a transfer or command connection. Each of the three firing methods offers every
 * eligible fault to TryFire, which spends one draw on the probability, then Record journals the
 * firing and spends a second draw for the action. FLock guards the list, counters and seed; two
 * atomics mirror the data and command counts for checks made without the lock.
 */
#include "engine/Faults.h"

#include <QMutexLocker>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <limits>

namespace {

std::uint64_t SplitMix64(std::uint64_t X) {
    X += 0x9e3779b97f4a7c15ULL;
    X = (X ^ (X >> 30)) * 0xbf58476d1ce4e5b9ULL;
    X = (X ^ (X >> 27)) * 0x94d049bb133111ebULL;
    return X ^ (X >> 31);
}

std::uint64_t Fnv1a64(const QByteArray& Bytes) {
    std::uint64_t Hash = 0xcbf29ce484222325ULL;
    for (const char Byte : Bytes) {
        Hash ^= static_cast<unsigned char>(Byte);
        Hash *= 0x100000001b3ULL;
    }
    return Hash;
}

// A fraction in [0, 1) from the top 53 bits, the same on every platform.
double Fraction(std::uint64_t Draw) {
    return static_cast<double>(Draw >> 11) * 0x1.0p-53;
}

QJsonObject TimeStamped(QJsonObject Firing) {
    Firing.insert(QStringLiteral("time"),
                  QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    return Firing;
}

// Whether a corrupt's channel and index lie within the packet.
bool CorruptFits(const TFaultDef& Def, const TPacketOpportunity& At) {
    const QString Field = Def.Text("field");
    if (Field != QLatin1String("block-count") && Field != QLatin1String("sample"))
        return true;
    // Channel and index count from 0: with 4 channels, channel 4 does not fit. A sample also needs
    // its index below Samples, while a block-count needs only the channel. A corrupt that does not
    // fit is skipped before TryFire, so it uses no draw and no count.
    return Def.Whole("channel") < At.Channels &&
           (Field == QLatin1String("block-count") || Def.Whole("index") < At.Samples);
}

bool CommandMatches(const TFaultDef& Def, const QString& Command) {
    // "*" also matches an unknown line, whose command is empty; any other name needs a non-empty
    // command equal to it, case aside.
    return Def.Command == QLatin1String("*") ||
           (!Command.isEmpty() && Def.Command.compare(Command, Qt::CaseInsensitive) == 0);
}

} // namespace

std::vector<QString> TFaults::AssignIds(std::vector<TFaultDef>& Defs,
                                        std::int64_t& NextDefault) const {
    QSet<QString> Taken;
    // Given ids must differ within the batch; the active list is checked by AppendLocked, and
    // Replace has emptied it by then.
    for (const TFaultDef& Def : Defs)
        if (!Def.Id.isEmpty() && !Taken.contains(Def.Id))
            Taken.insert(Def.Id);
        else if (!Def.Id.isEmpty())
            throw EFaultError("two faults have the id \"" + Def.Id.toStdString() + "\"");
    std::vector<QString> Ids;
    for (TFaultDef& Def : Defs) {
        if (Def.Id.isEmpty()) {
            QString Id;
            // Defaults skip ids given in the batch or active: with the counter at 1 and "f1"
            // given, the default becomes "f2" and the counter ends at 3.
            do
                Id = QStringLiteral("f%1").arg(NextDefault++);
            while (Taken.contains(Id) || IsTaken(Id));
            Taken.insert(Id);
            Def.Id = Id;
        }
        Def.Definition.insert(QStringLiteral("id"), Def.Id);
        Ids.push_back(Def.Id);
    }
    return Ids;
}

bool TFaults::IsTaken(const QString& Id) const {
    return std::any_of(FFaults.begin(), FFaults.end(),
                       [&](const TActiveFault& F) { return F.Def.Id == Id; });
}

void TFaults::CountFamilies() {
    // Connection faults are not counted: only data and command opportunities have a lock-free
    // check.
    const auto Count = [this](TFaultFamily Family) {
        return static_cast<int>(
            std::count_if(FFaults.begin(), FFaults.end(),
                          [Family](const TActiveFault& F) { return F.Def.Family() == Family; }));
    };
    FDataFaults.store(Count(ffData), std::memory_order_relaxed);
    FCommandFaults.store(Count(ffCommand), std::memory_order_relaxed);
}

QString TFaults::Add(const QJsonValue& Object) {
    // Parsing happens before the lock, so a refused object leaves everything as it was.
    std::vector<TFaultDef> Defs{ParseFault(Object)};
    QMutexLocker Lock(&FLock);
    return AppendLocked(std::move(Defs)).front();
}

std::vector<QString> TFaults::AddAll(const QJsonArray& Objects) {
    std::vector<TFaultDef> Defs = ParseAll(Objects);
    QMutexLocker Lock(&FLock);
    return AppendLocked(std::move(Defs));
}

std::vector<QString> TFaults::AppendLocked(std::vector<TFaultDef> Defs) {
    // Every check and id assignment that can throw runs before FFaults changes, so a refused batch
    // adds nothing.
    for (const TFaultDef& Def : Defs)
        if (!Def.Id.isEmpty() && IsTaken(Def.Id))
            throw EFaultError("a fault with the id \"" + Def.Id.toStdString() +
                              "\" is active already");
    // Default ids are taken from a copy of the counter, so that a refused batch uses none.
    std::int64_t NextDefault = FNextDefaultId;
    std::vector<QString> Ids = AssignIds(Defs, NextDefault);
    FNextDefaultId = NextDefault;
    for (TFaultDef& Def : Defs) {
        // Each new fault seeds from the last restart's seed, its trigger starting at TriggerAt.
        FFaults.push_back({std::move(Def), {}, 0, 0, false, {}});
        Restart(FFaults.back(), FSeed);
    }
    CountFamilies();
    return Ids;
}

std::vector<TFaultDef> TFaults::ParseAll(const QJsonArray& Objects) {
    std::vector<TFaultDef> Defs;
    for (qsizetype I = 0; I < Objects.size(); ++I) {
        try {
            Defs.push_back(ParseFault(Objects[I]));
        } catch (const EFaultError& E) {
            // The place counts from 1: the third object's refusal reads "fault 3: ...".
            throw EFaultError("fault " + std::to_string(I + 1) + ": " + E.what());
        }
    }
    return Defs;
}

void TFaults::Remove(const QString& Id) {
    QMutexLocker Lock(&FLock);
    const auto Found = std::find_if(FFaults.begin(), FFaults.end(),
                                    [&](const TActiveFault& F) { return F.Def.Id == Id; });
    if (Found == FFaults.end())
        throw EFaultError("no fault has the id \"" + Id.toStdString() + "\"");
    FFaults.erase(Found);
    CountFamilies();
}

void TFaults::Clear() {
    QMutexLocker Lock(&FLock);
    FFaults.clear();
    // The default-id counter and FTotalFired are kept, so later defaults do not reuse earlier ids.
    CountFamilies();
}

void TFaults::Replace(const QJsonArray& Objects) {
    std::vector<TFaultDef> Defs = ParseAll(Objects);
    QMutexLocker Lock(&FLock);
    std::vector<TActiveFault> Old;
    Old.swap(FFaults); // the ids of the old list are free for the new one
    std::int64_t NextDefault = FNextDefaultId;
    try {
        AssignIds(Defs, NextDefault);
    } catch (...) {
        // On a refusal the old list goes back untouched, and NextDefault is dropped along with the
        // new ids.
        Old.swap(FFaults);
        throw;
    }
    FNextDefaultId = NextDefault;
    for (TFaultDef& Def : Defs) {
        FFaults.push_back({std::move(Def), {}, 0, 0, false, {}});
        Restart(FFaults.back(), FSeed);
    }
    CountFamilies();
}

QJsonArray TFaults::Definitions() const {
    QMutexLocker Lock(&FLock);
    QJsonArray Result;
    for (const TActiveFault& F : FFaults)
        Result.append(F.Def.Definition);
    return Result;
}

QJsonArray TFaults::Journal() const {
    QMutexLocker Lock(&FLock);
    QJsonArray Result;
    for (const TActiveFault& F : FFaults) {
        QJsonArray Firings;
        // Firings are stored newest first, so each fault's journal lists its latest firing first.
        for (const QJsonObject& Firing : F.Firings)
            Firings.append(Firing);
        Result.append(QJsonObject{{QStringLiteral("id"), F.Def.Id},
                                  {QStringLiteral("kind"), FaultKindName(F.Def.Kind)},
                                  {QStringLiteral("fired"), static_cast<qint64>(F.Fired)},
                                  {QStringLiteral("retired"), F.Retired},
                                  {QStringLiteral("firings"), Firings}});
    }
    return Result;
}

std::int64_t TFaults::ActiveCount() const {
    QMutexLocker Lock(&FLock);
    return static_cast<std::int64_t>(FFaults.size());
}

bool TFaults::IsActive(const QString& Id) const {
    QMutexLocker Lock(&FLock);
    return IsTaken(Id);
}

std::int64_t TFaults::FiredCount() const {
    QMutexLocker Lock(&FLock);
    return FTotalFired;
}

void TFaults::Restart(TActiveFault& Fault, std::uint64_t Seed) {
    // The same seed and id give the same sequence at every restart, which makes firings repeat
    // from transfer to transfer.
    Fault.Generator.seed(SplitMix64(Seed ^ Fnv1a64(Fault.Def.Id.toUtf8())));
    Fault.NextAt = Fault.Def.TriggerAt;
}

void TFaults::Restart(TFaultFamily Family, std::uint64_t Seed) {
    QMutexLocker Lock(&FLock);
    // The seed is stored even though only one family restarts, so a fault of any family added
    // later draws from it.
    FSeed = Seed;
    for (TActiveFault& F : FFaults)
        if (F.Def.Family() == Family)
            Restart(F, Seed);
}

std::optional<std::uint64_t> TFaults::Draw(const QString& Id) {
    QMutexLocker Lock(&FLock);
    for (TActiveFault& F : FFaults)
        if (F.Def.Id == Id)
            return F.Generator();
    return std::nullopt;
}

bool TFaults::TryFire(TActiveFault& Fault, std::int64_t Unit, bool Ordinal) {
    // A fault fires only once its unit reaches NextAt; after a restart that is TriggerAt.
    if (Fault.Retired || Unit < Fault.NextAt)
        return false;
    // A fraction below 1 always passes Probability 1; Probability 0 never passes.
    if (!(Fraction(Fault.Generator()) < Fault.Def.Probability))
        return false;
    ++Fault.Fired;
    ++FTotalFired;
    // "every 0" means the very next opportunity: the next packet or command, or any later
    // moment.
    Fault.NextAt =
        IsLastingFault(Fault.Def.Kind)
            ? std::numeric_limits<std::int64_t>::max()
            : Unit + (Ordinal ? std::max<std::int64_t>(Fault.Def.Every, 1) : Fault.Def.Every);
    // Times 2 retires the fault after its second firing; a lasting fault never retires but is
    // pushed past any unit so it fires once.
    Fault.Retired =
        !IsLastingFault(Fault.Def.Kind) && Fault.Def.Times != 0 && Fault.Fired >= Fault.Def.Times;
    return true;
}

void TFaults::Record(TActiveFault& Fault, QJsonObject Firing, std::vector<TFiredFault>& Fired) {
    Fault.Firings.push_front(TimeStamped(std::move(Firing)));
    // Only the last JournalDepth firings are kept; the oldest is dropped.
    if (Fault.Firings.size() > JournalDepth)
        Fault.Firings.pop_back();
    // The action's number is drawn after the probability draw, so each firing takes two numbers
    // from the fault's generator.
    Fired.push_back({Fault.Def.Id, Fault.Def.Kind, Fault.Def.Parameters, Fault.Generator()});
}

std::vector<TFiredFault> TFaults::PacketFirings(const TPacketOpportunity& At) {
    std::vector<TFiredFault> Fired;
    QMutexLocker Lock(&FLock);
    std::vector<TActiveFault*> Firing;
    std::int64_t Shift = 0; // of the counter-jumps that fire here: the packet goes out shifted
    // All faults are tried before any is recorded, so the shift sums every counter-jump firing at
    // this packet whatever its place in the list.
    for (TActiveFault& F : FFaults) {
        if (F.Def.Family() != ffData || (F.Def.Kind == fkCorrupt && !CorruptFits(F.Def, At)))
            continue;
        const bool ByTime = F.Def.Trigger == ftAfterMs;
        if (TryFire(F, ByTime ? At.ElapsedMs : At.Packet, !ByTime)) {
            Firing.push_back(&F);
            if (F.Def.Kind == fkCounterJump)
                Shift += F.Def.Whole("samples");
        }
    }
    const QJsonObject Where{{QStringLiteral("packet"), static_cast<qint64>(At.Packet)},
                            {QStringLiteral("firstSample"),
                             static_cast<qint64>(static_cast<std::uint64_t>(At.FirstSample) +
                                                 static_cast<std::uint64_t>(Shift))},
                            {QStringLiteral("samples"), static_cast<qint64>(At.Samples)}};
    for (TActiveFault* F : Firing)
        Record(*F, Where, Fired);
    return Fired;
}

std::vector<TFiredFault> TFaults::ConnectFirings() {
    std::vector<TFiredFault> Fired;
    QMutexLocker Lock(&FLock);
    // Each connect is offered as unit 0 and not as an ordinal, so with Every 0 a fault may fire
    // again at the next connect until Times retires it.
    for (TActiveFault& F : FFaults)
        if (F.Def.Family() == ffConnection && TryFire(F, 0, false))
            Record(F, {}, Fired);
    return Fired;
}

std::vector<TFiredFault> TFaults::CommandFirings(const TCommandOpportunity& At) {
    std::vector<TFiredFault> Fired;
    QMutexLocker Lock(&FLock);
    const QJsonObject Firing{
        {QStringLiteral("command"), At.Command},
        {QStringLiteral("commandIndex"), static_cast<qint64>(At.CommandIndex)}};
    for (TActiveFault& F : FFaults) {
        if (F.Def.Family() != ffCommand || !CommandMatches(F.Def, At.Command))
            continue;
        const bool ByTime = F.Def.Trigger == ftAfterMs;
        // The command trigger counts lines of this connection by CommandIndex, or ms since the
        // connection began.
        if (TryFire(F, ByTime ? At.ElapsedMs : At.CommandIndex, !ByTime))
            Record(F, Firing, Fired);
    }
    return Fired;
}
