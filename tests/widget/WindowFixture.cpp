/*
 * Shared steps for the window tests. TearDown restores the bare command line and fails on any
 * error box still recorded. The other helpers turn the log memo into plain line texts, start the
 * server through the window's own controls, and open a greeted command client to send lines and
 * read single replies.
 */
#include "WindowFixture.h"

#include "common/CmdLineHelper.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

void TWindowTest::TearDown() {
    const char* Program[] = {"daqemu"};
    // Restores the command line so that arguments set by one test do not reach the next.
    SetCmdLineFromArgv(1, Program);
    EXPECT_TRUE(Catcher.Dialogs().empty())
        << "unexpected box: " << Catcher.Dialogs()[0].Text.toStdString();
}

QStringList TWindowTest::LogTexts() {
    Window.ShowPendingLog();
    QStringList Texts;
    const QString Log = Window.MemoCom->toPlainText();
    if (!Log.isEmpty())
        for (const QString& Line : Log.split(QLatin1Char('\n')))
            Texts.append(Line.mid(Line.indexOf(QLatin1Char(' ')) + 1));
    return Texts;
}

quint16 TWindowTest::StartOnFreePort() {
    Window.EditCmdPort->setText(QStringLiteral("0"));
    Window.ButtonStartServer->click();
    // The Start button turns disabled only once the server reports that it is listening.
    EXPECT_TRUE(WaitFor([this] { return !Window.ButtonStartServer->isEnabled(); }));
    EXPECT_NE(Emulator.ServerPort(), 0);
    return Emulator.ServerPort();
}

std::unique_ptr<QTcpSocket> TWindowTest::ConnectClient() {
    auto Client = std::make_unique<QTcpSocket>();
    Client->connectToHost(QHostAddress::LocalHost, Emulator.ServerPort());
    // Every new client must first receive this greeting line.
    EXPECT_EQ(ReadLine(*Client), QStringLiteral("+CONNECTED to: Internal Server Emulator"));
    return Client;
}

QString TWindowTest::Command(QTcpSocket& Client, const QString& Line) {
    // Each command is sent as UTF-8 with a CR LF terminator, and the reply is read as one line.
    Client.write((Line + QStringLiteral("\r\n")).toUtf8());
    return ReadLine(Client);
}
