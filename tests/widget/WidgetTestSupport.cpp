/*
 * Support shared by the widget tests. A GoogleTest global environment creates one QApplication for
 * the run. WaitFor keeps the event loop running while it polls a condition up to a deadline, and
 * ReadLine builds on it to read socket replies. TDialogCatcher polls for a modal message box,
 * records it and closes it with OK, and PrintTo lets failure messages show QString values as text.
 */
#include "WidgetTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One QApplication for the whole run, created after GoogleTest has read its options, so that
// listing the tests needs no display.
class TApplicationEnvironment : public testing::Environment {
public:
    // QApplication keeps references to argc and argv, so both live in members that outlive it.
    void SetUp() override { FApplication = std::make_unique<QApplication>(FArgc, FArgv); }
    void TearDown() override { FApplication.reset(); }

private:
    int FArgc = 1;
    char FProgram[16] = "WidgetTest";
    char* FArgv[2] = {FProgram, nullptr};
    std::unique_ptr<QApplication> FApplication;
};

// GoogleTest takes ownership of the environment, and registering it at static initialisation runs
// SetUp before any test.
[[maybe_unused]] testing::Environment* const Application =
    testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

// Tells whether a box appeared before the window was shown.
bool AnyMainWindowVisible() {
    for (QWidget* Widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(Widget) && Widget->isVisible())
            return true;
    return false;
}

} // namespace

bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs) {
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout.
    const QDeadlineTimer Deadline(TimeoutMs);
    while (!Condition()) {
        if (Deadline.hasExpired())
            return false;
        // qWait processes events while it waits, which lets queued signals and socket traffic
        // advance between checks.
        QTest::qWait(5);
    }
    return true;
}

QString ReadLine(QTcpSocket& Socket, int TimeoutMs) {
    // The command server accepts on the main thread, so the wait keeps the event loop running.
    if (!WaitFor([&Socket] { return Socket.canReadLine(); }, TimeoutMs))
        return QString();
    QByteArray Line = Socket.readLine();
    // Strips any trailing CR and LF, so "+OK\r\n" becomes "+OK".
    while (Line.endsWith('\n') || Line.endsWith('\r'))
        Line.chop(1);
    return QString::fromUtf8(Line);
}

TDialogCatcher::TDialogCatcher() {
    // The 10 ms timer also fires inside a message box's own modal event loop, so a box opened with
    // exec is seen and closed.
    connect(&FPoll, &QTimer::timeout, this, &TDialogCatcher::Poll);
    FPoll.start(10);
}

void TDialogCatcher::Poll() {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!Box)
        return;
    // The box's contents are recorded before OK closes it.
    FDialogs.push_back({Box->windowTitle(), Box->text(), Box->icon(), AnyMainWindowVisible()});
    Box->button(QMessageBox::Ok)->click();
}

// GoogleTest uses this overload to print QString values in failure messages.
void PrintTo(const QString& Text, std::ostream* Stream) {
    *Stream << '"' << Text.toStdString() << '"';
}
