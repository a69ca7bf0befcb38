#include "app/ControlApi.h"
#include "app/HeadlessConsole.h"
#include "app/MainWindow.h"
#include "app/Options.h"
#include "app/StopSignals.h"
#include "common/CmdLineHelper.h"
#include "engine/Emulator.h"
#include "engine/Profile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHostAddress>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

QStringList ArgumentList(int Argc, char** Argv) {
    QStringList Arguments;
    for (int I = 0; I < Argc; ++I)
        Arguments.append(QString::fromLocal8Bit(Argv[I]));
    return Arguments;
}

bool HasDisplay() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// Numbers are written and read with "." and without digit grouping, whatever the user's locale.
void UseDotDecimalSeparator() {
    std::setlocale(LC_NUMERIC, "C");
}

// The settings and profiles of the command line, in their order: later ones win.
void ApplySettings(TEmulator& Emulator, const TOptions& Options) {
    for (const TOptions::TStep& Step : Options.Steps)
        if (!Step.ProfileFile.isEmpty())
            LoadProfileFile(Step.ProfileFile, Emulator.Settings(), Emulator.Faults());
        else
            Emulator.Settings().SetFromText(Step.Setting, Step.Value);
}

// False, after a line on stderr, when a setting or profile of the command line is refused.
bool TryApplySettings(TEmulator& Emulator, const TOptions& Options) {
    try {
        ApplySettings(Emulator, Options);
        return true;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "daqemu: %s\n", E.what());
        return false;
    }
}

// The words of the command line without a meaning, each on a line of its own on stderr, so that a
// typo of AUTOSTART or of an option does not pass unseen. Runs once the application exists: Qt has
// then taken out its own options (-style, -platform, ...), which are not ignored.
void NameIgnoredArguments(const TOptions& Options) {
    const QStringList Left = QCoreApplication::arguments();
    for (const QString& Word : Options.Ignored)
        if (Left.contains(Word))
            std::fprintf(stderr, "daqemu: %s\n",
                         IgnoredArgumentText(Word).toLocal8Bit().constData());
}

// The control API when the api-port setting asks for it, started before the command server so
// that /health tells a script when that one listens. Null without it; throws EApiError when it
// cannot listen.
std::unique_ptr<TControlApi> StartControlApi(TEmulator& Emulator) {
    const QString PortText = Emulator.Settings().Text(siApiPort);
    if (PortText.isEmpty())
        return nullptr;
    const QString Address = Emulator.Settings().Text(siApiBind);
    if (!QHostAddress(Address).isLoopback())
        std::fprintf(stderr,
                     "daqemu: warning: the control API listens on %s, beyond this machine: "
                     "whoever reaches it can steer the emulator and make it read files (file "
                     "signals, replay-file)\n",
                     Address.isEmpty() ? "every interface" : Address.toUtf8().constData());
    auto Api = std::make_unique<TControlApi>(Emulator);
    const quint16 Port = Api->Start(Address, static_cast<quint16>(PortText.toUInt()));
    std::fprintf(stderr, "api listening on port %u\n", static_cast<unsigned>(Port));
    std::fflush(stderr);
    return Api;
}

// False, after a line on stderr, when the control API cannot start.
bool TryStartControlApi(TEmulator& Emulator, std::unique_ptr<TControlApi>& Api) {
    try {
        Api = StartControlApi(Emulator);
        return true;
    } catch (const std::exception& E) {
        std::fprintf(stderr, "daqemu: control API: %s\n", E.what());
        return false;
    }
}

// Serves the operator's lines on stdin until the console ends.
int ServeConsole(QCoreApplication& App, TEmulator& Emulator) {
    THeadlessConsole Console(Emulator);
    std::unique_ptr<TControlApi> Api;
    if (!TryStartControlApi(Emulator, Api))
        return 1;
    const bool Started = Console.Start();
    Emulator.CommandLineApplied();
    if (!Started)
        return 1;
    return App.exec();
}

int RunHeadless(int Argc, char** Argv, const TOptions& Options) {
    QCoreApplication App(Argc, Argv);
    NameIgnoredArguments(Options);
    UseDotDecimalSeparator();
    TEmulator Emulator;
    if (!TryApplySettings(Emulator, Options))
        return 2;
    return ServeConsole(App, Emulator);
}

// Unless the user chose the platform, the window tries Qt's usual ones and then "offscreen",
// which Qt takes only when no display can be reached: true then. Without that fallback Qt would
// abort when DISPLAY names a display that is not there.
bool FallBackToOffscreen() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return false;
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
                                   ? "wayland;xcb;offscreen"
                                   : "xcb;offscreen");
    return true;
}

// "DISPLAY=:1, WAYLAND_DISPLAY=wayland-0": the variables of the display that was not reached.
std::string DisplayVariables() {
    std::string Text;
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* Value = std::getenv(Name))
            Text += (Text.empty() ? "" : ", ") + std::string(Name) + "=" + Value;
    }
    return Text;
}

int RunWindow(int Argc, char** Argv, const TOptions& Options) {
    const bool MayFallBack = FallBackToOffscreen();
    QApplication App(Argc, Argv);
    NameIgnoredArguments(Options);
    UseDotDecimalSeparator();
    TEmulator Emulator;
    if (!TryApplySettings(Emulator, Options))
        return 2;
    if (MayFallBack && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "daqemu: cannot open a window (%s): running headless\n",
                     DisplayVariables().c_str());
        return ServeConsole(App, Emulator);
    }
    // SIGINT and SIGTERM end the window as closing it does, also while an error box is open.
    TStopSignals StopSignals;
    bool StopRequested = false;
    QObject::connect(&StopSignals, &TStopSignals::Received, &App, [&StopRequested] {
        StopRequested = true;
        // An error box shown before the event loop runs has a loop of its own, which quit does
        // not end.
        if (QWidget* Box = QApplication::activeModalWidget())
            Box->close();
        QCoreApplication::quit();
    });
    TFormTcpIpServerEmulator Window(Emulator);
    std::unique_ptr<TControlApi> Api;
    if (!TryStartControlApi(Emulator, Api))
        return 1;
    // A failed start shows its error box before the window appears.
    Window.ScanCmdLineForAutostart();
    Emulator.CommandLineApplied();
    if (StopRequested)
        return 0;
    Window.show();
    return App.exec();
}

} // namespace

int main(int Argc, char** Argv) {
    SetCmdLineFromArgv(Argc, Argv);
    TOptions Options;
    try {
        Options = ParseOptions(ArgumentList(Argc, Argv));
    } catch (const std::exception& E) {
        std::fprintf(stderr, "daqemu: %s\n", E.what());
        return 2;
    }
    if (Options.Help) {
        std::fputs(HelpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (Options.Version) {
        std::printf("daqemu %s\n", DAQEMU_VERSION);
        return 0;
    }
    if (!Options.Headless && HasDisplay())
        return RunWindow(Argc, Argv, Options);
    if (!Options.Headless)
        std::fputs("daqemu: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running "
                   "headless\n",
                   stderr);
    return RunHeadless(Argc, Argv, Options);
}
