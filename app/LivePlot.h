#pragma once

#include "app/PlotBuffer.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>
#include <QVector>

class QCustomPlot;
class QLabel;
class QPushButton;
class TEmulator;

// What goes out, drawn: the last seconds of each channel of the active configuration, decimated
// (TPlotBuffer), with the channel lines' UniqueIds as the legend, and below it the achieved rate
// over the last minute. The stream hands each packet to the buffer; the plot is drawn ten times a
// second at most, and only when something changed. Hidden (its button, or the window), it takes
// no packets and draws nothing.
class TLivePlot : public QFrame {
    Q_OBJECT
public:
    explicit TLivePlot(TEmulator& Emulator, QWidget* Parent = nullptr);
    ~TLivePlot() override;

    // Whether the stream hands its packets to the buffer: shown and switched on.
    bool IsActive() const { return FActive; }
    const TPlotBuffer& Buffer() const { return FBuffer; }
    // Draws what arrived since the last time; the redraw timer calls it.
    void Redraw();
    // One graph per channel line of the active configuration, named by its UniqueId.
    void ShowChannelNames();

    // The controls; each one's objectName is its member name.
    QPushButton* ButtonPlot;
    QLabel* LabelPlotState;
    QCustomPlot* PlotChannels;
    QCustomPlot* PlotRate;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void UpdateActive();
    void DrawChannels();
    void DrawRate(double Rate);

    TEmulator& FEmulator;
    TPlotBuffer FBuffer;
    QTimer FRedrawTimer;
    QElapsedTimer FClock; // the rate's time axis
    bool FActive = false;
    bool FChanged = false; // packets arrived since the last redraw
    double FLastRate = 0;
    std::size_t FLineCount = 0; // of the active configuration
    QVector<double> FKeys;      // reused by each redraw
    QVector<double> FValues;
};
