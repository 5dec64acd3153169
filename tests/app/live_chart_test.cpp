// The live run's chart window and CSV log, on the offscreen platform, without a device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDateTimeAxis>
#include <QFile>
#include <QGraphicsTextItem>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

#include "live/measurement_log.h"
#include "live/trend_chart.h"
#include "records/local_time.h"
#include "window_harness.h"

namespace {

// NaN stands for a missing reading, so tests look for a break in the segments instead of comparing
// values, as NaN equals nothing, not even itself.
constexpr float kGap = std::numeric_limits<float>::quiet_NaN();
constexpr qint64 kStart = 1798707600000;  // 2026-12-31 09:00 UTC

// One reading for all channels at once; callers overwrite single channels afterwards to make gaps.
live::SampleValues Values(float v) {
    live::SampleValues values;
    values.fill(v);
    return values;
}

// Each test gets a fresh pair of stores and a shown chart that reads from them. Tests append to
// the stores directly and then ask the chart to redraw, so the chart must see samples added after
// its construction.
class LiveChart : public ::testing::Test {
  protected:
    void SetUp() override {
        // Sixty samples one second apart, the last at kStart + 59000. Temperatures climb from
        // 25.00 to about 25.59 while resistances fall from 10000 to 9941, so the two quantities
        // can't be mistaken for each other.
        for (int i = 0; i < 60; ++i) {
            live::SampleValues v = Values(25.0f + 0.01f * static_cast<float>(i));
            if (i == 30) v[2] = kGap;  // one "错误" on CH3
            v[7] = kGap;               // CH8 has no sensor
            temperatures.Append(kStart + 1000 * i, v);
            resistances.Append(kStart + 1000 * i, Values(10000.0f - static_cast<float>(i)));
        }
        chart = std::make_unique<TrendChartWindow>(temperatures, resistances);
        chart->show();
        // Let the show and layout events run before drawing, so the chart has its real size when
        // tests measure the plot.
        QCoreApplication::processEvents();
        chart->Redraw();
    }
    // Right end of the visible time range, in the same milliseconds since the epoch as kStart. It
    // tells whether the view follows the newest sample or stays put.
    qint64 AxisMax() const {
        const auto axes = chart->ChartView()->chart()->axes(Qt::Horizontal);
        return qobject_cast<QDateTimeAxis*>(axes.first())->max().toMSecsSinceEpoch();
    }

    // Declared before the chart, so they are destroyed after it and the window never outlives its
    // data.
    live::SeriesStore temperatures, resistances;
    std::unique_ptr<TrendChartWindow> chart;
};

TEST_F(LiveChart, EightNamedChannelsWithErrorsAsGaps) {
    ASSERT_EQ(chart->Segments(0).size(), 1u);
    EXPECT_EQ(chart->Segments(0).front().size(), 60);
    // The expected value repeats the float arithmetic of SetUp, so both sides carry the same
    // rounding.
    EXPECT_EQ(chart->Segments(0).front().last(), QPointF(kStart + 59000, 25.0f + 0.01f * 59));
    // Index 2 is CH3. Its gap at sample 30 leaves one segment ending at 29 s and another starting
    // at 31 s, with no point in between.
    const auto ch3 = chart->Segments(2);
    ASSERT_EQ(ch3.size(), 2u) << "the error breaks the line";
    EXPECT_EQ(ch3[0].last().x(), kStart + 29000);
    EXPECT_EQ(ch3[1].first().x(), kStart + 31000);
    EXPECT_TRUE(chart->Segments(7).empty());

    // A channel may be drawn as several series under one name, so names are gathered once each, in
    // series order. CH8 must be listed even though it has no temperature points.
    QStringList legend;
    for (auto* series : chart->ChartView()->chart()->series())
        if (!legend.contains(series->name())) legend << series->name();
    EXPECT_EQ(legend, QStringList({"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"}));

    // Hiding and showing must take effect at once: no Redraw is called in between.
    chart->SetChannelShown(0, false);
    EXPECT_TRUE(chart->Segments(0).empty());
    chart->SetChannelShown(0, true);
    EXPECT_EQ(chart->Segments(0).size(), 1u);

    // Only the temperatures have gaps, so CH8, empty until now, becomes one unbroken segment of
    // resistances.
    chart->SetQuantity(TrendChartWindow::Quantity::Resistance);
    ASSERT_EQ(chart->Segments(7).size(), 1u);
    EXPECT_EQ(chart->Segments(7).front().first().y(), 10000.0);
}

TEST_F(LiveChart, FollowsTheNewestUntilZoomedThenStaysUntilReset) {
    EXPECT_TRUE(chart->Following());
    EXPECT_EQ(AxisMax(), kStart + 59000);
    temperatures.Append(kStart + 60000, Values(30.0f));
    chart->SamplesAdded();
    // The redraw after SamplesAdded may come later, so the test waits for the axis to move instead
    // of reading it right away.
    ASSERT_TRUE(WaitFor([&] { return AxisMax() == kStart + 60000; }, 15000));

    chart->ZoomToTime(kStart + 10000, kStart + 20000);
    EXPECT_FALSE(chart->Following());
    // One sample beyond each edge is kept, 9 s and 21 s for a range of 10 s to 20 s, so the line
    // runs on to the borders of the plot.
    EXPECT_EQ(chart->Segments(0).front().first().x(), kStart + 9000) << "redrawn for the zoomed range";
    EXPECT_EQ(chart->Segments(0).front().last().x(), kStart + 21000);
    temperatures.Append(kStart + 61000, Values(31.0f));
    // Redrawing directly shows that the axis holds because of the zoom, not because a redraw is
    // still pending.
    chart->Redraw();
    EXPECT_EQ(AxisMax(), kStart + 20000) << "a zoomed view stays put";

    chart->ResetZoom();
    EXPECT_TRUE(chart->Following());
    // The sample at 61 s arrived during the zoom; the reset alone must bring it into view.
    EXPECT_EQ(AxisMax(), kStart + 61000);
}

// The technician's own gesture: a rectangle dragged on the plot zooms in and stops the following.
TEST_F(LiveChart, ARubberBandZoomStaysPut) {
    // A graphics view gets its mouse input through its viewport, so the events are sent there and
    // not to the chart view itself.
    QWidget* plot = chart->ChartView()->viewport();
    const QRectF area = chart->ChartView()->chart()->plotArea();
    // The drag runs from a quarter to half of the plot's width, 10 pixels inside its top and
    // bottom. On a plot 400 pixels wide that is x = 100 to x = 200 from its left edge, well short
    // of the newest sample.
    const QPoint from = area.topLeft().toPoint() + QPoint(area.width() / 4, 10);
    const QPoint to = area.topLeft().toPoint() + QPoint(area.width() / 2, area.height() - 10);
    QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(plot, (from + to) / 2);
    QTest::mouseMove(plot, to);
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_FALSE(chart->Following());
    // Only an upper bound is checked, since the exact time under the pointer depends on the layout
    // in pixels.
    EXPECT_LT(AxisMax(), kStart + 59000);
    const qint64 zoomed = AxisMax();
    temperatures.Append(kStart + 60000, Values(30.0f));
    chart->Redraw();
    EXPECT_EQ(AxisMax(), zoomed);

    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, from);
    EXPECT_EQ(AxisMax(), zoomed) << "a click without a drag changes nothing";
}

