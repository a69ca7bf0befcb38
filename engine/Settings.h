#pragma once

#include "protocol/Signals.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

// The operator's settings. One table declares every setting once (its console name, its kind and
// start value); the window, the headless console and the engine all work from it.
enum TSettingId : int {
    siPort,
    siVersion,
    siSampleRates,
    siSampleRate,
    siInvalidWelcome,
    siInvalidWelcomeText,
    siSendResponses,
    siResponseWaitMs,
    siNegativeSamplesSoFar,
    siAutoSend,
    siSendPeriodMs,
    siConfig,
    siChannels1,
    siChannels2,
    siBind,
    siLogMaxLines,
    siSeed,
    siApiPort,
    siApiBind,
    siSignals1,
    siSignals2,
    siReplayFile,
    siReplaySpeed,
    siReplayLoop,
    siSettingCount
};

struct TReplay;

enum TSettingKind { skText, skOnOff, skList, skChoice };

struct TSettingDef {
    TSettingId Id;
    QString Name; // the headless console's name
    TSettingKind Kind;
    QVariant StartValue; // QString, bool or QStringList by kind; a choice is its item text
    QStringList Choices; // the items of a choice
    // For a text that must have a certain form: throws ESettingError when Value does not.
    void (*Check)(const TSettingDef& Def, const QString& Value) = nullptr;
    bool DrawnAtStart = false; // the start value is drawn at random when daqemu starts
};

// State that the engine changes and the views show; not set by the operator directly.
enum TEngineState : int {
    esServerActive,       // the command server listens: "Start" disabled, "Stop" enabled
    esTestTransmissions,  // the three test transmissions are enabled
    esSendTimerActive,    // the send timer runs
    esDataConnectionOpen, // the data connection is open
    esCommandClient,      // a command client is connected
    esEngineStateCount
};

class ESettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The thread-safe model behind the window and the headless console. Every read returns a whole
// value taken under the lock; a write that changes a value emits SettingChanged (or StateChanged).
// Views connect with Qt::QueuedConnection, so a write from a worker thread never waits for the
// main thread and never re-enters a view that is in the middle of an edit.
class TSettings : public QObject {
    Q_OBJECT
public:
    explicit TSettings(QObject* Parent = nullptr);

    static const std::array<TSettingDef, siSettingCount>& Table();
    static const TSettingDef& Def(TSettingId Id) { return Table()[Id]; }
    static std::optional<TSettingId> FindByName(const QString& Name);

    QVariant Value(TSettingId Id) const;
    QString Text(TSettingId Id) const;
    bool IsOn(TSettingId Id) const;
    // The list's lines before its first blank line (LeadingLines).
    QStringList Lines(TSettingId Id) const;
    QStringList AllLines(TSettingId Id) const;
    // The lines of the channel configuration that "config" selects.
    QStringList ActiveChannelLines() const;
    // The signals of its channels (signals1 or signals2), as read when they were set.
    std::shared_ptr<const std::vector<TSignal>> ActiveSignals() const;

    // Throws ESettingError when Value does not suit the setting's kind or choices.
    void SetValue(TSettingId Id, const QVariant& Value);
    // The headless console's text form: on/off, a JSON array of strings, a choice's item, a text.
    void SetFromText(TSettingId Id, const QString& Text);
    // The same for the setting called Name; ESettingError names an unknown one.
    void SetFromText(const QString& Name, const QString& Text);
    // The JSON form that ToJson gives: a string, true or false, or an array of strings.
    void SetFromJson(TSettingId Id, const QJsonValue& Value);
    QJsonObject ToJson() const;
    static QString StartValueText(TSettingId Id);

    // The recording that replay-file names, read and checked when it was set (ESettingError when
    // it cannot be replayed); null while it is empty.
    std::shared_ptr<const TReplay> Replay() const;

    bool State(TEngineState Which) const;
    void SetState(TEngineState Which, bool On);

signals:
    void SettingChanged(TSettingId Id);
    void StateChanged(TEngineState Which, bool On);

private:
    mutable QMutex FLock;                           // guards FValues, FReplay and FStates
    std::array<QVariant, siSettingCount> FValues;   // guarded by FLock
    std::shared_ptr<const TReplay> FReplay;         // guarded by FLock
    std::array<bool, esEngineStateCount> FStates{}; // guarded by FLock
    // signals1 and signals2 read: a file is read once, when its line is set; guarded by FLock
    std::array<std::shared_ptr<const std::vector<TSignal>>, 2> FSignals;
};

Q_DECLARE_METATYPE(TSettingId)
Q_DECLARE_METATYPE(TEngineState)
