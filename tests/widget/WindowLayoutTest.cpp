/*
 * Widget tests that show the main window and check its layout at several sizes. They check that no
 * laid-out widget is cut off by its parent, shrinks below its least size or overlaps another. They
 * also check that the settings column keeps its natural width while the output splitter, with the
 * plot above the log, takes the rest. CollectWidget and CollectLaidOut call each other to flatten
 * the window's tree of layouts and splitters into one list. Further tests cover a hidden plot
 * handing its room to the log, which settings controls grow with the height, and the tooltips that
 * explain disabled controls.
 */
#include "WindowFixture.h"
#include "app/LivePlot.h"
#include "app/LogPanel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDockWidget>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Declared ahead because CollectWidget and CollectLaidOut recurse into each other.
void CollectLaidOut(QLayout* Layout, std::vector<QWidget*>& Widgets);

// Widget and what its layout or, for a splitter, the splitter places in it.
void CollectWidget(QWidget* Widget, std::vector<QWidget*>& Widgets) {
    // The widget goes into the list before its children, so ancestors and descendants both appear;
    // the overlap check below skips such pairs.
    Widgets.push_back(Widget);
    if (Widget->layout())
        CollectLaidOut(Widget->layout(), Widgets);
    // A splitter places its children without a QLayout, so walking layouts alone would miss the
    // plot and the log inside the output splitter.
    if (auto* Splitter = qobject_cast<QSplitter*>(Widget))
        for (int I = 0; I < Splitter->count(); ++I)
            CollectWidget(Splitter->widget(I), Widgets);
}

// Every widget that a layout of the window places, however deeply nested.
void CollectLaidOut(QLayout* Layout, std::vector<QWidget*>& Widgets) {
    // Items that hold neither a widget nor a layout, such as spacers, add nothing.
    for (int I = 0; I < Layout->count(); ++I) {
        QLayoutItem* Item = Layout->itemAt(I);
        if (QWidget* Widget = Item->widget())
            CollectWidget(Widget, Widgets);
        else if (QLayout* Inner = Item->layout())
            CollectLaidOut(Inner, Widgets);
    }
}

// Label for trace messages: the object name, or else the class name followed by the parent's name,
// so a nameless QLabel whose parent is named X shows as "QLabel in X".
QString NameOf(const QWidget* Widget) {
    return Widget->objectName().isEmpty()
               ? QString::fromLatin1(Widget->metaObject()->className()) + QStringLiteral(" in ") +
                     Widget->parentWidget()->objectName()
               : Widget->objectName();
}

// The least size that Widget's layout may give it: its minimum size hint, unless a fixed or least
// size was set.
QSize Least(const QWidget* Widget) {
    // Start from the hint, then replace each dimension with the set minimum when one was set, or
    // when a maximum below the hint forces it smaller. Example: hint width 80, maximum width 50,
    // minimum width 0 gives a least width of 0.
    QSize Size = Widget->minimumSizeHint();
    if (Widget->minimumWidth() > 0 || Widget->maximumWidth() < Size.width())
        Size.setWidth(Widget->minimumWidth());
    if (Widget->minimumHeight() > 0 || Widget->maximumHeight() < Size.height())
        Size.setHeight(Widget->minimumHeight());
    return Size;
}

// Column looks the settings column up by object name each time; findChild gives null when no child
// has that name.
class WindowLayoutTest : public TWindowTest {
protected:
    QWidget* Column() { return Window.findChild<QWidget*>(QStringLiteral("SettingsColumn")); }
};

