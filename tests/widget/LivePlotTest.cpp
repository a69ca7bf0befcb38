/*
 * Tests the window's live plot and the TPlotBuffer behind it. The fixture streams the active
 * configuration to a listener of its own. The plotted points must match the signal values at their
 * sample numbers, hiding the plot must empty the buffer, and the legend must follow the chosen
 * configuration's channel list. A buffer test without the window feeds packets from a counting
 * source and checks that points held and samples generated per packet stay bounded.
 */
#include "app/LivePlot.h"

#include "WindowFixture.h"
#include "app/PlotBuffer.h"
#include "protocol/Signals.h"

#include <QHostAddress>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <cstring>
#include <gtest/gtest.h>
#include <qcustomplot.h>

namespace {

class LivePlotTest : public TWindowTest {
protected:
    // Streams the active configuration at Rate to a listener of the test, the window shown.
    void StartStream(const char* Rate) {
        // Rate and a 5 ms send period are set before the server starts. Listening on port 0 lets
        // the system pick a free port, and the reply to startTransfer must name that port.
        TSettings& Settings = Emulator.Settings();
        Settings.SetValue(siSampleRate, QString::fromLatin1(Rate));
        Settings.SetValue(siSendPeriodMs, QStringLiteral("5"));
        Window.show();
        StartOnFreePort();
        ASSERT_TRUE(DataListener.listen(QHostAddress::LocalHost, 0));
        Client = ConnectClient();
        const QString Port = QString::number(DataListener.serverPort());
        ASSERT_EQ(Command(*Client, QStringLiteral("startTransfer ") + Port),
                  QStringLiteral("+OK streaming data to 127.0.0.1:") + Port);
    }

    QStringList LegendNames() {
        QCoreApplication::processEvents(); // the settings' changes come queued
        QStringList Names;
        for (int I = 0; I < Window.PanelPlot->PlotChannels->graphCount(); ++I)
            Names.append(Window.PanelPlot->PlotChannels->graph(I)->name());
        return Names;
    }

    const TPlotBuffer& Buffer() const { return Window.PanelPlot->Buffer(); }

