#include "app/Options.h"

#include "engine/Settings.h"

#include <stdexcept>

TOptions ParseOptions(const QStringList& Arguments) {
    TOptions Options;
    for (qsizetype I = 1; I < Arguments.size(); ++I) {
        const QString& Argument = Arguments[I];
        const auto Value = [&]() -> QString {
            if (I + 1 >= Arguments.size())
                throw std::invalid_argument(Argument.toStdString() + " needs a value");
            return Arguments[++I];
        };
        if (Argument == QLatin1String("--headless")) {
            Options.Headless = true;
        } else if (Argument == QLatin1String("--help") || Argument == QLatin1String("-h")) {
            Options.Help = true;
        } else if (Argument == QLatin1String("--version")) {
            Options.Version = true;
        } else if (Argument == QLatin1String("--port")) {
            Options.Steps.push_back({QStringLiteral("port"), Value(), {}});
        } else if (Argument == QLatin1String("--bind")) {
            Options.Steps.push_back({QStringLiteral("bind"), Value(), {}});
        } else if (Argument == QLatin1String("--config")) {
            Options.Steps.push_back({{}, {}, Value()});
        } else if (Argument == QLatin1String("--set")) {
            const QString Assignment = Value();
            const qsizetype Equals = Assignment.indexOf(QLatin1Char('='));
            if (Equals <= 0)
                throw std::invalid_argument("--set takes NAME=VALUE, not '" +
                                            Assignment.toStdString() + "'");
            Options.Steps.push_back({Assignment.left(Equals), Assignment.mid(Equals + 1), {}});
        } else if (Argument.startsWith(QLatin1String("--"))) {
            throw std::invalid_argument("unknown option " + Argument.toStdString() +
                                        " (see daqemu --help)");
        }
        // Any other word is left to the window's AUTOSTART scan.
    }
    return Options;
}

QString HelpText() {
    QString Text = QStringLiteral(
        "Usage: daqemu [--headless] [--port N] [--bind ADDR] [--config FILE]... [--set "
        "NAME=VALUE]...\n"
        "              [AUTOSTART]\n"
        "\n"
        "Emulates a data-acquisition server: answers its text command channel and streams\n"
        "sample packets on the data connection it opens back to the client.\n"
        "\n"
        "Options:\n"
        "  --headless        run without a window: start the command server at once, write the\n"
        "                    log to stdout and take operator lines on stdin (see below)\n"
        "  --port N          the command port (0: any free port)\n"
        "  --bind ADDR       listen on this IPv4 address only (default: every interface);\n"
        "                    127.0.0.1 keeps other machines from reaching the emulator\n"
        "  --config FILE     load a profile before the start: a JSON object of settings and\n"
        "                    faults, {\"settings\": {NAME: VALUE}, \"faults\": [FAULT]}; may be\n"
        "                    repeated; --config and --set apply in their order, later ones win\n"
        "  --set NAME=VALUE  set a setting before the start; may be repeated\n"
        "  --version         print the version and exit\n"
        "  --help            print this help and exit\n"
        "  AUTOSTART         (window) start the command server when the window opens\n"
        "\n"
        "Without --headless daqemu opens its window; without a display (neither DISPLAY nor\n"
        "WAYLAND_DISPLAY set, or the one named cannot be reached) it says so and runs headless.\n"
        "\n"
        "Headless console: stdout carries the log, one time-stamped line per entry. stderr\n"
        "carries 'listening on port N' once the server listens, and one answer per operator\n"
        "line, beginning with 'ok' or 'error: '. Operator lines on stdin:\n"
        "  set NAME VALUE    VALUE is the rest of the line; lists take a JSON array of\n"
        "                    strings (\"\" is a blank line); on/off settings take on or off\n"
        "  press BUTTON      start, stop, garbage, send-header or send-data\n"
        "  show              answers 'ok ' and a JSON object of every setting\n"
        "  fault add JSON    adds a fault, such as {\"kind\": \"drop-packet\", \"after-packets\": "
        "50};\n"
        "                    answers 'ok ID'\n"
        "  fault remove ID   removes that fault\n"
        "  fault clear       removes every fault\n"
        "  faults            answers 'ok ' and the journal: each fault, how often and where it "
        "fired\n"
        "  reset             every setting but port and seed, and the faults, back to what the\n"
        "                    command line made them\n"
        "  load FILE         applies a profile, all or nothing\n"
        "  save FILE         writes every setting and fault as a profile\n"
        "  help              answers 'ok ' and the list of operator lines\n"
        "SIGINT or SIGTERM stops the server and exits with status 0. End of stdin does not.\n"
        "\n"
        "Faults are described in docs/faults.md.\n"
        "\n"
        "Exit status: 0 after SIGINT/SIGTERM, 1 when the server cannot start, 2 on bad usage\n"
        "or a setting or profile of the command line that is refused.\n"
        "\n"
        "Settings (name, start value):\n");
    for (const TSettingDef& D : TSettings::Table()) {
        Text += QStringLiteral("  %1 %2")
                    .arg(D.Name, -24)
                    .arg(D.DrawnAtStart ? QStringLiteral("(drawn at random at each start)")
                                        : TSettings::StartValueText(D.Id));
        if (D.Kind == skChoice)
            Text += QStringLiteral("  (one of %1)").arg(D.Choices.join(QStringLiteral(", ")));
        Text += QLatin1Char('\n');
    }
    return Text;
}