// Runs three window sizes twice, first with the fault dock hidden and then shown. Each pass checks
// clipping, least sizes, overlaps and how the settings column, plot and log share the client area.
TEST_F(WindowLayoutTest, NothingOverlapsAndThePlotAndTheLogTakeTheRoom) {
    Window.show();
    // The size of the central widget, not the whole window, right after show.
    const QSize Start(896, 490);
    struct TCase {
        const char* Name;
        QSize Size; // of the whole window
    };
    // QSize(1, 1) is below any real minimum, so it tests the clamped smallest layout. The second
    // case returns to the opening size, and the third grows past it, so the sizes never shrink
    // within a pass.
    const TCase Cases[] = {
        {"at the least size", QSize(1, 1)},
        {"at the start", Window.size()},
        {"at 1280 x 800", QSize(1280, 800)},
    };
    // Checked before the dock is first toggled, while the window still has its opening layout.
    EXPECT_EQ(Window.centralWidget()->size(), Start) << "the window opens with its client area";
    // Also with the fault panel docked beside the log.
    for (const bool Faults : {false, true}) {
        // Carried from case to case so that each larger size must give the plot and the log at
        // least as much height as the one before. It is reset for each dock state because each
        // pass starts again at the least size.
        int PlotHeight = 0; // at the size before
        int LogHeight = 0;
        for (const TCase& Case : Cases) {
            SCOPED_TRACE(Case.Name + std::string(Faults ? ", the fault panel shown" : ""));
            // Showing or hiding the dock changes the window's minimum, so events are processed
            // before the minimum is read.
            Window.FaultDock->setVisible(Faults);
            QCoreApplication::processEvents();
            const QSize Minimum = Window.minimumSizeHint();
            Window.resize(Case.Size);
            // The window cannot go below its minimum. If the minimum were 700 x 400, the 1 x 1
            // case would expect 700 x 400, while 1280 x 800 would stay as asked.
            const QSize Expected = Case.Size.expandedTo(Minimum);
            // A resize may take effect only once events are handled, so the new size is awaited
            // rather than read at once.
            ASSERT_TRUE(WaitFor([&] { return Window.size() == Expected; }))
                << Window.width() << " x " << Window.height() << ", expected " << Expected.width()
                << " x " << Expected.height();
            QCoreApplication::processEvents(); // the layouts follow the new size

            std::vector<QWidget*> Widgets;
            // The main window's own layout holds the central widget and the docks, so the walk
            // starts there.
            CollectLaidOut(Window.layout(), Widgets);
            // Qt's own parts (the buttons of a dock's title) are sized by Qt's styles, not by us.
            std::erase_if(Widgets, [](const QWidget* Widget) {
                // Hidden widgets keep stale geometry that no layout maintains, so they are left
                // out of the checks.
                return !Widget->isVisible() ||
                       Widget->objectName().startsWith(QLatin1String("qt_"));
            });
            // A walk that found only a few widgets would let every check below pass vacuously.
            ASSERT_GT(Widgets.size(), 40u);
            for (const QWidget* A : Widgets) {
                SCOPED_TRACE(NameOf(A).toStdString());
                EXPECT_TRUE(A->parentWidget()->rect().contains(A->geometry()))
                    << "cut off by its parent";
                EXPECT_GE(A->width(), Least(A).width());
                EXPECT_GE(A->height(), Least(A).height());
                // Mapped to window coordinates so that widgets with different parents can be
                // compared.
                const QRect RectA(A->mapTo(&Window, QPoint(0, 0)), A->size());
                for (const QWidget* B : Widgets)
                    if (A < B && !A->isAncestorOf(B) && !B->isAncestorOf(A)) {
                        const QRect RectB(B->mapTo(&Window, QPoint(0, 0)), B->size());
                        EXPECT_FALSE(RectA.intersects(RectB))
                            << "overlaps " << NameOf(B).toStdString();
                    }
            }

            // The settings keep their natural width; the plot above the log has the rest, the
            // full height, and both grow with the window.
            EXPECT_EQ(Column()->width(), Column()->sizeHint().width());
            const QSize Client = Window.centralWidget()->size();
            // The splitter starts where the column ends and fills the remaining width and the full
            // height of the client area.
            EXPECT_EQ(
                Window.SplitterOutput->geometry(),
                QRect(Column()->width(), 0, Client.width() - Column()->width(), Client.height()));
            const QRect Plot = Window.PanelPlot->geometry();
            const QRect Log = Window.Panel1->geometry();
            EXPECT_EQ(Plot.width(), Window.SplitterOutput->width());
            EXPECT_EQ(Log.width(), Window.SplitterOutput->width());
            EXPECT_EQ(Plot.top(), 0);
            // Strictly above, which leaves the rows between them to the splitter handle.
            EXPECT_LT(Plot.bottom(), Log.top());
            // QRect::bottom() is top + height - 1, so this means the log reaches the splitter's
            // last row.
            EXPECT_EQ(Log.bottom(), Window.SplitterOutput->height() - 1);
            EXPECT_GE(Plot.height(), PlotHeight);
            EXPECT_GE(Log.height(), LogHeight);
            PlotHeight = Plot.height();
            LogHeight = Log.height();
            EXPECT_LE(Minimum.width(), Window.width());
        }
        // After the loop the variable holds the height from the last case, 1280 x 800.
        EXPECT_GT(PlotHeight, 300) << "at 1280 x 800";
    }
}

