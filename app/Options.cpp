/*
 * Turns the command-line arguments into a TOptions value and writes the usage text. ParseOptions
 * walks the arguments once, looks up each one that reads as an option in OptionTable, and either
 * sets a flag or appends a step; the port, bind, API, config and set steps stay in command-line
 * order. Unknown options and malformed values throw std::invalid_argument, while plain words other
 * than AUTOSTART are collected, each once, in Ignored. Suggestion proposes the nearest known word
 * for a typo, both in that exception's text and in IgnoredArgumentText, and HelpText appends one
 * line per setting to a fixed usage text.
 */
#include "app/Options.h"

#include "app/Autostart.h"
#include "common/StringUtils.h"
#include "engine/Settings.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Several names may share one id, as --help and -h do.
enum TOptionId {
    oiHeadless,
    oiHelp,
    oiVersion,
    oiPort,
    oiBind,
    oiApiPort,
    oiApiBind,
    oiConfig,
    oiSet
};

// TakesValue decides whether a value is read after a '=' or from the next argument, and whether a
// '=' is refused.
struct TOptionDef {
    TOptionId Id;
    QLatin1StringView Name;
    bool TakesValue;
};

// Every option of the command line. The suggestions for a mistyped word come from here too.
constexpr TOptionDef OptionTable[] = {
    {oiHeadless, QLatin1StringView("--headless"), false},
    {oiHelp, QLatin1StringView("--help"), false},
    {oiHelp, QLatin1StringView("-h"), false},
    {oiVersion, QLatin1StringView("--version"), false},
    {oiPort, QLatin1StringView("--port"), true},
    {oiBind, QLatin1StringView("--bind"), true},
    {oiApiPort, QLatin1StringView("--api-port"), true},
    {oiApiBind, QLatin1StringView("--api-bind"), true},
    {oiConfig, QLatin1StringView("--config"), true},
    {oiSet, QLatin1StringView("--set"), true},
};

// Compares the whole name, letter case included; the first matching entry wins.
const TOptionDef* FindOption(const QString& Name) {
    for (const TOptionDef& Def : OptionTable)
        if (Name == Def.Name)
            return &Def;
    return nullptr;
}

bool IsOption(const QString& Argument) {
    // -h is the only single-dash option; any other word with one dash is a plain argument and
    // lands in Ignored.
    return Argument.startsWith(QLatin1String("--")) || Argument == QLatin1String("-h");
}

// The word without its leading dashes and without what follows a "=", so that -port=1 and port
// are compared with --port.
std::string Stem(QStringView Word) {
    // Example: '--port=9002' becomes 'port', and '-port' becomes 'port' too.
    while (Word.startsWith(QLatin1Char('-')))
        Word = Word.mid(1);
    return Word.left(Word.indexOf(QLatin1Char('='))).toString().toStdString();
}

// The option or AUTOSTART that Word is a typo of, or empty when none is close: one edit away
// from a word of four to seven letters, two from a longer one, and only the same word when the
// word is shorter, since nearly anything is close to a short word.
QString Suggestion(const QString& Word) {
    // The candidates are AUTOSTART followed by every option name in table order.
    QStringList Known(QString::fromStdU16String(std::u16string(AutostartWord)));
    for (const TOptionDef& Def : OptionTable)
        Known.append(Def.Name);
    const std::string WordStem = Stem(Word);
    QString Best;
    std::size_t BestDistance = 0;
    for (const QString& Candidate : Known) {
        const std::string CandidateStem = Stem(Candidate);
        // The allowed edits follow the candidate's stem: its length over 4, at most 2, so 'port'
        // (4) allows 1, 'headless' (8) allows 2 and 'h' (1) allows none.
        const std::size_t Allowed = std::min<std::size_t>(CandidateStem.size() / 4, 2);
        const std::size_t Distance = EditDistance(WordStem, CandidateStem);
        // Only a strictly smaller distance replaces the best, so ties keep the earlier candidate.
        // Example: '--pot' stems to 'pot', one insertion from 'port', and gets '--port'.
        if (Distance <= Allowed && (Best.isEmpty() || Distance < BestDistance)) {
            Best = Candidate;
            BestDistance = Distance;
        }
    }
    return Best;
}

} // namespace

