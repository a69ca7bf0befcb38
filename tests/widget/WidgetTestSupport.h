#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <ostream>
#include <vector>

class QTcpSocket;

// Shows a QString as its text in a failed expectation.
void PrintTo(const QString& Text, std::ostream* Stream);

// Processes events until Condition holds; false when TimeoutMs passed first.
bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs = 5000);

// Reads one line (without its CR LF) from Socket, processing events for at most TimeoutMs; empty
// on time-out.
QString ReadLine(QTcpSocket& Socket, int TimeoutMs = 5000);

// Closes every modal message box that opens while it lives, with OK, and records what it showed,
// so that a test can check an error box and never hangs on one.
class TDialogCatcher : public QObject {
public:
    struct TDialog {
        QString Title;
        QString Text;
        QMessageBox::Icon Icon;
        bool MainWindowVisible; // whether a main window was on screen when the box showed
    };

    TDialogCatcher();

    const std::vector<TDialog>& Dialogs() const { return FDialogs; }
    void Clear() { FDialogs.clear(); }

private:
    void Poll();

    QTimer FPoll;
    std::vector<TDialog> FDialogs;
};
