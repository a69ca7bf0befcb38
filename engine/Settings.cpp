/*
 * Keeps every setting's value behind one mutex, with the definitions in a table built once per
 * process. Values come in as text, JSON or QVariant. SetFromText and SetFromJson check the form
 * and pass the value to SetValue. SetValue checks the kind, runs a text setting's Check and reads
 * signal lists and replay files outside the lock. It then stores the result and emits
 * SettingChanged only when the value differs. Parsed signals and the replay are kept beside the
 * values, so readers get them without parsing again.
 */
#include "engine/Settings.h"

#include "common/Exceptions.h"
#include "common/NumberText.h"
#include "engine/ChannelList.h"
#include "engine/ReplayFile.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

TSettingDef Text(TSettingId Id, const char* Name, const char* Start,
                 void (*Check)(const TSettingDef&, const QString&) = nullptr) {
    // A text setting without a Check takes any string in SetValue.
    return {Id, QString::fromLatin1(Name), skText, QString::fromUtf8(Start), {}, Check};
}

// A whole number from 1 to 100 million, as decimal digits.
void CheckLineCount(const TSettingDef& Def, const QString& Value) {
    bool Ok = false;
    const qlonglong Count = Value.toLongLong(&Ok);
    // Ok is tested first, so an empty value never reaches front(). The digit test refuses a
    // leading sign or space that toLongLong might accept, such as "+5".
    if (!Ok || Count < 1 || Count > 100000000 || !Value.front().isDigit())
        throw ESettingError(Def.Name.toStdString() +
                            " takes a whole number from 1 to 100000000, not '" +
                            Value.toStdString() + "'");
}

// Empty (every interface) or an IPv4 address in dotted decimal form.
void CheckIpv4Address(const TSettingDef& Def, const QString& Value) {
    const QHostAddress Address(Value);
    // Only the plain dotted form, which reads back as it was written.
    if (!Value.isEmpty() &&
        (Address.protocol() != QAbstractSocket::IPv4Protocol || Address.toString() != Value))
        throw ESettingError(Def.Name.toStdString() +
                            " takes an IPv4 address such as 127.0.0.1, or nothing for every "
                            "interface, not '" +
                            Value.toStdString() + "'");
}

// Empty (no control API) or a port, 0 for a free one.
void CheckOptionalPort(const TSettingDef& Def, const QString& Value) {
    bool Ok = false;
    const uint Port = Value.toUInt(&Ok);
    // Empty is accepted before the number is looked at. "0" passes and stands for any free port;
    // "65536" and "-1" do not.
    if (!Value.isEmpty() && (!Ok || Port > 65535 || !Value.front().isDigit()))
        throw ESettingError(Def.Name.toStdString() +
                            " takes a port from 0 (any free port) to 65535, or nothing for none, "
                            "not '" +
                            Value.toStdString() + "'");
}

// An unsigned 64-bit number as decimal digits.
void CheckSeed(const TSettingDef& Def, const QString& Value) {
    bool Ok = false;
    Value.toULongLong(&Ok);
    // The digit test refuses a leading sign, so only plain digits up to 18446744073709551615 pass.
    if (!Ok || !Value.front().isDigit())
        throw ESettingError(Def.Name.toStdString() + " takes a whole number from 0 to " +
                            std::to_string(std::numeric_limits<std::uint64_t>::max()) + ", not '" +
                            Value.toStdString() + "'");
}

// A number of 0 or more, as the replay's speed factor.
void CheckReplaySpeed(const TSettingDef& Def, const QString& Value) {
    bool Ok = false;
    try {
        const float Speed = StrToSingle(Value.toStdString());
        // NaN fails the comparison and infinity fails the finiteness test. Text that StrToSingle
        // cannot read leaves Ok false through the empty catch.
        Ok = Speed >= 0 && std::isfinite(Speed);
    } catch (const EConvertError&) {
    }
    if (!Ok)
        throw ESettingError(Def.Name.toStdString() +
                            " takes a number of 0 or more (1: as recorded, 2: twice as fast, 0: as "
                            "fast as the connection carries), not '" +
                            Value.toStdString() + "'");
}

