/*
 * Turns JSON fault definitions into TFaultDef values, checked against a table of fault kinds.
 * Kinds() lists each kind's name, family and parameter specs, which the small helpers below build.
 * ParseFault finds the kind, refuses members the kind cannot carry, checks the id, then reads the
 * trigger and the parameters. Every refusal throws EFaultError with a message naming the member
 * and what it accepts. The public lookups index the same table by TFaultKind, so a kind's position
 * in the table is its enum value.
 */
#include "engine/FaultCatalogue.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>
#include <array>
#include <cmath>
#include <vector>

namespace {

// One hour in milliseconds, the upper bound for durations and for after-ms.
constexpr double MaxDurationMs = 3600000;
constexpr double MaxExact = 9007199254740992.0; // 2^53: every whole number up to it is exact

// Fields are given positionally: name, type, min, max, non-zero, default; Required stays false.
TFaultParam Whole(const char* Name, double Min, double Max, QJsonValue Default,
                  bool NonZero = false) {
    return {Name, fpWhole, Min, Max, NonZero, Default};
}

// A required parameter has no default, so ReadParameters refuses the fault when the parameter is
// missing.
TFaultParam RequiredWhole(const char* Name, double Min, double Max) {
    return {Name, fpWhole, Min, Max, false, QJsonValue::Undefined, true};
}

TFaultParam Duration(const char* Name, double Default) {
    return Whole(Name, 0, MaxDurationMs, Default);
}

// The first choice is the default; for example, HowToClose defaults to "close".
TFaultParam Choice(const char* Name, QStringList Choices) {
    const QString Default = Choices.front();
    return {Name, fpChoice, 0, 0, false, Default, false, std::move(Choices)};
}

TFaultParam HowToClose() {
    return Choice("how", {QStringLiteral("close"), QStringLiteral("reset")});
}

struct TKindDef {
    const char* Name;
    TFaultFamily Family;
    std::vector<TFaultParam> Params;
};

// The values accepted by corrupt's field parameter. Only block-count and sample also take channel
// and index.
const QStringList CorruptFields = {QStringLiteral("start-marker"),
                                   QStringLiteral("stop-marker"),
                                   QStringLiteral("packet-size"),
                                   QStringLiteral("packet-type"),
                                   QStringLiteral("samples-in-packet"),
                                   QStringLiteral("samples-so-far"),
                                   QStringLiteral("relative-time"),
                                   QStringLiteral("block-count"),
                                   QStringLiteral("sample")};

// ParseFault derives Kind from an entry's position, and the lookups index this table by kind, so
// entries must stay in TFaultKind order.
const std::array<TKindDef, fkKindCount>& Kinds() {
    static const std::array<TKindDef, fkKindCount> Table = {{
        {"drop-packet", ffData, {}},
        {"duplicate-packet", ffData, {}},
        {"swap-packets", ffData, {}},
        {"corrupt",
         ffData,
         {{"field", fpChoice, 0, 0, false, QJsonValue::Undefined, true, CorruptFields},
          {"value", fpCorruptValue},
          Whole("channel", 0, MaxExact, 0),
          Whole("index", 0, MaxExact, 0)}},
        {"split", ffData, {Whole("pieces", 2, 1000, 2), Whole("gap-ms", 0, 10000, 10)}},
        {"truncate",
         ffData,
         {Whole("bytes", 1, MaxExact, QJsonValue::Undefined),
          Choice("then",
                 {QStringLiteral("close"), QStringLiteral("reset"), QStringLiteral("stall")})}},
        {"counter-jump", ffData, {Whole("samples", -MaxExact, MaxExact, 1000, true)}},
        {"time-jump", ffData, {Whole("ms", -MaxExact, MaxExact, 1000, true)}},
        {"stall", ffData, {Duration("ms", 1000)}},
        {"throttle", ffData, {RequiredWhole("bytes-per-second", 1, MaxExact), Duration("ms", 0)}},
        {"close-data", ffData, {HowToClose()}},
        {"no-connect", ffConnection, {}},
        {"connect-delay", ffConnection, {Duration("ms", 1000)}},
        {"drift", ffData, {{"ppm", fpNumber, -100000, 100000, true, QJsonValue::Undefined, true}}},
        {"jitter", ffData, {RequiredWhole("ms", 1, 1000)}},
        {"delay-reply",
         ffCommand,
         {RequiredWhole("ms", 0, MaxDurationMs),
          Whole("ms-max", 0, MaxDurationMs, QJsonValue::Undefined)}},
        {"drop-reply", ffCommand, {}},
        {"error-reply",
         ffCommand,
         {{"text", fpText, 0, 0, false, QStringLiteral("injected fault")}}},
        {"replace-reply", ffCommand, {{"text", fpText, 0, 0, false, QJsonValue::Undefined, true}}},
        {"split-reply", ffCommand, {Whole("pieces", 2, 1000, 2), Whole("gap-ms", 0, 10000, 10)}},
        {"close-command", ffCommand, {HowToClose()}},
    }};
    return Table;
}

[[noreturn]] void Refuse(const QString& Message) {
    throw EFaultError(Message.toStdString());
}

// 17 significant digits show MaxExact in full instead of an exponent form.
QString Number(double Value) {
    return QString::number(Value, 'g', 17);
}

QString NumberKind(bool WholeOnly) {
    return WholeOnly ? QStringLiteral("a whole number") : QStringLiteral("a number");
}

// "a whole number from 2 to 1000", " but 0" added when 0 is refused.
QString RangeText(bool WholeOnly, double Min, double Max, bool NonZero) {
    return QStringLiteral("%1 from %2 to %3%4")
        .arg(NumberKind(WholeOnly), Number(Min), Number(Max),
             NonZero ? QStringLiteral(" but 0") : QString());
}

// The number of Name, checked against its range: a whole one when Whole says so.
double ReadNumber(const QJsonObject& Object, const QString& Name, bool WholeOnly, double Min,
                  double Max, bool NonZero) {
    // A missing member yields an undefined value, so it is refused just like a string would be.
    // For example, pieces 2.5 gives "pieces takes a whole number", and 1001 gives "... from 2 to
    // 1000, not 1001".
    const QJsonValue Value = Object.value(Name);
    if (!Value.isDouble() || (WholeOnly && std::trunc(Value.toDouble()) != Value.toDouble()))
        Refuse(QStringLiteral("%1 takes %2").arg(Name, NumberKind(WholeOnly)));
    const double Number = Value.toDouble();
    if (Number < Min || Number > Max || (NonZero && Number == 0))
        Refuse(QStringLiteral("%1 takes %2, not %3")
                   .arg(Name, RangeText(WholeOnly, Min, Max, NonZero), ::Number(Number)));
    return Number;
}

std::int64_t ReadWhole(const QJsonObject& Object, const char* Name, double Min, double Max,
                       bool NonZero = false) {
    // The cast is exact because every whole-number range here lies within ±2^53.
    return static_cast<std::int64_t>(
        ReadNumber(Object, QLatin1String(Name), true, Min, Max, NonZero));
}

QString ReadString(const QJsonObject& Object, const QString& Name) {
    const QJsonValue Value = Object.value(Name);
    if (!Value.isString())
        Refuse(QStringLiteral("%1 takes a string").arg(Name));
    return Value.toString();
}

bool IsMarker(const QString& Field) {
    return Field.endsWith(QLatin1String("-marker"));
}

bool HasBlock(const QString& Field) {
    return Field == QLatin1String("block-count") || Field == QLatin1String("sample");
}

// The value of a corrupt, in the type of its field: none for a marker, a number or "nan",
// "inf", "-inf" for relative-time, a number for a sample, a whole number for the integer fields.
void ReadCorruptValue(const QJsonObject& Object, const QString& Field, QJsonObject& Parameters) {
    const QString Name = QStringLiteral("value");
    // Without a value, relative-time is corrupted to "nan"; the other fields store no value.
    if (!Object.contains(Name)) {
        if (Field == QLatin1String("relative-time"))
            Parameters.insert(Name, QStringLiteral("nan"));
        return;
    }
    if (IsMarker(Field))
        Refuse(
            QStringLiteral("a corrupt %1 takes no value: its first byte is inverted").arg(Field));
    const QJsonValue Value = Object.value(Name);
    if (Field == QLatin1String("relative-time") && Value.isString()) {
        if (!QStringList{"nan", "inf", "-inf"}.contains(Value.toString()))
            Refuse(QStringLiteral("value of relative-time takes a number, \"nan\", \"inf\" or "
                                  "\"-inf\", not \"%1\"")
                       .arg(Value.toString()));
    } else if (Field == QLatin1String("relative-time") || Field == QLatin1String("sample")) {
        // The result is discarded: the call only checks the type. Parameters stores the JSON value
        // exactly as given.
        ReadNumber(Object, Name, false, -HUGE_VAL, HUGE_VAL, false);
    } else {
        // Integer fields are wrapped to their width; the range keeps the value exact.
        ReadNumber(Object, Name, true, -MaxExact, MaxExact, false);
    }
    // A relative-time string stays a string here, and ReadParameters' integer conversion also
    // skips "value".
    Parameters.insert(Name, Value);
}

// Whether Name is a member that the fault's family or kind may carry.
bool IsKnownMember(const TKindDef& Kind, const QString& Name, const QString& Field) {
    // Members that every kind may carry.
    static const QStringList Always = {"id", "kind", "probability", "times"};
    if (Always.contains(Name))
        return true;
    // Connection faults take no after-ms or every, only data faults take after-packets, and only
    // command faults take after-commands and command.
    if (Name == QLatin1String("after-ms") || Name == QLatin1String("every"))
        return Kind.Family != ffConnection;
    if (Name == QLatin1String("after-packets"))
        return Kind.Family == ffData;
    if (Name == QLatin1String("after-commands") || Name == QLatin1String("command"))
        return Kind.Family == ffCommand;
    // Field is empty when absent, so channel and index are refused unless the field is block-count
    // or sample.
    if ((Name == QLatin1String("channel") || Name == QLatin1String("index")) && !HasBlock(Field))
        return false;
    for (const TFaultParam& Param : Kind.Params)
        if (Name == QLatin1String(Param.Name))
            return true;
    return false;
}

void ReadParameters(const TKindDef& Kind, const QJsonObject& Object, TFaultDef& Def) {
    for (const TFaultParam& Param : Kind.Params) {
        const QString Name = QLatin1String(Param.Name);
        if (Param.Type == fpCorruptValue) {
            // This depends on field being listed before value in corrupt's table entry, so that
            // Def.Text("field") already holds the chosen field.
            ReadCorruptValue(Object, Def.Text("field"), Def.Parameters);
            continue;
        }
        // Only a block or a sample has a channel and an index.
        if ((Name == QLatin1String("channel") || Name == QLatin1String("index")) &&
            !HasBlock(Def.Text("field")))
            continue;
        // A missing parameter is refused if required, takes its default if it has one, and
        // otherwise stays absent (truncate's bytes, delay-reply's ms-max).
        if (!Object.contains(Name)) {
            if (Param.Required)
                Refuse(QStringLiteral("%1 needs %2").arg(QLatin1String(Kind.Name), Name));
            if (!Param.Default.isUndefined())
                Def.Parameters.insert(Name, Param.Default);
            continue;
        }
        switch (Param.Type) {
        case fpWhole:
        case fpNumber:
            Def.Parameters.insert(Name, ReadNumber(Object, Name, Param.Type == fpWhole, Param.Min,
                                                   Param.Max, Param.NonZero));
            break;
        case fpChoice: {
            const QString Choice = ReadString(Object, Name);
            if (!Param.Choices.contains(Choice))
                Refuse(QStringLiteral("%1 takes %2, not \"%3\"")
                           .arg(Name, Param.Choices.join(QStringLiteral(", ")), Choice));
            Def.Parameters.insert(Name, Choice);
            break;
        }
        case fpText:
            Def.Parameters.insert(Name, ReadString(Object, Name));
            break;
        case fpCorruptValue:
            break; // read above, whether given or not
        }
    }
    // Integer parameters are kept as integers, so that a saved profile reads them back alike.
    for (auto It = Def.Parameters.begin(); It != Def.Parameters.end(); ++It)
        if (It->isDouble() && std::trunc(It->toDouble()) == It->toDouble() &&
            It.key() != QLatin1String("value"))
            *It = static_cast<qint64>(It->toDouble());
    // ms-max must be at least ms. When it is absent it equals ms, so the delay is fixed: ms 500
    // gives ms-max 500.
    if (Def.Kind == fkDelayReply && Def.Parameters.contains(QStringLiteral("ms-max")) &&
        Def.Whole("ms-max") < Def.Whole("ms"))
        Refuse(QStringLiteral("ms-max takes a value at least ms (%1), not %2")
                   .arg(Def.Whole("ms"))
                   .arg(Def.Whole("ms-max")));
    if (Def.Kind == fkDelayReply && !Def.Parameters.contains(QStringLiteral("ms-max")))
        Def.Parameters.insert(QStringLiteral("ms-max"), static_cast<qint64>(Def.Whole("ms")));
}

void ReadTrigger(const QJsonObject& Object, TFaultDef& Def) {
    // At most one of these may appear.
    const std::pair<const char*, TFaultTrigger> Triggers[] = {{"after-packets", ftAfterPackets},
                                                              {"after-ms", ftAfterMs},
                                                              {"after-commands", ftAfterCommands}};
    for (const auto& [Name, Trigger] : Triggers) {
        if (!Object.contains(QLatin1String(Name)))
            continue;
        // Def.Trigger stays ftNext until a trigger is read, so a second trigger is refused here.
        if (Def.Trigger != ftNext)
            Refuse(QStringLiteral("a fault takes at most one of after-packets, after-ms and "
                                  "after-commands"));
        Def.Trigger = Trigger;
        // after-ms is bounded to an hour; packet and command counts may go up to 2^53.
        Def.TriggerAt = Trigger == ftAfterMs ? ReadWhole(Object, Name, 0, MaxDurationMs)
                                             : ReadWhole(Object, Name, 0, MaxExact);
    }
    // every only makes sense as a repeat of a trigger, and it uses the trigger's unit and bounds.
    if (Object.contains(QStringLiteral("every"))) {
        if (Def.Trigger == ftNext)
            Refuse(QStringLiteral("every needs a trigger: after-packets, after-ms or "
                                  "after-commands"));
        Def.Every = Def.Trigger == ftAfterMs ? ReadWhole(Object, "every", 0, MaxDurationMs)
                                             : ReadWhole(Object, "every", 0, MaxExact);
    }
    // Command faults without a command apply to "*".
    if (Object.contains(QStringLiteral("command"))) {
        Def.Command = ReadString(Object, QStringLiteral("command"));
        if (Def.Command.isEmpty())
            Refuse(QStringLiteral("command takes a command's name or *, not \"\""));
    } else if (Def.Family() == ffCommand) {
        Def.Command = QStringLiteral("*");
    }
    // probability may be any real number from 0 to 1; times must be a whole number.
    if (Object.contains(QStringLiteral("probability")))
        Def.Probability = ReadNumber(Object, QStringLiteral("probability"), false, 0, 1, false);
    if (Object.contains(QStringLiteral("times")))
        Def.Times = ReadWhole(Object, "times", 0, MaxExact);
}

} // namespace

