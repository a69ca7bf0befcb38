#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// The command line of daqemu. Besides the options, the word AUTOSTART (any letter case) starts
// the command server when the window opens.
struct TOptions {
    bool Headless = false;
    bool Help = false;
    bool Version = false;
    // Settings to apply before the start, in order: --port N is ("port", N).
    std::vector<std::pair<QString, QString>> Settings;
};

// Throws std::invalid_argument with a one-line message on an unknown option or a missing value.
TOptions ParseOptions(const QStringList& Arguments);

QString HelpText();