TOptions ParseOptions(const QStringList& Arguments) {
    TOptions Options;
    // Index 0 is the program and is skipped. A value is taken after a '=' or as the next argument,
    // which is then consumed even if it reads as an option, so '--port --help' makes the port
    // '--help'.
    for (qsizetype I = 1; I < Arguments.size(); ++I) {
        const QString& Argument = Arguments[I];
        if (!IsOption(Argument)) {
            // An AUTOSTART word is not listed as ignored; a repeated ignored word is listed once.
            if (!IsAutostartWord(Argument.toStdU16String()) && !Options.Ignored.contains(Argument))
                Options.Ignored.append(Argument);
            continue;
        }
        // Without a '=', Equals is -1 and left(-1) gives the whole argument as the name.
        const qsizetype Equals = Argument.indexOf(QLatin1Char('='));
        const QString Name = Argument.left(Equals);
        const TOptionDef* Def = FindOption(Name);
        if (Def == nullptr) {
            // Name carries no '=value', so the message and the suggestion name only the option
            // word.
            const QString Near = Suggestion(Name);
            throw std::invalid_argument("unknown option " + Name.toStdString() +
                                        (Near.isEmpty()
                                             ? " (see daqemu --help)"
                                             : " (did you mean " + Near.toStdString() + "?)"));
        }
        // A flag given a value, such as '--help=x', is refused rather than having the value
        // dropped.
        if (Equals >= 0 && !Def->TakesValue)
            throw std::invalid_argument(Name.toStdString() + " takes no value");
        QString Value;
        if (Def->TakesValue) {
            if (Equals >= 0)
                Value = Argument.mid(Equals + 1);
            else if (I + 1 < Arguments.size())
                Value = Arguments[++I];
            else
                throw std::invalid_argument(Name.toStdString() + " needs a value");
        }
        switch (Def->Id) {
        case oiHeadless:
            Options.Headless = true;
            break;
        case oiHelp:
            Options.Help = true;
            break;
        case oiVersion:
            Options.Version = true;
            break;
        case oiPort:
            // Each step holds a setting name, its value and a profile path; the named options
            // become setting steps under these names, in order with --set and --config, so a later
            // step overrides an earlier one.
            Options.Steps.push_back({QStringLiteral("port"), Value, {}});
            break;
        case oiBind:
            Options.Steps.push_back({QStringLiteral("bind"), Value, {}});
            break;
        case oiApiPort:
            Options.Steps.push_back({QStringLiteral("api-port"), Value, {}});
            break;
        case oiApiBind:
            Options.Steps.push_back({QStringLiteral("api-bind"), Value, {}});
            break;
        case oiConfig:
            Options.Steps.push_back({{}, {}, Value});
            break;
        case oiSet: {
            const qsizetype SetEquals = Value.indexOf(QLatin1Char('='));
            // A SetEquals of 0 is an empty name and -1 is no '='; both are refused. Only the first
            // '=' splits, so 'a=b=c' gives a the value 'b=c'.
            if (SetEquals <= 0)
                throw std::invalid_argument("--set takes NAME=VALUE, not '" + Value.toStdString() +
                                            "'");
            Options.Steps.push_back({Value.left(SetEquals), Value.mid(SetEquals + 1), {}});
            break;
        }
        }
    }
    return Options;
}

QString IgnoredArgumentText(const QString& Word) {
    // Used for the words ParseOptions collected in Ignored; Stem drops the dashes, so '-port' is
    // answered with '--port'.
    const QString Near = Suggestion(Word);
    return QStringLiteral("ignoring argument '%1'").arg(Word) +
           (Near.isEmpty() ? QString() : QStringLiteral(" (did you mean %1?)").arg(Near));
}