// Hidden, the plot leaves all but its tool strip to the log.
TEST_F(WindowLayoutTest, AHiddenPlotGivesItsRoomToTheLog) {
    // The first click of ButtonPlot hides the plot, and the log must grow. What remains of the
    // panel must be under two button heights with the button still visible, so the plot can be
    // shown again. The second click must bring the log back to at most its first height.
    Window.show();
    ASSERT_TRUE(WaitFor([this] { return Window.isVisible(); }));
    const int LogHeight = Window.Panel1->height();
    Window.PanelPlot->ButtonPlot->click();
    ASSERT_TRUE(WaitFor([&] { return Window.Panel1->height() > LogHeight; }));
    EXPECT_LT(Window.PanelPlot->height(), 2 * Window.PanelPlot->ButtonPlot->height());
    EXPECT_TRUE(Window.PanelPlot->ButtonPlot->isVisible());
    Window.PanelPlot->ButtonPlot->click();
    EXPECT_TRUE(WaitFor([&] { return Window.Panel1->height() < LogHeight + 1; }));
}

// Growing the window by 200 x 100 must leave the command port and the first channel list in place.
// The second list and the send-data group keep their top and grow by exactly the 100 extra pixels;
// adjusted moves only the bottom edge.
TEST_F(WindowLayoutTest, BottomControlsOfTheSettingsStretchWithTheHeight) {
    Window.show();
    ASSERT_TRUE(WaitFor([this] { return Window.isVisible(); }));
    const QRect Port = Window.EditCmdPort->geometry();
    const QRect List1 = Window.MemoChannelList1->geometry();
    const QRect List2 = Window.MemoChannelList2->geometry();
    const QRect SendData = Window.GroupBoxSendData->geometry();
    const QSize Before = Window.size();
    Window.resize(Before + QSize(200, 100));
    ASSERT_TRUE(WaitFor([&] { return Window.size() == Before + QSize(200, 100); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Window.EditCmdPort->geometry(), Port);
    EXPECT_EQ(Window.MemoChannelList1->geometry(), List1);
    EXPECT_EQ(Window.MemoChannelList2->geometry(), List2.adjusted(0, 0, 0, 100));
    EXPECT_EQ(Window.GroupBoxSendData->geometry(), SendData.adjusted(0, 0, 0, 100));
}

// Every control says what it does; a disabled one also why.
TEST_F(WindowLayoutTest, EveryControlHasATooltipThatSaysWhyItIsDisabled) {
    // Walks every descendant widget but checks only buttons, line edits, plain text edits and
    // group boxes.
    for (const QWidget* Control : Window.findChildren<QWidget*>()) {
        if (!qobject_cast<const QAbstractButton*>(Control) &&
            !qobject_cast<const QLineEdit*>(Control) &&
            !qobject_cast<const QPlainTextEdit*>(Control) &&
            !qobject_cast<const QGroupBox*>(Control))
            continue;
        // The parts of a composite control (the clear button of a line edit, the corner button
        // of a table) are not controls.
        if (Control->objectName().startsWith(QLatin1String("qt_")) ||
            qobject_cast<const QLineEdit*>(Control->parentWidget()) ||
            qobject_cast<const QAbstractItemView*>(Control->parentWidget()))
            continue;
        SCOPED_TRACE(NameOf(Control).toStdString());
        EXPECT_FALSE(Control->toolTip().isEmpty());
        // The marker must be present exactly when the control is disabled, neither missing on a
        // disabled control nor left on an enabled one.
        EXPECT_EQ(Control->toolTip().contains(QLatin1String("Disabled: ")), !Control->isEnabled());
    }
    EXPECT_TRUE(Window.ButtonGarbage->toolTip().endsWith(
        QLatin1String("Disabled: they work during a transfer that a client started while Auto "
                      "Send Data was cleared")));
    // Starting the server swaps which buttons are enabled, so their tooltips must change with it.
    StartOnFreePort();
    EXPECT_TRUE(Window.ButtonStartServer->toolTip().endsWith(
        QLatin1String("Disabled: the server is running; press Stop first")));
    EXPECT_FALSE(Window.ButtonStop->toolTip().contains(QLatin1String("Disabled")));
}

} // namespace