    QTcpServer DataListener;
    std::unique_ptr<QTcpSocket> Client;
};

// The plotted points are the samples that went out at their sample numbers, as a receiver checks
// them: a sine in floats, the counter and a sawtooth in integers.
TEST_F(LivePlotTest, PointsAreTheSentSamplesAtTheirSampleNumbers) {
    TSettings& Settings = Emulator.Settings();
    Settings.SetValue(siChannels1,
                      QStringList{"SINE;Sine;V;32fs", "COUNT;Count;#;32is", "SAW;Saw;V;32is"});
    const QStringList Signals{"sine amplitude=10 frequency=50", "counter",
                              "sawtooth amplitude=1000 frequency=3"};
    Settings.SetValue(siSignals1, Signals);
    StartStream("1000");
    ASSERT_TRUE(Window.PanelPlot->IsActive());
    // A second of samples, every fifth one.
    ASSERT_TRUE(WaitFor([this] { return Buffer().Size() >= 200; }));
    // With 200 points at step 5 the buffer covers 1000 samples, which is one second at the rate of
    // 1000.
    ASSERT_EQ(Buffer().Step(), 5);
    ASSERT_EQ(Buffer().Channels(), 3u);

    const TSignal Sine = ParseSignalLine(Signals[0].toStdString());
    const TSignal Saw = ParseSignalLine(Signals[2].toStdString());
    const TSignalContext Context{.Seed = 0, .Rate = 1000};
    std::uint8_t Expected[4];
    for (std::size_t I = 0; I < Buffer().Size(); ++I) {
        // Points sit on multiples of the step, one step apart: if Sample(0) is 1000, point 3 is
        // sample 1015 at 1.015 seconds.
        const std::int64_t K = Buffer().Sample(I);
        SCOPED_TRACE(K);
        EXPECT_EQ(K, Buffer().Sample(0) + 5 * static_cast<std::int64_t>(I));
        EXPECT_EQ(K % 5, 0);
        EXPECT_DOUBLE_EQ(Buffer().Seconds(I), static_cast<double>(K) / 1000);
        // The plot holds doubles, so the float sine is cast back and its bytes are checked by
        // SampleAccepted the way a receiver checks them.
        const auto SineSample = static_cast<float>(Buffer().Value(0, I));
        std::uint8_t Bytes[4];
        std::memcpy(Bytes, &SineSample, sizeof Bytes);
        EXPECT_TRUE(SampleAccepted(Sine, Context, 0, stFloat32, K, Bytes, Expected))
            << Buffer().Value(0, I) << " against " << SignalValue(Sine, Context, 0, K);
        EXPECT_EQ(Buffer().Value(1, I), static_cast<double>(K));
        // The sawtooth must survive the round trip from double to int32 unchanged, so a fractional
        // plotted value fails here.
        const auto SawSample = static_cast<std::int32_t>(Buffer().Value(2, I));
        EXPECT_EQ(static_cast<double>(SawSample), Buffer().Value(2, I));
        std::memcpy(Bytes, &SawSample, sizeof Bytes);
        EXPECT_TRUE(SampleAccepted(Saw, Context, 2, stInt32, K, Bytes, Expected))
            << SawSample << " against " << SignalValue(Saw, Context, 2, K);
    }

    // Hidden, the plot takes nothing from the stream; shown again, it starts afresh.
    Window.PanelPlot->ButtonPlot->click();
    EXPECT_FALSE(Window.PanelPlot->IsActive());
    EXPECT_FALSE(Window.PanelPlot->PlotChannels->isVisible());
    // Waiting for more than 100 further samples to be sent shows that the stream kept running
    // while the hidden plot took none of it.
    const std::int64_t Sent = Emulator.Streaming().TotalSamplesSent();
    ASSERT_TRUE(WaitFor([&] { return Emulator.Streaming().TotalSamplesSent() > Sent + 100; }));
    EXPECT_EQ(Buffer().Size(), 0u);
    Window.PanelPlot->ButtonPlot->click();
    EXPECT_TRUE(WaitFor([this] { return Buffer().Size() > 0; }));
    EXPECT_GT(Buffer().Sample(0), Sent);
}

// Legend names are the first field of each channel line. Quotes keep "A;B" as one name, and in the
// second configuration the empty line ends the list, so "after the list" gets no graph. Switching
// configuration and editing the memo both update the legend.
TEST_F(LivePlotTest, LegendNamesTheChannelsOfTheActiveConfiguration) {
    TSettings& Settings = Emulator.Settings();
    Settings.SetValue(siChannels1, QStringList{"T1;Temperature;C;32fs", "\"A;B\";Quoted;#;32is"});
    Settings.SetValue(siChannels2, QStringList{"V7;Voltage;V;32fs", "", "after the list"});
    EXPECT_EQ(LegendNames(), (QStringList{"T1", "A;B"}));
    Window.RadioButtonConfig2->click();
    EXPECT_EQ(LegendNames(), QStringList{"V7"});
    Window.MemoChannelList2->setPlainText(QStringLiteral("V7;Voltage;V;32fs\nI2;Current;A;32is"));
    EXPECT_EQ(LegendNames(), (QStringList{"V7", "I2"}));
    Window.RadioButtonConfig1->click();
    EXPECT_EQ(LegendNames(), (QStringList{"T1", "A;B"}));
}

// Counts the samples the buffer has generated.
class TCountingSource final : public TSampleSource {
public:
    // Every channel is declared 32-bit signed, so each sample takes four bytes of Dest.
    std::string_view DataType(std::size_t) override { return "32is"; }
    void Fill(std::size_t Channel, TSampleType Type, std::int64_t FirstSample,
              std::span<std::uint8_t> Dest) override {
        Generated += Dest.size() / 4;
        TSampleSource::Fill(Channel, Type, FirstSample, Dest);
    }
    std::size_t Generated = 0;
};

// However long the stream and however large its packets, the buffer holds at most MaxPoints per
// channel within the span, the newest sample on the step among them, and generates no more than
// those samples of a packet.
TEST(PlotBufferTest, MemoryAndWorkPerPacketAreBounded) {
    struct TCase {
        const char* Name;
        double Rate;
        std::uint32_t PerPacket;
        int Packets;
    };
    // In the saturated case, 1u << 19 samples of two channels at four bytes each come to 4 MiB a
    // packet.
    const TCase Cases[] = {
        {"1 kHz at 5 ms for a minute", 1000, 5, 12'000},
        {"saturated: 10 GHz in packets of 4 MiB", 1e10, 1u << 19, 2'000},
        {"packets far longer than the span", 1000, 100'000, 20},
        {"3 Hz, a sample at a time", 3, 1, 100},
    };
    constexpr std::size_t Channels = 2;
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TPlotBuffer Buffer;
        TCountingSource Source;
        std::int64_t First = 0;
        for (int P = 0; P < Case.Packets; ++P) {
            const std::size_t Before = Source.Generated;
            Buffer.Add(TSentPacket(Source, First, Case.PerPacket, Channels, Case.Rate));
            First += Case.PerPacket;
            // The samples generated per packet are bounded by MaxPoints plus one for each channel,
            // however large PerPacket is.
            ASSERT_LE(Source.Generated - Before, (TPlotBuffer::MaxPoints + 1) * Channels);
            ASSERT_LE(Buffer.Size(), TPlotBuffer::MaxPoints);
        }
        ASSERT_GT(Buffer.Size(), 0u);
        const std::size_t Last = Buffer.Size() - 1;
        // The newest point lies within one step of the last sample sent, First - 1: with First
        // 60000 and a step of 5, it is at least 59995.
        EXPECT_GT(Buffer.Sample(Last), First - 1 - Buffer.Step());
        EXPECT_LE(Buffer.Seconds(Last) - Buffer.Seconds(0), TPlotBuffer::SpanSeconds);
        for (std::size_t I = 0; I < Buffer.Size(); ++I) {
            EXPECT_EQ(Buffer.Sample(I) % Buffer.Step(), 0);
            // The test expects channel 1 of the counting source to carry the sample number itself.
            EXPECT_EQ(Buffer.Value(1, I), static_cast<double>(Buffer.Sample(I)));
        }
    }
}

} // namespace
