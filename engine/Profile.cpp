/*
 * Reads and writes profiles. LoadProfile checks the member names, then tries every setting on a
 * scratch TSettings, then hands the fault list to TFaults::Replace. Only after both pass does it
 * set the real settings. The file functions wrap this with reading or writing and an error that
 * starts with the path.
 */
#include "engine/Profile.h"

#include "engine/Faults.h"
#include "engine/JsonText.h"
#include "engine/Settings.h"

#include <QFile>
#include <QJsonDocument>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Refuse(const QString& Message) {
    throw EProfileError(Message.toStdString());
}

// The settings of a profile, each checked on a scratch model, so that a bad one changes nothing.
std::vector<std::pair<TSettingId, QJsonValue>> CheckedSettings(const QJsonValue& Member) {
    if (!Member.isObject())
        Refuse(QStringLiteral("settings takes an object of NAME: VALUE"));
    const QJsonObject Object = Member.toObject();
    // The scratch model runs the same SetFromJson as the real one, so a replay file named in the
    // profile is read here and read again when the setting is applied.
    TSettings Scratch;
    std::vector<std::pair<TSettingId, QJsonValue>> Settings;
    for (auto It = Object.begin(); It != Object.end(); ++It) {
        const auto Id = TSettings::FindByName(It.key());
        if (!Id)
            Refuse(QStringLiteral("unknown setting '%1' (see daqemu --help)").arg(It.key()));
        try {
            Scratch.SetFromJson(*Id, It.value());
        } catch (const ESettingError& E) {
            Refuse(QStringLiteral("setting ") + QString::fromUtf8(E.what()));
        }
        Settings.emplace_back(*Id, It.value());
    }
    return Settings;
}

} // namespace

void LoadProfile(const QJsonValue& Value, TSettings& Settings, TFaults& Faults) {
    if (!Value.isObject())
        Refuse(QStringLiteral("a profile is a JSON object with settings and faults"));
    const QJsonObject Profile = Value.toObject();
    // Any member other than settings and faults is refused before anything is checked or changed.
    for (auto It = Profile.begin(); It != Profile.end(); ++It)
        if (It.key() != QLatin1String("settings") && It.key() != QLatin1String("faults"))
            Refuse(QStringLiteral("unknown member '%1' of a profile (settings, faults)")
                       .arg(It.key()));
    const auto NewSettings = Profile.contains(QStringLiteral("settings"))
                                 ? CheckedSettings(Profile.value(QStringLiteral("settings")))
                                 : std::vector<std::pair<TSettingId, QJsonValue>>();
    // Faults are replaced before the settings change, so a refused fault list leaves the settings
    // as they were.
    if (Profile.contains(QStringLiteral("faults"))) {
        const QJsonValue List = Profile.value(QStringLiteral("faults"));
        if (!List.isArray())
            Refuse(QStringLiteral("faults takes an array of fault objects"));
        try {
            Faults.Replace(List.toArray());
        } catch (const EFaultError& E) {
            Refuse(QString::fromUtf8(E.what()));
        }
    }
    // Checked above: none of these is refused.
    for (const auto& [Id, Value] : NewSettings)
        Settings.SetFromJson(Id, Value);
}

QJsonObject SaveProfile(const TSettings& Settings, const TFaults& Faults) {
    return {{QStringLiteral("settings"), Settings.ToJson()},
            {QStringLiteral("faults"), Faults.Definitions()}};
}

void LoadProfileFile(const QString& Path, TSettings& Settings, TFaults& Faults) {
    // Catching std::runtime_error puts the path in front of this function's own refusals and
    // LoadProfile's, as in "p.json: faults takes an array of fault objects".
    try {
        QFile File(Path);
        if (!File.open(QIODevice::ReadOnly))
            Refuse(QStringLiteral("cannot read: ") + File.errorString());
        LoadProfile(ParseJsonText(File.readAll()), Settings, Faults);
    } catch (const std::runtime_error& E) {
        throw EProfileError(Path.toStdString() + ": " + E.what());
    }
}

void SaveProfileFile(const QString& Path, const TSettings& Settings, const TFaults& Faults) {
    QFile File(Path);
    const QByteArray Bytes = QJsonDocument(SaveProfile(Settings, Faults)).toJson();
    // The file is truncated on opening. A short write or a failed flush counts as failure, and the
    // message carries Qt's error text.
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        File.write(Bytes) != Bytes.size() || !File.flush())
        throw EProfileError(Path.toStdString() +
                            ": cannot write: " + File.errorString().toStdString());
}