// The seed of the fault generators: a new one at each start of daqemu.
TSettingDef RandomSeed(TSettingId Id, const char* Name) {
    TSettingDef Def = Text(Id, Name, "", CheckSeed);
    std::random_device Device;
    // Two draws fill the 64 bits. Table() builds the table once, so every TSettings in the process
    // starts with the same seed.
    const std::uint64_t Seed = (static_cast<std::uint64_t>(Device()) << 32) ^ Device();
    Def.StartValue = QString::number(Seed);
    Def.DrawnAtStart = true;
    return Def;
}

TSettingDef OnOff(TSettingId Id, const char* Name, bool Start) {
    return {Id, QString::fromLatin1(Name), skOnOff, Start, {}};
}

TSettingDef List(TSettingId Id, const char* Name, QStringList Start) {
    return {Id, QString::fromLatin1(Name), skList, Start, {}};
}

TSettingDef Choice(TSettingId Id, const char* Name, const char* Start, QStringList Choices) {
    return {Id, QString::fromLatin1(Name), skChoice, QString::fromLatin1(Start),
            std::move(Choices)};
}

// Each entry carries its Id; the constructor and FindByName go by that Id and by Name. A Choice's
// start must be one of its choices, or SetValue would refuse it if it were set again.
std::array<TSettingDef, siSettingCount> MakeTable() {
    return {
        Text(siPort, "port", "8112"),
        Text(siVersion, "version", "1.0"),
        List(siSampleRates, "sample-rates", {"0.1", "1", "10", "100", "1000", "10000"}),
        Text(siSampleRate, "sample-rate", "1"),
        OnOff(siInvalidWelcome, "invalid-welcome", false),
        Text(siInvalidWelcomeText, "invalid-welcome-text", "invalid welcome! \u00b0C"),
        OnOff(siSendResponses, "send-responses", true),
        Text(siResponseWaitMs, "response-wait-ms", "0"),
        OnOff(siNegativeSamplesSoFar, "negative-samples-so-far", false),
        OnOff(siAutoSend, "auto-send", true),
        Choice(siSendPeriodMs, "send-period-ms", "100", {"5", "10", "100", "500", "1000"}),
        Choice(siConfig, "config", "1", {"1", "2"}),
        List(
            siChannels1, "channels1",
            {QString::fromUtf8("CH010;Temperature Ch;\u00b0C;32fs"), "CH020;Sample Number;#;32is"}),
        List(siChannels2, "channels2",
             {"CH077;Voltage;V;32fs", "CH020;Sample Number F;#;32fs", "CH007;Current;mA;32is"}),
        Text(siBind, "bind", "", CheckIpv4Address),
        Text(siLogMaxLines, "log-max-lines", "100000", CheckLineCount),
        RandomSeed(siSeed, "seed"),
        Text(siApiPort, "api-port", "", CheckOptionalPort),
        Text(siApiBind, "api-bind", "127.0.0.1", CheckIpv4Address),
        List(siSignals1, "signals1", {}),
        List(siSignals2, "signals2", {}),
        Text(siReplayFile, "replay-file", ""),
        Text(siReplaySpeed, "replay-speed", "1", CheckReplaySpeed),
        OnOff(siReplayLoop, "replay-loop", false),
    };
}

bool IsSignalList(TSettingId Id) {
    return Id == siSignals1 || Id == siSignals2;
}

// The signals of a list's lines; ESettingError names the line and the problem.
std::shared_ptr<const std::vector<TSignal>> ReadSignals(const TSettingDef& Def,
                                                        const QStringList& Lines) {
    // A signal error's text passes into the ESettingError unchanged.
    std::vector<std::string> Texts;
    for (const QString& Line : Lines)
        Texts.push_back(Line.toStdString());
    try {
        return std::make_shared<const std::vector<TSignal>>(
            ParseSignalLines(Def.Name.toStdString(), Texts));
    } catch (const ESignalError& E) {
        throw ESettingError(E.what());
    }
}

// On/off and list settings become JSON booleans and string arrays; text and choice become strings,
// the form SetFromJson takes back.
QJsonValue ToJsonValue(TSettingKind Kind, const QVariant& Value) {
    switch (Kind) {
    case skOnOff:
        return Value.toBool();
    case skList:
        return QJsonArray::fromStringList(Value.toStringList());
    case skText:
    case skChoice:
        break;
    }
    return Value.toString();
}

} // namespace