TEST_F(LiveChart, SavesAPicture) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.png"));
    ASSERT_TRUE(chart->SavePng(path));
    // Reading the picture back proves that a decodable image was written, not merely that the call
    // returned true.
    const QImage image(path);
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 400);
    EXPECT_FALSE(chart->SavePng(QStringLiteral("/nonexistent-dir/trend.png")));
}

// Every time label shows whole, in the axis' format, and lies inside the chart, from the narrowest
// window to a wide one and with either format.
TEST_F(LiveChart, TimeLabelsShowWholeAtEveryWidth) {
    const qint64 twoDaysMs = 2LL * 24 * 3600 * 1000;
    for (const int width : {300, 600, 1400}) {
        for (const bool days : {false, true}) {
            SCOPED_TRACE(testing::Message() << "width " << width << (days ? ", days" : ""));
            if (days) temperatures.Append(kStart + twoDaysMs, Values(25.0f));
            chart->resize(width, 400);
            // The resize has to reach the chart before Redraw, and the second round of events lets
            // the new labels settle before they are measured.
            QCoreApplication::processEvents();
            chart->Redraw();
            QCoreApplication::processEvents();
            QChartView* view = chart->ChartView();
            const auto* axis = qobject_cast<QDateTimeAxis*>(view->chart()->axes(Qt::Horizontal).first());
            int labels = 0;
            for (QGraphicsItem* item : view->scene()->items()) {
                auto* text = dynamic_cast<QGraphicsTextItem*>(item);
                // Time labels are found by position: visible text that starts at or below the
                // plot's bottom edge. Other text, such as the labels beside the plot, starts
                // higher and is skipped.
                if (!text || !text->isVisible() ||
                    text->sceneBoundingRect().top() < view->chart()->plotArea().bottom())
                    continue;
                ++labels;
                const QString shown = text->toPlainText();
                // A label cut short with an ellipsis no longer parses in the axis' own format, so
                // a successful parse means the text is whole.
                EXPECT_TRUE(QDateTime::fromString(shown, axis->format()).isValid() ||
                            QTime::fromString(shown, axis->format()).isValid())
                    << shown.toStdString() << " in " << axis->format().toStdString();
                // Label bounds are in scene coordinates and are mapped to the view before being
                // compared with its visible rectangle.
                EXPECT_TRUE(QRectF(view->rect())
                                .contains(view->mapFromScene(text->sceneBoundingRect()).boundingRect()))
                    << shown.toStdString();
            }
            // Without this the loop would also pass when no label was found at all.
            EXPECT_GE(labels, 2);
        }
    }
}

