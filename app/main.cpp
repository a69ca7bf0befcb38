#include "app/HeadlessConsole.h"
#include "app/Options.h"
#include "common/CmdLineHelper.h"
#include "engine/Emulator.h"

#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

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

void ApplySettings(TSettings& Settings, const TOptions& Options) {
    for (const auto& [Name, Value] : Options.Settings) {
        const auto Id = TSettings::FindByName(Name);
        if (!Id)
            throw std::invalid_argument("unknown setting '" + Name.toStdString() +
                                        "' (see daqemu --help)");
        Settings.SetFromText(*Id, Value);
    }
}

int RunHeadless(int Argc, char** Argv, const TOptions& Options) {
    QCoreApplication App(Argc, Argv);
    UseDotDecimalSeparator();
    TEmulator Emulator;
    try {
        ApplySettings(Emulator.Settings(), Options);
    } catch (const std::exception& E) {
        std::fprintf(stderr, "daqemu: %s\n", E.what());
        return 2;
    }
    THeadlessConsole Console(Emulator);
    if (!Console.Start())
        return 1;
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
    if (!Options.Headless && !HasDisplay())
        std::fputs("daqemu: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running "
                   "headless\n",
                   stderr);
    return RunHeadless(Argc, Argv, Options);
}