QString HelpText() {
    QString Text = QStringLiteral(
        "Usage: daqemu [OPTION]... [AUTOSTART]\n"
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
        "  --api-port N      serve the control API, HTTP with JSON, on this port (0: any free\n"
        "                    port); stderr then says 'api listening on port N'. It offers what\n"
        "                    the operator lines do, and status, log and metrics: see docs/api.md\n"
        "  --api-bind ADDR   the IPv4 address of the control API (default 127.0.0.1); whoever\n"
        "                    reaches it can steer the emulator, so another address is warned of\n"
        "  --config FILE     load a profile before the start: a JSON object of settings and\n"
        "                    faults, {\"settings\": {NAME: VALUE}, \"faults\": [FAULT]}; may be\n"
        "                    repeated; --config and --set apply in their order, later ones win\n"
        "  --set NAME=VALUE  set a setting before the start; may be repeated\n"
        "  --version         print the version and exit\n"
        "  --help            print this help and exit\n"
        "  AUTOSTART         (window) start the command server when the window opens; any\n"
        "                    letter case\n"
        "\n"
        "An option's value may also follow an equals sign: --port=9002, --set=NAME=VALUE.\n"
        "Any other argument is ignored, and named on stderr.\n"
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
        "  status            answers 'ok ' and a JSON object of what the emulator is doing:\n"
        "                    server, clients, transfer, faults (see docs/api.md)\n"
        "  fault add JSON    adds a fault, such as {\"kind\": \"drop-packet\", \"after-packets\": "
        "50};\n"
        "                    answers 'ok ID'\n"
        "  fault remove ID   removes that fault\n"
        "  fault clear       removes every fault\n"
        "  faults            answers 'ok ' and the journal: each fault, how often and where it "
        "fired\n"
        "  reset             every setting but port, seed, api-port and api-bind, and the\n"
        "                    faults, back to what the command line made them\n"
        "  load FILE         applies a profile, all or nothing\n"
        "  save FILE         writes every setting and fault as a profile\n"
        "  help              answers 'ok ' and the list of operator lines\n"
        "SIGINT or SIGTERM stops the server and exits with status 0. End of stdin does not.\n"
        "\n"
        "Faults are described in docs/faults.md, the control API in docs/api.md.\n"
        "signals1 and signals2 give what the channels of channels1 and channels2 carry, line by\n"
        "line: counter (the sample numbers, for an empty or missing line), sine, square,\n"
        "triangle, sawtooth, constant, noise, special or file, e.g.\n"
        "  --set 'signals1=[\"sine amplitude=10 frequency=50\", \"noise amplitude=0.5\"]'\n"
        "A file signal's file is read when its line is set. See docs/signals.md.\n"
        "\n"
        "Exit status: 0 after SIGINT/SIGTERM, 1 when the server or the control API cannot start,\n"
        "2 on bad usage "
        "or a setting or profile of the command line that is refused.\n"
        "\n"
        "Settings (name, start value):\n");
    // One line per setting, in table order, after the fixed text.
    for (const TSettingDef& D : TSettings::Table()) {
        const QString Start = TSettings::StartValueText(D.Id);
        // The negative width pads the name on the right to 24 characters; a value drawn at each
        // start, or an empty start value, is written in words instead of the value.
        Text += QStringLiteral("  %1 %2")
                    .arg(D.Name, -24)
                    .arg(D.DrawnAtStart    ? QStringLiteral("(drawn at random at each start)")
                         : Start.isEmpty() ? QStringLiteral("\"\" (empty)")
                                           : Start);
        // Choice settings list their choices and on/off settings say so; settings of any other
        // kind get nothing more.
        if (D.Kind == skChoice)
            Text += QStringLiteral("  (one of %1)").arg(D.Choices.join(QStringLiteral(", ")));
        else if (D.Kind == skOnOff)
            Text += QStringLiteral("  (on or off)");
        Text += QLatin1Char('\n');
    }
    return Text;
}
