/*
 * Runs the emulator from a terminal or a script. Bytes from stdin gather in FInput until a newline
 * completes a line. Execute then dispatches the line on its first word, and most verbs go through
 * Answer, which turns the result or an exception into one "ok" or "error: " line on stderr. Log
 * lines collect in FLogOutput and reach stdout in one write per batch that the log signals. A stop
 * signal stops the server and then ends the event loop.
 */
#include "app/HeadlessConsole.h"

#include "engine/Emulator.h"
#include "engine/EngineErrors.h"
#include "engine/JsonText.h"
#include "engine/Profile.h"

#include <QCoreApplication>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// Loops because write may accept only part of the bytes. A failed write gives up on the rest.
void WriteAll(int Fd, const QByteArray& Bytes) {
    const char* Data = Bytes.constData();
    qsizetype Left = Bytes.size();
    while (Left > 0) {
        const ssize_t Written = ::write(Fd, Data, static_cast<std::size_t>(Left));
        if (Written < 0)
            return; // nobody reads any more; there is nowhere to report it
        Data += Written;
        Left -= Written;
    }
}

// Serves both as the reply to help and as the hint in the unknown-line error.
const char* const OperatorLines =
    "set NAME VALUE, press BUTTON, show, status, fault add JSON, fault remove ID, fault clear, "
    "faults, reset, load FILE, save FILE, help";

// The line's first word and the rest after the blank that ends it.
std::pair<QString, QString> FirstWord(const QString& Line) {
    // Splits at the first blank only, so the rest keeps its inner blanks. For example, "fault add
    // {\"id\": \"a\"}" gives "fault" and "add {\"id\": \"a\"}". With no blank, the rest is empty.
    const qsizetype Blank = Line.indexOf(QLatin1Char(' '));
    return {Blank < 0 ? Line : Line.left(Blank), Blank < 0 ? QString() : Line.mid(Blank + 1)};
}

// Used wherever the GUI would show an error box; it prints "error: What: reason" on stderr
// instead.
void PrintErrorBox(const QString& What, const std::exception& E) {
    WriteAll(STDERR_FILENO, QStringLiteral("error: %1: %2\n").arg(What, ErrorText(E)).toUtf8());
}

} // namespace

// Dropped log lines are counted back into the log. The stdin notifier exists only when descriptor
// 0 is open; without it, only a signal stops the console.
THeadlessConsole::THeadlessConsole(TEmulator& Emulator, QObject* Parent)
    : QObject(Parent), FEmulator(Emulator),
      FLogOutput(STDOUT_FILENO,
                 [&Emulator](std::size_t Count) { Emulator.Log().CountDropped(Count); }) {
    // Whoever starts the server, the console or the control API, scripts learn its port here.
    connect(&FEmulator, &TEmulator::ServerStarted, this, &THeadlessConsole::SayListening);
    // Lines appended together go out in one system call however many they are.
    connect(&FEmulator.Log(), &TLog::LineAppended, this,
            [this](const QString& Line) { FLogOutput.Append(Line); });
    connect(&FEmulator.Log(), &TLog::LinesAppended, this, [this] { FLogOutput.Write(); });

    connect(&FStopSignals, &TStopSignals::Received, this, &THeadlessConsole::Stop);
    if (::fcntl(STDIN_FILENO, F_GETFD) >= 0) {
        FInputNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(FInputNotifier.get(), &QSocketNotifier::activated, this,
                &THeadlessConsole::ReadInput);
    }
}

bool THeadlessConsole::Start() {
    return FEmulator.StartServer(PrintErrorBox);
}

void THeadlessConsole::SayListening(quint16 Port) {
    Say(QStringLiteral("listening on port %1").arg(Port));
}

void THeadlessConsole::Say(const QString& Text) {
    WriteAll(STDERR_FILENO, (Text + QLatin1Char('\n')).toUtf8());
}

void THeadlessConsole::Ok(const QString& Text) {
    Say(Text.isEmpty() ? QStringLiteral("ok") : QStringLiteral("ok ") + Text);
}

void THeadlessConsole::Error(const QString& Text) {
    Say(QStringLiteral("error: ") + Text);
}

// Stops the server before ending the loop, so the server is shut down while the event loop still
// runs.
void THeadlessConsole::Stop() {
    FEmulator.StopServer(PrintErrorBox);
    QCoreApplication::quit();
}

