/*
 * Draws what the stream sends: a strip with an on/off button and a state label, a channel plot
 * filled from TPlotBuffer, and a plot of the achieved rate. UpdateActive ties everything to
 * visibility: when the panel is shown and switched on, it installs a packet observer that fills
 * FBuffer and sets FChanged, and it starts the redraw timer; otherwise it removes the observer and
 * stops the timer. On each tick, Redraw redraws the channels only when FChanged is set, and adds a
 * rate point while the rate is or just was nonzero. ShowChannelNames rebuilds the graphs and
 * empties the buffer whenever the configuration or channel settings change.
 */
#include "app/LivePlot.h"

#include "engine/ChannelList.h"
#include "engine/Emulator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <qcustomplot.h>

namespace {

// Period of the redraw timer, so the plots are redrawn at most ten times a second however fast
// packets arrive.
constexpr std::chrono::milliseconds RedrawInterval{100};
// Width in seconds of the rate plot's time axis; older rate points are removed on each DrawRate.
constexpr double RateSpanSeconds = 60;
constexpr int StripHeight = 35;

template <typename T>
T* Named(T* Widget, const char* Name, const QString& ToolTip) {
    Widget->setObjectName(QString::fromLatin1(Name));
    Widget->setToolTip(ToolTip);
    return Widget;
}

QCustomPlot* NewPlot(const char* Name, const QString& ToolTip, const QString& KeyLabel,
                     const QString& ValueLabel, int MinimumHeight) {
    auto* Plot = Named(new QCustomPlot, Name, ToolTip);
    // Its own least size is known only once it has been laid out, too late for the layouts.
    Plot->setMinimumHeight(MinimumHeight);
    // Plain lines draw several times faster than smoothed ones and show the same.
    Plot->setNotAntialiasedElements(QCP::aePlottables);
    Plot->xAxis->setLabel(KeyLabel);
    Plot->yAxis->setLabel(ValueLabel);
    // Axis labels and tick labels take the plot widget's own font, so all text in the plot is the
    // same size.
    QFont Font = Plot->font();
    Plot->xAxis->setLabelFont(Font);
    Plot->yAxis->setLabelFont(Font);
    Plot->xAxis->setTickLabelFont(Font);
    Plot->yAxis->setTickLabelFont(Font);
    return Plot;
}

// A range around Low..High that shows a flat line in the middle.
QCPRange Around(double Low, double High) {
    // The negated comparison also catches a NaN bound and the case where DrawChannels saw no
    // finite value (Low +inf, High -inf); both get -1..1.
    if (!(Low <= High))
        return {-1, 1};
    // 5% margin on a real span, e.g. 10..20 gives 9.5..20.5; a flat line gets a tenth of its size
    // but at least 1, e.g. 5..5 gives 4..6 and 0..0 gives -1..1.
    const double Margin = High > Low ? (High - Low) * 0.05 : std::max(std::fabs(Low) * 0.1, 1.0);
    return {Low - Margin, High + Margin};
}

} // namespace