TFaultFamily TFaultDef::Family() const {
    return FaultFamily(Kind);
}

QString FaultKindName(TFaultKind Kind) {
    return QLatin1String(Kinds()[Kind].Name);
}

TFaultFamily FaultFamily(TFaultKind Kind) {
    return Kinds()[Kind].Family;
}

const std::vector<TFaultParam>& FaultParameters(TFaultKind Kind) {
    return Kinds()[Kind].Params;
}

QString FaultNumberRange(const TFaultParam& Param) {
    return RangeText(Param.Type == fpWhole, Param.Min, Param.Max, Param.NonZero);
}

// Only drift and jitter count as lasting.
bool IsLastingFault(TFaultKind Kind) {
    return Kind == fkDrift || Kind == fkJitter;
}

// For example, "slow-link_2" passes, while an empty id or one with a space or a 65th character
// fails.
bool IsValidFaultId(const QString& Id) {
    static const QRegularExpression Pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    return Pattern.match(Id).hasMatch();
}

// The steps run in this order: object check, kind, unknown members, id, trigger, parameters. A
// refusal at any step throws.
TFaultDef ParseFault(const QJsonValue& Value) {
    if (!Value.isObject())
        Refuse(QStringLiteral("a fault is a JSON object such as {\"kind\": \"drop-packet\"}"));
    const QJsonObject Object = Value.toObject();
    if (!Object.contains(QStringLiteral("kind")))
        Refuse(QStringLiteral("a fault needs a kind"));
    const QString KindName = ReadString(Object, QStringLiteral("kind"));
    TFaultDef Def;
    const auto& Table = Kinds();
    const auto Found = std::find_if(Table.begin(), Table.end(), [&](const TKindDef& K) {
        return KindName == QLatin1String(K.Name);
    });
    if (Found == Table.end()) {
        QStringList Names;
        for (const TKindDef& K : Table)
            Names.append(QLatin1String(K.Name));
        Refuse(QStringLiteral("unknown fault kind \"%1\" (%2)")
                   .arg(KindName, Names.join(QStringLiteral(", "))));
    }
    Def.Kind = static_cast<TFaultKind>(Found - Table.begin());
    // The field is read before the parameters because IsKnownMember needs it; a missing field or a
    // non-string field gives an empty string.
    const QString Field = Object.value(QStringLiteral("field")).toString();
    for (auto It = Object.begin(); It != Object.end(); ++It)
        if (!IsKnownMember(*Found, It.key(), Field))
            Refuse(QStringLiteral("unknown member \"%1\" for a %2 fault").arg(It.key(), KindName));
    if (Object.contains(QStringLiteral("id"))) {
        Def.Id = ReadString(Object, QStringLiteral("id"));
        if (!IsValidFaultId(Def.Id))
            Refuse(QStringLiteral("id takes 1 to 64 of A-Z, a-z, 0-9, _, . and -, not \"%1\"")
                       .arg(Def.Id));
    }
    ReadTrigger(Object, Def);
    ReadParameters(*Found, Object, Def);
    // Definition keeps the object as given, not the normalised Parameters.
    Def.Definition = Object;
    return Def;
}
