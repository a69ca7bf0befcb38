#include "WindowFixture.h"
#include "app/StatusBar.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

class WindowStatusTest : public TWindowTest {
protected:
    TStatusBar& Bar() { return *Window.findChild<TStatusBar*>(); }

    // Waits until the status bar shows every text of Texts, in its fields.
    bool Shows(const QStringList& Texts) {
        return WaitFor([&] {
            for (const QString& Text : Texts) {
                bool Found = false;
                for (const QLabel* Field : Bar().findChildren<QLabel*>())
                    Found = Found || Field->text() == Text;
                if (!Found)
                    return false;
            }
            return true;
        });
    }

    static QString Peer(const QTcpSocket& Socket) {
        return QStringLiteral("127.0.0.1:%1").arg(Socket.localPort());
    }
};

// The status follows a real client through its session: connect, a transfer, the data
// connection's peer closing, the client leaving, the server stopping.
TEST_F(WindowStatusTest, FollowsEachConnectionEvent) {
    EXPECT_TRUE(Shows({"Server stopped", "Command client: none", "Data connection: closed",
                       "Auto send: stopped", "Samples sent: 0", "Packets sent: 0",
                       "Faults: 0 active, 0 fired"}));
    const quint16 Port = StartOnFreePort();
    EXPECT_TRUE(Shows({QStringLiteral("Listening on port %1").arg(Port)}));
    EXPECT_TRUE(Window.windowTitle().endsWith(QStringLiteral("daqemu, port %1").arg(Port)));

    auto Client = ConnectClient();
    EXPECT_TRUE(Shows({QStringLiteral("Command client: ") + Peer(*Client)}));

    QTcpServer DataListener;
    ASSERT_TRUE(DataListener.listen(QHostAddress::LocalHost, 0));
    // A fault that fires once, at the second packet, and retires.
    Emulator.Faults().Add(QJsonObject{{"kind", "drop-packet"}, {"after-packets", 1}, {"times", 1}});
    Window.EditSampleRate->setText(QStringLiteral("1000"));
    EXPECT_EQ(Command(*Client, QStringLiteral("startTransfer %1").arg(DataListener.serverPort())),
              QStringLiteral("+OK streaming data to 127.0.0.1:%1").arg(DataListener.serverPort()));
    ASSERT_TRUE(WaitFor([&] { return DataListener.hasPendingConnections(); }));
    QTcpSocket* Data = DataListener.nextPendingConnection();
    EXPECT_TRUE(Shows({QStringLiteral("Data connection: ") + Peer(*Data), "Auto send: running"}));
    // The counters as the emulator's status has them, once packets went out.
    ASSERT_TRUE(WaitFor([&] { return Emulator.Status().PacketsSent >= 3; }));
    Bar().Refresh();
    const TStatus Now = Emulator.Status();
    const auto Figure = [](const QLabel* Field) {
        return Field->text().section(QLatin1Char(' '), 2, 2).toLongLong();
    };
    EXPECT_GE(Figure(Bar().StatusSamples), 1);
    EXPECT_LE(Figure(Bar().StatusSamples), Now.SamplesSent);
    EXPECT_GE(Figure(Bar().StatusPackets), 3);
    EXPECT_LE(Figure(Bar().StatusPackets), Now.PacketsSent);
    EXPECT_TRUE(Bar().StatusRate->text().endsWith(QLatin1String(" samples/s")));
    EXPECT_EQ(Now.FaultsFired, 1);
    EXPECT_TRUE(Shows({QStringLiteral("Faults: %1 active, 1 fired").arg(Now.FaultsActive)}));

    // No listener left for the next tick to reconnect to.
    DataListener.close();
    Data->close();
    EXPECT_TRUE(Shows({"Data connection: closed"}));
    EXPECT_EQ(Command(*Client, QStringLiteral("stopTransfer")), QStringLiteral("+OK"));
    EXPECT_TRUE(Shows({"Auto send: stopped"}));

    Client->disconnectFromHost();
    EXPECT_TRUE(Shows({"Command client: none"}));
    Window.ButtonStop->click();
    EXPECT_TRUE(Shows({"Server stopped"}));
    EXPECT_TRUE(Window.windowTitle().endsWith(QLatin1String("daqemu, stopped")));
}

} // namespace