void THeadlessConsole::ReadInput() {
    char Chunk[4096];
    // One read per notification. Bytes after the last newline stay in FInput until a later read
    // completes the line.
    const ssize_t Got = ::read(STDIN_FILENO, Chunk, sizeof Chunk);
    // Disabling the notifier at end of input keeps it from firing again on the closed stream.
    if (Got <= 0) {
        // End of input (or an unreadable stdin): the emulator runs on until a signal stops it.
        FInputNotifier->setEnabled(false);
        return;
    }
    FInput.append(Chunk, Got);
    qsizetype Lf = 0;
    // For example, FInput "show\r\nsta" runs "show" (CR dropped) and keeps "sta".
    while ((Lf = FInput.indexOf('\n')) >= 0) {
        QByteArray Line = FInput.left(Lf);
        FInput.remove(0, Lf + 1);
        if (Line.endsWith('\r'))
            Line.chop(1);
        Execute(QString::fromUtf8(Line));
    }
}

// Verbs without arguments need an empty rest, so "show x" is an unknown line. Load and save need a
// path. The lambdas run inside Answer at once, which keeps the capture of Rest by reference valid.
void THeadlessConsole::Execute(const QString& Line) {
    const auto Words = FirstWord(Line);
    const QString& Verb = Words.first;
    const QString& Rest = Words.second;
    if (Verb == QLatin1String("set"))
        Set(Rest);
    else if (Verb == QLatin1String("press"))
        Press(Rest);
    else if (Verb == QLatin1String("show") && Rest.isEmpty())
        Show();
    else if (Verb == QLatin1String("status") && Rest.isEmpty())
        Status();
    else if (Verb == QLatin1String("fault"))
        Fault(Rest);
    else if (Verb == QLatin1String("faults") && Rest.isEmpty())
        Ok(CompactJsonText(FEmulator.Faults().Journal()));
    else if (Verb == QLatin1String("reset") && Rest.isEmpty())
        Answer([this] {
            FEmulator.Reset();
            return QString();
        });
    else if (Verb == QLatin1String("load") && !Rest.isEmpty())
        Answer([this, &Rest] {
            LoadProfileFile(Rest, FEmulator.Settings(), FEmulator.Faults());
            return QString();
        });
    else if (Verb == QLatin1String("save") && !Rest.isEmpty())
        Answer([this, &Rest] {
            SaveProfileFile(Rest, FEmulator.Settings(), FEmulator.Faults());
            return QString();
        });
    else if (Verb == QLatin1String("help") && Rest.isEmpty())
        Ok(QLatin1String(OperatorLines));
    else
        Error(QStringLiteral("unknown operator line '%1' (%2)")
                  .arg(Line, QLatin1String(OperatorLines)));
}

// Only std::exception is caught and turned into an error line.
void THeadlessConsole::Answer(const std::function<QString()>& Action) {
    try {
        Ok(Action());
    } catch (const std::exception& E) {
        Error(ErrorText(E));
    }
}

// On success the answer is "ok" followed by the string that Add returns. A JSON parse error is
// rethrown with a prefix that names the expected syntax.
void THeadlessConsole::Fault(const QString& Arguments) {
    const auto Words = FirstWord(Arguments);
    const QString& Verb = Words.first;
    const QString& Rest = Words.second;
    TFaults& Faults = FEmulator.Faults();
    if (Verb == QLatin1String("add") && !Rest.isEmpty())
        Answer([&] {
            try {
                return Faults.Add(ParseJsonText(Rest.toUtf8()));
            } catch (const EJsonError& E) {
                throw EJsonError(std::string("fault add takes a JSON object: ") + E.what());
            }
        });
    else if (Verb == QLatin1String("remove") && !Rest.isEmpty())
        Answer([&] {
            Faults.Remove(Rest);
            return QString();
        });
    else if (Verb == QLatin1String("clear") && Rest.isEmpty())
        Answer([&] {
            Faults.Clear();
            return QString();
        });
    else
        Error(QStringLiteral("unknown operator line 'fault %1' (fault add JSON, fault remove ID, "
                             "fault clear)")
                  .arg(Arguments));
}

// The value may contain blanks or be empty; SetFromText decides whether it is acceptable.
void THeadlessConsole::Set(const QString& Arguments) {
    const auto Words = FirstWord(Arguments);
    const QString& Name = Words.first;
    const QString& Value = Words.second;
    Answer([&] {
        FEmulator.Settings().SetFromText(Name, Value);
        return QString();
    });
}

// "ok" is printed only when Press returns true. An exception becomes an error line.
void THeadlessConsole::Press(const QString& Button) {
    try {
        if (FEmulator.Press(Button, PrintErrorBox))
            Ok();
    } catch (const std::exception& E) {
        Error(ErrorText(E));
    }
}

// The settings go out as one compact JSON line, so a script reads them with a single line read.
void THeadlessConsole::Show() {
    Ok(CompactJsonText(FEmulator.Settings().ToJson()));
}

void THeadlessConsole::Status() {
    Ok(CompactJsonText(FEmulator.Status().ToJson()));
}
