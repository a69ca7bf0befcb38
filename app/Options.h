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
};

// Throws std::invalid_argument with a one-line message on an unknown option or a missing value.
TOptions ParseOptions(const QStringList& Arguments);

QString HelpText();