TSettings::TSettings(QObject* Parent) : QObject(Parent) {
    // Values start from the table, and the signal lists are parsed from their start lines so that
    // ActiveSignals has a result before anything is set. No replay is read here.
    for (const TSettingDef& D : Table())
        FValues[D.Id] = D.StartValue;
    for (const TSettingId Id : {siSignals1, siSignals2})
        FSignals[Id - siSignals1] = ReadSignals(Def(Id), Def(Id).StartValue.toStringList());
}

const std::array<TSettingDef, siSettingCount>& TSettings::Table() {
    // The function-local static is built once, on first use, even when several threads get there.
    static const std::array<TSettingDef, siSettingCount> Defs = MakeTable();
    return Defs;
}

// A linear search by exact name; an unknown name gives none.
std::optional<TSettingId> TSettings::FindByName(const QString& Name) {
    for (const TSettingDef& D : Table())
        if (D.Name == Name)
            return D.Id;
    return std::nullopt;
}

QVariant TSettings::Value(TSettingId Id) const {
    // The QVariant is returned by value while the lock is held, so callers work on their own copy.
    QMutexLocker Lock(&FLock);
    return FValues[Id];
}

QString TSettings::Text(TSettingId Id) const {
    return Value(Id).toString();
}

bool TSettings::IsOn(TSettingId Id) const {
    return Value(Id).toBool();
}

QStringList TSettings::AllLines(TSettingId Id) const {
    return Value(Id).toStringList();
}

QStringList TSettings::Lines(TSettingId Id) const {
    return LeadingLines(AllLines(Id));
}

QStringList TSettings::ActiveChannelLines() const {
    // Config "2", the second choice, selects channels2; anything else selects channels1.
    return Lines(Text(siConfig) == Def(siConfig).Choices[1] ? siChannels2 : siChannels1);
}

std::shared_ptr<const std::vector<TSignal>> TSettings::ActiveSignals() const {
    // Text takes and releases the lock itself, so the config is read before the lock here is
    // taken. The same test picks signals2 at index 1.
    const bool Second = Text(siConfig) == Def(siConfig).Choices[1];
    QMutexLocker Lock(&FLock);
    return FSignals[Second ? 1 : 0];
}

void TSettings::SetValue(TSettingId Id, const QVariant& Value) {
    const TSettingDef& D = Def(Id);
    QVariant Normal;
    std::shared_ptr<const std::vector<TSignal>> Signals;
    std::shared_ptr<const TReplay> Replay;
    // Everything that can throw happens before the lock, so a refused value leaves the stored
    // value, the signals and the replay untouched.
    switch (D.Kind) {
    case skOnOff:
        // Only a real bool is taken. A string such as "on" is refused here and goes through
        // SetFromText instead.
        if (Value.typeId() != QMetaType::Bool)
            throw ESettingError(D.Name.toStdString() + " takes on or off");
        Normal = Value;
        break;
    case skList:
        Normal = Value.toStringList();
        // Read now, outside the lock, so that a file is read once, when its line is set, and
        // again whenever it is set again.
        if (IsSignalList(Id))
            Signals = ReadSignals(D, Normal.toStringList());
        break;
    case skChoice:
        if (!D.Choices.contains(Value.toString()))
            throw ESettingError(D.Name.toStdString() + " takes one of " +
                                D.Choices.join(QStringLiteral(", ")).toStdString());
        Normal = Value.toString();
        break;
    case skText:
        Normal = Value.toString();
        if (D.Check)
            D.Check(D, Normal.toString());
        // Read now, outside the lock, and again whenever it is set, so that a file recorded anew
        // is taken.
        if (Id == siReplayFile && !Normal.toString().isEmpty())
            Replay = ReadReplayFile(D.Name, Normal.toString());
        break;
    }
    {
        QMutexLocker Lock(&FLock);
        // Signals and the replay are stored even when the text is unchanged, so setting the same
        // file again takes its new contents. An empty replay-file clears the replay.
        if (Signals)
            FSignals[Id - siSignals1] = std::move(Signals);
        if (Id == siReplayFile)
            FReplay = std::move(Replay);
        // An unchanged value returns without SettingChanged.
        if (FValues[Id] == Normal)
            return;
        FValues[Id] = Normal;
    }
    // Emitted after the lock is released, so a connected slot can read the settings without
    // waiting on FLock.
    emit SettingChanged(Id);
}