TEST(LiveLog, HeaderThenOneFlushedRowPerCycle) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    MeasurementLog log;
    QString error;
    ASSERT_TRUE(log.Open(path, error)) << error.toStdString();
    ktr::MeasurementRow row;
    row.time = "2026-12-31T09:00:00.000+00:00";
    row.station = 1;
    // The raw count and decimals agree with the value: 2503 with 2 decimals is 25.03.
    row.temperatures[0].raw = 2503;
    row.temperatures[0].decimals = 2;
    row.temperatures[0].value = 25.03;
    row.temperatures[0].state = ktr::ValueState::Good;
    row.outcome = ktr::Outcome::Good;
    ASSERT_TRUE(log.Append(row, error));
    // Read while the log is still open: nothing may wait in a buffer.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), ktr::MeasurementCsvHeader() + ktr::MeasurementCsvRow(row));
    // The header isn't counted as a row.
    EXPECT_EQ(log.Rows(), 1);
}

TEST(LiveLog, UnwritablePathsAndAFullDiskAreToldAndCloseTheLog) {
    MeasurementLog log;
    QString error;
    EXPECT_FALSE(log.Open(QStringLiteral("/nonexistent-dir/run.csv"), error));
    // Only the start is compared, as the reason that follows is left open here.
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法打开记录文件 /nonexistent-dir/run.csv")))
        << error.toStdString();
    EXPECT_FALSE(log.IsOpen());

    error.clear();
    // /dev/full fails every write with ENOSPC, as a full disk does.
    EXPECT_FALSE(log.Open(QStringLiteral("/dev/full"), error));
    // The failure shows up in Open, before any Append, because Open already writes to the file.
    // The whole message is compared, including that the log has stopped while the measurement goes
    // on.
    EXPECT_EQ(error, QStringLiteral("记录文件写入失败 /dev/full: 磁盘已满；记录已停止，测量继续"))
        << error.toStdString();
    EXPECT_FALSE(log.IsOpen());
}

// A FIFO, with or without a reader, a directory or a socket is refused at once, and the window
// never waits in the open; a file and a sink such as /dev/null are taken.
TEST(LiveLog, OnlyAFileOrASinkIsTakenAndNothingWaits) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    const QString busyFifo = dir.filePath(QStringLiteral("busy-fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(busyFifo).constData(), 0600), 0);
    // Non-blocking, so this open returns without a writer. With a reader present, opening the FIFO
    // for writing would succeed, so its refusal must rest on the kind of file and not on a failed
    // open.
    const int reader = ::open(QFile::encodeName(busyFifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const QString socketPath = dir.filePath(QStringLiteral("socket"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the array leaves the zeroed last byte as terminator.
    std::strncpy(addr.sun_path, QFile::encodeName(socketPath).constData(), sizeof addr.sun_path - 1);
    // Binding creates the socket's entry in the directory; nothing needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        QString path;
        bool taken;
    } cases[] = {
        {fifo, false},
        {busyFifo, false},
        {dir.path(), false},
        {socketPath, false},
        {dir.filePath(QStringLiteral("run.csv")), true},
        {QStringLiteral("/dev/null"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        MeasurementLog log;
        QString error;
        // Open runs on its own thread so that a blocking open can be noticed after 5 seconds. The
        // log and the error text are declared before the future and so outlive the thread that
        // uses them.
        auto opened = std::async(std::launch::async, [&] { return log.Open(c.path, error); });
        if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let the stuck open return, so the test can fail rather than hang.
            const int unblock = ::open(QFile::encodeName(c.path).constData(), O_RDONLY | O_NONBLOCK);
            // The thread must finish before the scope ends, since the future's destructor would
            // otherwise wait for it.
            opened.wait();
            ::close(unblock);
            ADD_FAILURE() << "Open waited for a reader";
            continue;
        }
        // Once get() returns the thread is done, so the error text and the log can be read here
        // without a race.
        EXPECT_EQ(opened.get(), c.taken) << error.toStdString();
        EXPECT_EQ(log.IsOpen(), c.taken);
        if (!c.taken) {
            EXPECT_EQ(error, QStringLiteral("无法打开记录文件 %1: 不是普通文件").arg(c.path))
                << error.toStdString();
        }
    }
    char buf[1];
    // Zero means end of file and -1 means no data or an error; only a positive count would show
    // that a byte got through.
    EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "nothing was written to the FIFO";
    ::close(reader);
    ::close(sock);
}

TEST(LiveLog, LocalTimeCarriesTheOffset) {
    // 42 ms checks the padding: it must appear as .042.
    const QDateTime t(QDate(2026, 12, 31), QTime(9, 5, 7, 42));
    const QString text = records::LocalIsoTime(t);
    // The pattern accepts any offset, so the test holds in whatever time zone it runs; the exact
    // offset is checked below.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2026-12-31T09:05:07\\.042[+-]\\d\\d:\\d\\d$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    const int offset = t.offsetFromUtc();
    // The sign is taken first and the digits from the absolute value, so hours and minutes carry
    // no sign of their own: -12600 seconds gives 3 hours and 1800 / 60 = 30 minutes, hence -03:30.
    EXPECT_TRUE(text.endsWith(QStringLiteral("%1%2:%3")
                                  .arg(offset < 0 ? '-' : '+')
                                  .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                                  .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'))));
}

}  // namespace
