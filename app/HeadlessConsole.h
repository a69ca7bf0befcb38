#pragma once

#include "app/LogOutput.h"
#include "app/StopSignals.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>

class TEmulator;

// The emulator without a window, for scripts and CI: the log goes to stdout, the console's own
// messages to stderr, and operator lines come from stdin, each answered by one line that begins
// with "ok" or "error: ". SIGINT and SIGTERM stop the server and end the event loop.
class THeadlessConsole : public QObject {
    Q_OBJECT
public:
    explicit THeadlessConsole(TEmulator& Emulator, QObject* Parent = nullptr);

    // Starts the command server; false when it could not start (the error is on stderr).
    bool Start();

private:
    void ReadInput();
    void Stop();
    void Execute(const QString& Line);
    void Set(const QString& Arguments);
    void Press(const QString& Button);
    void Show();
    void Status();
    void Fault(const QString& Arguments);
    // Runs Action and answers "ok" and what it returns, or "error: " and the failure.
    static void Answer(const std::function<QString()>& Action);
    static void SayListening(quint16 Port);

    static void Say(const QString& Text);
    static void Ok(const QString& Text = QString());
    static void Error(const QString& Text);

    TEmulator& FEmulator;
    TLogOutput FLogOutput;
    QByteArray FInput; // stdin bytes not yet read as lines
    std::unique_ptr<QSocketNotifier> FInputNotifier;
    TStopSignals FStopSignals;
};