void TSettings::SetFromText(TSettingId Id, const QString& Text) {
    const TSettingDef& D = Def(Id);
    switch (D.Kind) {
    case skOnOff:
        if (Text == QLatin1String("on"))
            SetValue(Id, true);
        else if (Text == QLatin1String("off"))
            SetValue(Id, false);
        else
            throw ESettingError(D.Name.toStdString() + " takes on or off, not '" +
                                Text.toStdString() + "'");
        return;
    case skList: {
        QJsonParseError Error{};
        const QJsonDocument Doc = QJsonDocument::fromJson(Text.toUtf8(), &Error);
        QStringList Lines;
        // Once an item is not a string, Valid stays false while the loop runs on. ["a", 1] is
        // refused, and [] gives an empty list.
        bool Valid = Error.error == QJsonParseError::NoError && Doc.isArray();
        if (Valid)
            for (const QJsonValue& Item : Doc.array()) {
                Valid = Valid && Item.isString();
                Lines.append(Item.toString());
            }
        if (!Valid)
            throw ESettingError(D.Name.toStdString() +
                                " takes a JSON array of strings, such as [\"a\", \"\", \"b\"]");
        SetValue(Id, Lines);
        return;
    }
    case skText:
    // Text and choice settings are checked in SetValue.
    case skChoice:
        SetValue(Id, Text);
        return;
    }
}

void TSettings::SetFromText(const QString& Name, const QString& Text) {
    const auto Id = FindByName(Name);
    if (!Id)
        throw ESettingError("unknown setting '" + Name.toStdString() + "' (see daqemu --help)");
    SetFromText(*Id, Text);
}

void TSettings::SetFromJson(TSettingId Id, const QJsonValue& Value) {
    const TSettingDef& D = Def(Id);
    switch (D.Kind) {
    case skOnOff:
        if (!Value.isBool())
            throw ESettingError(D.Name.toStdString() + " takes true or false");
        SetValue(Id, Value.toBool());
        return;
    case skList: {
        // toArray on a non-array yields an empty array, so it is the isArray test that refuses
        // such a value.
        const QJsonArray Items = Value.toArray();
        if (!Value.isArray() || !std::all_of(Items.begin(), Items.end(),
                                             [](const QJsonValue& V) { return V.isString(); }))
            throw ESettingError(D.Name.toStdString() + " takes an array of strings");
        SetValue(Id, Value.toVariant().toStringList());
        return;
    }
    case skText:
    case skChoice:
        // JSON is strict here: a number given for a text setting such as port is refused, where
        // SetFromText would take the digits.
        if (!Value.isString())
            throw ESettingError(D.Name.toStdString() + " takes a string");
        SetValue(Id, Value.toString());
        return;
    }
}

QJsonObject TSettings::ToJson() const {
    QJsonObject Result;
    // Each value is read under its own locking, one after another; the keys are the setting names.
    for (const TSettingDef& D : Table())
        Result.insert(D.Name, ToJsonValue(D.Kind, Value(D.Id)));
    return Result;
}

QString TSettings::StartValueText(TSettingId Id) {
    const TSettingDef& D = Def(Id);
    // Gives the start value in the text form that SetFromText accepts: on/off, a compact JSON
    // array, or the text itself. Passing it back to SetFromText restores the start value.
    switch (D.Kind) {
    case skOnOff:
        return D.StartValue.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    case skList:
        return QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(D.StartValue.toStringList()))
                .toJson(QJsonDocument::Compact));
    case skText:
    case skChoice:
        break;
    }
    return D.StartValue.toString();
}

// The shared pointer is copied under the lock, and the replay it points to stays alive for its
// holder even after replay-file changes.
std::shared_ptr<const TReplay> TSettings::Replay() const {
    QMutexLocker Lock(&FLock);
    return FReplay;
}

bool TSettings::State(TEngineState Which) const {
    QMutexLocker Lock(&FLock);
    return FStates[Which];
}

void TSettings::SetState(TEngineState Which, bool On) {
    {
        QMutexLocker Lock(&FLock);
        // As with values, StateChanged fires only on a real change and only after the lock is
        // released.
        if (FStates[Which] == On)
            return;
        FStates[Which] = On;
    }
    emit StateChanged(Which, On);
}