TLivePlot::TLivePlot(TEmulator& Emulator, QWidget* Parent) : QFrame(Parent), FEmulator(Emulator) {
    setObjectName(QStringLiteral("PanelPlot"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(1, 1, 1, 1);
    Layout->setSpacing(0);

    auto* Strip = Named(new QFrame, "PanelPlotStrip", QString());
    Strip->setFixedHeight(StripHeight);
    ButtonPlot = Named(new QPushButton(QStringLiteral("Plot")), "ButtonPlot",
                       QStringLiteral("Shows or hides the plot of what is sent; while it is "
                                      "hidden, the stream does not hand it anything"));
    // Checked before the toggled handler is connected, so no handler runs here; the first
    // activation comes from showEvent through UpdateActive.
    ButtonPlot->setCheckable(true);
    ButtonPlot->setChecked(true);
    LabelPlotState =
        Named(new QLabel, "LabelPlotState", QStringLiteral("Which samples the plot shows"));
    auto* StripLayout = new QHBoxLayout(Strip);
    StripLayout->setContentsMargins(6, 0, 6, 0);
    StripLayout->addWidget(ButtonPlot);
    StripLayout->addWidget(LabelPlotState, 1);
    Layout->addWidget(Strip);

    PlotChannels = NewPlot(
        "PlotChannels",
        QStringLiteral("The last %1 s of each channel of the active configuration, as the "
                       "generated packets carry them: at most %2 points per channel, evenly "
                       "spread over the sample numbers. The faults act on the wire and are not "
                       "shown here; neither is a replayed recording.")
            .arg(TPlotBuffer::SpanSeconds)
            .arg(TPlotBuffer::MaxPoints),
        QStringLiteral("s (sample number / rate)"), QStringLiteral("value"), 100);
    // The legend at the top beside the graphs, where it hides none of them.
    QCPLegend* Legend = PlotChannels->legend;
    // The legend is taken out of the axis rect's inset layout and placed in a grid to the right of
    // the axis rect.
    PlotChannels->axisRect()->insetLayout()->take(Legend);
    auto* Side = new QCPLayoutGrid;
    PlotChannels->plotLayout()->addElement(0, 1, Side);
    // A near-zero stretch keeps the legend column at its minimum width, and the axis rect gets the
    // rest.
    PlotChannels->plotLayout()->setColumnStretchFactor(1, 0.001);
    Side->addElement(0, 0, Legend);
    // An empty element under the legend takes the spare height, so the legend, with near-zero row
    // stretch, stays at the top.
    Side->addElement(1, 0, new QCPLayoutElement(PlotChannels));
    Side->setRowStretchFactor(0, 0.001);
    Legend->setVisible(true);
    Legend->setFont(PlotChannels->font());
    Layout->addWidget(PlotChannels, 3);

    PlotRate = NewPlot("PlotRate",
                       QStringLiteral("The samples per second and channel sent over the last "
                                      "second, over the last %1 s")
                           .arg(RateSpanSeconds),
                       QStringLiteral("s; samples per second and channel"), QString(), 80);
    // Only three ticks, because the rate plot is short.
    PlotRate->yAxis->ticker()->setTickCount(3);
    // The single graph that DrawRate later fetches as graph(0).
    PlotRate->addGraph();
    Layout->addWidget(PlotRate, 2);

    connect(ButtonPlot, &QPushButton::toggled, this, [this, Strip](bool On) {
        PlotChannels->setVisible(On);
        PlotRate->setVisible(On);
        // Hidden, the plot gives its room to what lies beside it.
        setMaximumHeight(On ? QWIDGETSIZE_MAX : Strip->height() + 2 * frameWidth());
        UpdateActive();
    });
    const TSettings& Settings = FEmulator.Settings();
    // Queued, so the names are rebuilt from the event loop after the emitting call returns, not
    // inside it.
    connect(
        &Settings, &TSettings::SettingChanged, this,
        [this](TSettingId Id) {
            if (Id == siConfig || Id == siChannels1 || Id == siChannels2)
                ShowChannelNames();
        },
        Qt::QueuedConnection);
    // The timer is only started by UpdateActive; FClock starts here, so rate times count from
    // construction.
    FRedrawTimer.setInterval(RedrawInterval);
    connect(&FRedrawTimer, &QTimer::timeout, this, &TLivePlot::Redraw);
    FClock.start();
    // Builds the graphs before the first show, so the legend is filled even before any packet
    // arrives.
    ShowChannelNames();
}

TLivePlot::~TLivePlot() {
    // The observer lambda captures this, so it must be removed before the panel goes away.
    FEmulator.Streaming().SetPacketObserver({});
}

void TLivePlot::showEvent(QShowEvent* Event) {
    QFrame::showEvent(Event);
    // Showing or hiding the panel or its window changes whether the panel should take packets.
    UpdateActive();
}

void TLivePlot::hideEvent(QHideEvent* Event) {
    QFrame::hideEvent(Event);
    UpdateActive();
}

void TLivePlot::UpdateActive() {
    const bool Active = isVisible() && ButtonPlot->isChecked();
    // Without a change in state the buffer is kept, e.g. when showEvent follows an activation by
    // the button.
    if (Active == FActive)
        return;
    FActive = Active;
    // What was sent while hidden is not shown: the plot starts again from the next packet.
    FBuffer.Clear();
    // Marks the emptied buffer as changed, so the first redraw after activation draws an empty
    // plot and shows "waiting for packets".
    FChanged = true;
    if (Active) {
        FEmulator.Streaming().SetPacketObserver([this](const TSentPacket& Packet) {
            FBuffer.Add(Packet);
            FChanged = true;
        });
        FRedrawTimer.start();
    } else {
        FEmulator.Streaming().SetPacketObserver({});
        FRedrawTimer.stop();
    }
    // Empty while active until DrawChannels writes the sampling state.
    LabelPlotState->setText(Active ? QString() : QStringLiteral("hidden"));
}

void TLivePlot::ShowChannelNames() {
    const QStringList Lines = FEmulator.Settings().ActiveChannelLines();
    // The full line count is kept for the label even though at most MaxChannels graphs are drawn.
    FLineCount = static_cast<std::size_t>(Lines.size());
    const auto Count = std::min<qsizetype>(Lines.size(), TPlotBuffer::MaxChannels);
    // Graphs are removed from the end, so the remaining ones keep their colours.
    while (PlotChannels->graphCount() > Count)
        PlotChannels->removeGraph(PlotChannels->graphCount() - 1);
    while (PlotChannels->graphCount() < Count) {
        QCPGraph* Graph = PlotChannels->addGraph();
        // Hues far apart for neighbouring channels.
        const int Hue = (PlotChannels->graphCount() - 1) * 137 % 360;
        Graph->setPen(QPen(QColor::fromHsv(Hue, 255, 200)));
    }
    for (qsizetype I = 0; I < Count; ++I) {
        QString Name = Lines[I];
        try {
            // ChannelFields throws on a line it cannot split; the name then stays the raw line.
            Name = ChannelFields(Lines[I]).UniqueId;
        } catch (const std::exception&) {
            // A line without its four fields is named by its text; it ends every packet anyway.
        }
        PlotChannels->graph(static_cast<int>(I))->setName(Name);
    }
    // The buffered samples belong to the previous channel set, so they are dropped.
    FBuffer.Clear();
    FChanged = true;
    // Redrawn at once so the new legend shows; while inactive, the next activation clears and
    // redraws anyway.
    if (FActive)
        Redraw();
}

void TLivePlot::Redraw() {
    if (FChanged)
        DrawChannels();
    // Reset after drawing, so packets that arrive later set it again for the next tick.
    FChanged = false;
    const double Rate = FEmulator.AchievedRate();
    // A stream that stopped is drawn until its rate reached 0; then nothing moves.
    if (Rate != 0 || FLastRate != 0)
        DrawRate(Rate);
    // Remembered so one point at 0 is drawn after a stop; e.g. rates 50, 50, 0, 0 draw three
    // points and skip the fourth.
    FLastRate = Rate;
}

void TLivePlot::DrawChannels() {
    const std::size_t Points = FBuffer.Size();
    // Graphs beyond the channels that the buffer holds are emptied below rather than given stale
    // data.
    const auto Graphs = std::min<std::size_t>(static_cast<std::size_t>(PlotChannels->graphCount()),
                                              FBuffer.Channels());
    // FKeys and FValues are reused between redraws, and all graphs share the same keys.
    FKeys.resize(static_cast<qsizetype>(Points));
    for (std::size_t I = 0; I < Points; ++I)
        FKeys[static_cast<qsizetype>(I)] = FBuffer.Seconds(I);
    // Bounds start inverted; only finite values move them, so without any Around falls back to
    // -1..1.
    double Low = std::numeric_limits<double>::infinity();
    double High = -Low;
    FValues.resize(static_cast<qsizetype>(Points));
    for (std::size_t C = 0; C < static_cast<std::size_t>(PlotChannels->graphCount()); ++C) {
        QCPGraph* Graph = PlotChannels->graph(static_cast<int>(C));
        if (C >= Graphs) {
            Graph->data()->clear();
            continue;
        }
        for (std::size_t I = 0; I < Points; ++I) {
            const double Value = FBuffer.Value(C, I);
            FValues[static_cast<qsizetype>(I)] = Value;
            if (std::isfinite(Value)) {
                Low = std::min(Low, Value);
                High = std::max(High, Value);
            }
        }
        // The true flag tells QCustomPlot that the keys are already sorted, which holds only while
        // Seconds grows with the point index.
        Graph->setData(FKeys, FValues, true);
    }
    // The x axis ends at the newest key and spans SpanSeconds; an empty buffer shows
    // 0..SpanSeconds.
    const double End = Points > 0 ? FKeys.back() : TPlotBuffer::SpanSeconds;
    PlotChannels->xAxis->setRange(End - TPlotBuffer::SpanSeconds, End);
    PlotChannels->yAxis->setRange(Around(Low, High));
    // A queued replot merges several requests into one repaint in the event loop.
    PlotChannels->replot(QCustomPlot::rpQueuedReplot);
    // When inactive, the label keeps "hidden".
    if (!FActive)
        return;
    // Example: a buffer step of 4 reads "one sample in 4".
    QString State = Points == 0           ? QStringLiteral("waiting for packets")
                    : FBuffer.Step() == 1 ? QStringLiteral("every sample")
                                          : QStringLiteral("one sample in %1").arg(FBuffer.Step());
    if (FLineCount > TPlotBuffer::MaxChannels)
        State += QStringLiteral(", the first %1 of %2 channels")
                     .arg(TPlotBuffer::MaxChannels)
                     .arg(FLineCount);
    LabelPlotState->setText(State);
}

void TLivePlot::DrawRate(double Rate) {
    // Seconds since construction, e.g. 12345 ms gives 12.345.
    const double Now = static_cast<double>(FClock.elapsed()) / 1000.0;
    QCPGraph* Graph = PlotRate->graph(0);
    Graph->addData(Now, Rate);
    Graph->data()->removeBefore(Now - RateSpanSeconds);
    PlotRate->xAxis->setRange(Now - RateSpanSeconds, Now);
    bool Found = false;
    const QCPRange Values = Graph->data()->valueRange(Found);
    // The y axis runs from 0 to 10% above the peak, e.g. a peak of 1000 gives 0..1100; without
    // data or with only zeros it runs 0..1.
    PlotRate->yAxis->setRange(0, Found && Values.upper > 0 ? Values.upper * 1.1 : 1);
    PlotRate->replot(QCustomPlot::rpQueuedReplot);
}
