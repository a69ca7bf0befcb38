#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <stdexcept>
#include <vector>

// The kinds of misbehaviour that daqemu can inject, and the reading of one fault object: its
// kind, trigger, repetition and the parameters of its kind, each checked against its range.
enum TFaultKind : int {
    fkDropPacket,
    fkDuplicatePacket,
    fkSwapPackets,
    fkCorrupt,
    fkSplit,
    fkTruncate,
    fkCounterJump,
    fkTimeJump,
    fkStall,
    fkThrottle,
    fkCloseData,
    fkNoConnect,
    fkConnectDelay,
    fkDrift,
    fkJitter,
    fkDelayReply,
    fkDropReply,
    fkErrorReply,
    fkReplaceReply,
    fkSplitReply,
    fkCloseCommand,
    fkKindCount
};

// Where a fault meets the stream: a packet about to be written, the connect of a transfer, or a
// reply about to be written.
enum TFaultFamily { ffData, ffConnection, ffCommand };

// What a fault's trigger counts: nothing (the next opportunity), packets, ms or commands.
enum TFaultTrigger { ftNext, ftAfterPackets, ftAfterMs, ftAfterCommands };

// How a parameter of a kind is written: a whole number, any number, one of a few words, any text,
// or the value of a corrupt (its type follows the field).
enum TFaultParamType { fpWhole, fpNumber, fpChoice, fpText, fpCorruptValue };

// One parameter of a kind: its type, its range (numbers), its choices (words) and its default.
struct TFaultParam {
    const char* Name;
    TFaultParamType Type;
    double Min = 0;
    double Max = 0;
    bool NonZero = false;
    QJsonValue Default = QJsonValue::Undefined; // undefined: required, or no default at all
    bool Required = false;
    QStringList Choices = {};
};

// A refused fault: the message is one line that says which member is wrong and why.
class EFaultError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One fault as read and checked: the common members with their defaults applied, and the
// parameters of its kind in Parameters, each with its default filled in.
struct TFaultDef {
    QString Id; // empty when the object named none; the fault list gives it one
    TFaultKind Kind = fkDropPacket;
    TFaultTrigger Trigger = ftNext;
    std::int64_t TriggerAt = 0; // the trigger's value, in its unit
    QString Command;            // command faults: the command matched, "*" for every one
    std::int64_t Every = 0;
    double Probability = 1;
    std::int64_t Times = 1; // 0: never retires
    QJsonObject Parameters;
    QJsonObject Definition; // the object as given, with the id the list gave it

    TFaultFamily Family() const;
    // A whole-number parameter of the kind (present, or given its default).
    std::int64_t Whole(const char* Name) const {
        return Parameters.value(QLatin1String(Name)).toInteger();
    }
    QString Text(const char* Name) const {
        return Parameters.value(QLatin1String(Name)).toString();
    }
};

QString FaultKindName(TFaultKind Kind);
TFaultFamily FaultFamily(TFaultKind Kind);
// The parameters of Kind, in the catalogue's order: what a form offers for it.
const std::vector<TFaultParam>& FaultParameters(TFaultKind Kind);
// What a number parameter (whole or not) takes, as a refusal says it: "a whole number from 2 to
// 1000", "a number from -100000 to 100000 but 0".
QString FaultNumberRange(const TFaultParam& Param);
// Drift and jitter act from their first firing until removed; they never retire.
bool IsLastingFault(TFaultKind Kind);

// Reads one fault object; throws EFaultError with one line when it is refused.
TFaultDef ParseFault(const QJsonValue& Value);
// Whether Id may name a fault: [A-Za-z0-9_.-]{1,64}.
bool IsValidFaultId(const QString& Id);
