// The live run's chart and cost:
//  1. 24 hours of 1 s samples of eight channels (86,400 samples, 691,200 points) fed into the trend
//     chart as a run feeds it: the cost of each append (first and last 10 %), the follow-mode redraw
//     of a 5-minute view as the data grows, one redraw of the whole day at 1280 x 720 (decimation,
//     series and a rendered frame), the CPU of following the whole day at a sample a second, and the
//     memory the samples take;
//  2. a run at 1 s against ktr5160-sim with the chart open: CPU of this process as % of one core.
//   live_bench [--seconds N]     (default 60 s for the run)
#include <malloc.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtCharts/QChartView>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <random>

#include "bench_support.h"
#include "frm_main.h"
#include "live/live_panel.h"
#include "live/series_store.h"
#include "live/trend_chart.h"
#include "serial/comm.h"
#include "sim_process.h"

namespace {

constexpr int kSamples = 24 * 60 * 60;
constexpr qint64 kStartMs = 1798675200000;  // 2026-12-31 00:00 UTC
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kFollowDaySeconds = 30;

long LiveKiB() {
    malloc_trim(0);
    return bench::RssKiB();
}

double Mean(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += v[i];
    return sum / static_cast<double>(to - from);
}

// One redraw as the technician sees it: new series data and a frame rendered at the window's size.
double RedrawMs(TrendChartWindow& chart, QImage& frame) {
    const auto t0 = bench::Clock::now();
    chart.Redraw();
    QPainter painter(&frame);
    chart.ChartView()->render(&painter);
    painter.end();
    return bench::Ms(bench::Clock::now() - t0);
}

int FeedDay() {
    std::printf("\n== Trend chart: a day of 1 s samples, eight channels (%d samples, %d points)\n", kSamples,
                kSamples * live::kSeriesCount);
    live::SeriesStore temperatures, resistances;
    TrendChartWindow chart(temperatures, resistances);
    chart.resize(kWidth, kHeight);
    chart.show();
    bench::Spin(300);
    QImage frame(chart.ChartView()->size(), QImage::Format_ARGB32_Premultiplied);
    const long before = LiveKiB();

    std::mt19937 rng(5160);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::uniform_int_distribution<int> errors(0, 999);
    std::vector<double> appendUs;
    appendUs.reserve(kSamples);
    std::vector<double> followMs;
    float drift = 25.0f;
    for (int i = 0; i < kSamples; ++i) {
        drift += noise(rng) * 0.1f;
        live::SampleValues v;
        for (int ch = 0; ch < live::kSeriesCount; ++ch) v[ch] = drift + 0.5f * ch + noise(rng);
        if (errors(rng) == 0) v[2] = std::numeric_limits<float>::quiet_NaN();  // a rare "错误"
        v[7] = std::numeric_limits<float>::quiet_NaN();                        // an open channel
        const auto t0 = bench::Clock::now();
        temperatures.Append(kStartMs + 1000LL * i, v);
        chart.SamplesAdded();
        appendUs.push_back(bench::Ms(bench::Clock::now() - t0) * 1000.0);
        // As a run would: the chart redraws its 5-minute view after each new sample; measured every
        // 1,000th, to keep the bench short.
        if (i % 1000 == 999) followMs.push_back(RedrawMs(chart, frame));
    }
    const long after = LiveKiB();

    const std::size_t tenth = appendUs.size() / 10;
    const double first = Mean(appendUs, 0, tenth);
    const double last = Mean(appendUs, appendUs.size() - tenth, appendUs.size());
    std::printf("chart    append, first 10 %%        %8.3f us\n", first);
    std::printf("chart    append, last 10 %%         %8.3f us   (%.2fx; goal within 2x)\n", last,
                last / first);
    const std::size_t tenthFollow = followMs.size() / 10;
    std::printf("chart    5-min follow redraw, first/last 10 %%  %.2f / %.2f ms\n",
                Mean(followMs, 0, tenthFollow),
                Mean(followMs, followMs.size() - tenthFollow, followMs.size()));

    chart.SetSpan(TrendChartWindow::Span::All);
    std::vector<double> full;
    // Each with one more sample, so that the view moves on as it does in a run.
    for (int k = 0; k < 20; ++k) {
        live::SampleValues v;
        v.fill(25.0f + 0.01f * static_cast<float>(k));
        temperatures.Append(kStartMs + 1000LL * (kSamples + k), v);
        full.push_back(RedrawMs(chart, frame));
    }
    std::printf("chart    redraw of the whole day at %dx%d: %s   (goal at most 30 ms)\n", kWidth, kHeight,
                bench::Format(bench::Summarise(full)).c_str());
    // The whole day on screen while samples keep coming at 1 s: what following it costs.
    {
        int next = kSamples + 20;
        QTimer feed;
        QObject::connect(&feed, &QTimer::timeout, [&] {
            live::SampleValues v;
            v.fill(25.0f);
            temperatures.Append(kStartMs + 1000LL * next++, v);
            chart.SamplesAdded();
        });
        feed.start(1000);
        bench::Spin(2000);
        const double cpu0 = bench::CpuSeconds();
        const auto t0 = bench::Clock::now();
        bench::Spin(kFollowDaySeconds * 1000);
        const double wall = std::chrono::duration<double>(bench::Clock::now() - t0).count();
        std::printf(
            "chart    following the whole day, a sample a second: CPU %.3f %% of one core over %d s\n",
            100.0 * (bench::CpuSeconds() - cpu0) / wall, kFollowDaySeconds);
    }
    std::size_t points = 0;
    for (int ch = 0; ch < live::kSeriesCount; ++ch)
        for (const auto& segment : chart.Segments(ch)) points += static_cast<std::size_t>(segment.size());
    std::printf("chart    points drawn for the day: %zu of %d\n", points, kSamples * live::kSeriesCount);
    std::printf(
        "chart    memory: samples hold %.1f MiB; RSS %+.1f MiB (%.1f -> %.1f MiB)   (goal at most 60 MiB)\n",
        static_cast<double>(temperatures.BytesHeld()) / (1024.0 * 1024.0), (after - before) / 1024.0,
        before / 1024.0, after / 1024.0);
    return 0;
}

int RunWithChart(int seconds) {
    PortDir dir;
    SimProcess sim;
    if (!sim.Start(dir.Link(1), {"--address", "1", "--baud", "9600"})) {
        std::cerr << "live_bench: simulator did not start\n";
        return 1;
    }
    frmMain w;
    w.show();
    qobject_cast<QComboBox*>(w.Control("ComboPort"))->setCurrentText(QStringLiteral("COM1"));
    qobject_cast<QComboBox*>(w.Control("Combt"))->setCurrentText(QStringLiteral("9600"));
    qobject_cast<QLineEdit*>(w.Control("Slaveaddr"))->setText(QStringLiteral("1"));
    qobject_cast<QPushButton*>(w.Control("cmdOpenPort"))->click();
    auto* panel = w.findChild<LivePanel*>();
    if (!w.oComm || !w.oComm->PortOpen() || !panel) {
        std::cerr << "live_bench: the window did not open COM1\n";
        return 1;
    }
    panel->SetPeriodSeconds(1);
    panel->SetReadResistances(true);
    panel->ShowChart();
    panel->Start();
    std::cerr << "live_bench: run at 1 s, temperatures and resistances, chart open, " << seconds << " s\n";
    bench::Spin(5000);  // the first cycles, the chart's first frames
    const int cycles0 = panel->Count().cycles;
    const double cpu0 = bench::CpuSeconds();
    const auto t0 = bench::Clock::now();
    bench::Spin(seconds * 1000);
    const double wall = std::chrono::duration<double>(bench::Clock::now() - t0).count();
    const double cpu = 100.0 * (bench::CpuSeconds() - cpu0) / wall;
    const int cycles = panel->Count().cycles - cycles0;
    panel->Stop();
    std::printf("\n== A run at 1 s with the chart open (%d s)\n", seconds);
    std::printf(
        "run      CPU %6.3f %% of one core   (goal under 2 %%)   %d cycles, %d good, %d no reply, %d "
        "errors\n",
        cpu, cycles, panel->Count().good, panel->Count().noReply, panel->Count().Errors());
    std::printf("run      RSS %.1f MiB\n", bench::RssKiB() / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir tmp;
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    int seconds = 60;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--seconds") seconds = args[i + 1].toInt();
    if (const int status = FeedDay(); status != 0) return status;
    return RunWithChart(seconds);
}
