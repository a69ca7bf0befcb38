#pragma once

#include "WidgetTestSupport.h"
#include "app/MainWindow.h"
#include "engine/Emulator.h"

#include <QStringList>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

// The real window over a real emulator, with every error box caught: a test fails on a box it did
// not expect.
class TWindowTest : public testing::Test {
protected:
    void TearDown() override;

    // The texts of the log's shown lines (without their time stamps), once the lines that wait
    // for the next batch are shown too.
    QStringList LogTexts();
    // Starts the command server on a port that the system picks; returns the port.
    quint16 StartOnFreePort();
    // A command client connected and greeted.
    std::unique_ptr<QTcpSocket> ConnectClient();
    // Sends Line and returns the reply line.
    static QString Command(QTcpSocket& Client, const QString& Line);

    TDialogCatcher Catcher;
    TEmulator Emulator;
    TFormTcpIpServerEmulator Window{Emulator};
};
