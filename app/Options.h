#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The command line of daqemu. Besides the options, the word AUTOSTART (any letter case) starts
// the command server when the window opens.
struct TOptions {
    bool Headless = false;
    bool Help = false;
    bool Version = false;
    // What to apply before the start, in order: a setting (--port N is "port", N) or, where
    // ProfileFile is not empty, a profile (--config FILE).
    struct TStep {
        QString Setting;
        QString Value;
        QString ProfileFile;
    };
    std::vector<TStep> Steps;
    // The words that are neither an option, nor an option's value, nor AUTOSTART; each once.
    QStringList Ignored;
};

// Takes "--name VALUE" and "--name=VALUE" alike. Throws std::invalid_argument with a one-line
// message on an unknown option, a missing value or a value given to an option that takes none.
TOptions ParseOptions(const QStringList& Arguments);

// "ignoring argument 'AUTOSTRAT' (did you mean AUTOSTART?)": the line that names an ignored word.
QString IgnoredArgumentText(const QString& Word);

QString HelpText();
