/*
 * Draws the temperature or the resistance samples as eight coloured lines over time. Changes of
 * quantity, span, follow or channel end in Redraw, which picks the time range, thins the samples
 * to the plot's width, sets the axes and refills the line series. m_follow decides who owns the
 * range: while it is set, Redraw computes both axes from the data; once the user zooms, it reads
 * the time axis instead. New samples only start a timer, so a fast run does not redraw once per
 * sample.
 */
#include "live/trend_chart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <tuple>

#include "live/decimation.h"
#include "message_box.h"

namespace {

constexpr qint64 kFiveMinutesMs = 5 * 60 * 1000;
constexpr qint64 kOneHourMs = 60 * 60 * 1000;
constexpr qint64 kOneDayMs = 24 * kOneHourMs;
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 540;
constexpr qint64 kRedrawShare = 200;       // time between redraws, in redraw times...
constexpr qint64 kMaxRedrawWaitMs = 5000;  // ...but a new sample shows within this, even on a slow machine

// One colour per channel, told apart also by readers with the common colour-vision deficiencies.
const QColor kChannelColours[live::kSeriesCount] = {
    QColor(0, 114, 178),  QColor(230, 159, 0), QColor(0, 158, 115),   QColor(204, 121, 167),
    QColor(86, 180, 233), QColor(213, 94, 0),  QColor(120, 120, 120), QColor(0, 0, 0),
};

// A value range widened to round numbers of 1, 2 or 5 times a power of ten, with its tick count.
std::tuple<double, double, int> NiceRange(double low, double high) {
    // Six ticks leave five gaps. For 19.75 to 25.25 the raw step is 1.1, its magnitude 1, and the
    // first multiple that covers it is 2; the range widens to 18 to 26 with 5 ticks.
    constexpr int kTargetTicks = 6;
    // The floor keeps log10 below away from zero when low equals high.
    const double span = std::max(high - low, 1e-9);
    const double raw = span / (kTargetTicks - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * magnitude;
        if (step >= raw) break;
    }
    const double niceLow = std::floor(low / step) * step;
    const double niceHigh = std::ceil(high / step) * step;
    return {niceLow, niceHigh, static_cast<int>(std::lround((niceHigh - niceLow) / step)) + 1};
}

// A chart view whose rubber band tells the window that the technician chose a range himself.
class TrendChartView : public QChartView {
  public:
    TrendChartView(QChart* chart, std::function<void()> zoomed)
        : QChartView(chart), m_zoomed(std::move(zoomed)) {}

  protected:
    // The base class goes first because it applies the zoom; the callback then sees the new axes.
    // It runs after plain clicks too, which the receiver must tell apart.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QChartView::mouseReleaseEvent(event);
        m_zoomed();
    }

  private:
    std::function<void()> m_zoomed;
};

}  // namespace

TrendChartWindow::TrendChartWindow(const live::SeriesStore& temperatures,
                                   const live::SeriesStore& resistances, QWidget* parent)
    : QWidget(parent, Qt::Window), m_temperatures(temperatures), m_resistances(resistances) {
    setWindowTitle(tr("趋势图"));
    setObjectName(QStringLiteral("TrendChart"));

    m_quantityBox = new QComboBox(this);
    m_quantityBox->setObjectName(QStringLiteral("TrendQuantity"));
    m_quantityBox->addItems({tr("温度(℃)"), tr("阻值(Ω)")});
    m_spanBox = new QComboBox(this);
    m_spanBox->setObjectName(QStringLiteral("TrendSpan"));
    m_spanBox->addItems({tr("5分钟"), tr("1小时"), tr("全部")});
    m_followBox = new QCheckBox(tr("跟随最新"), this);
    m_followBox->setObjectName(QStringLiteral("TrendFollow"));
    m_followBox->setChecked(true);
    m_resetButton = new QPushButton(tr("复位"), this);
    m_resetButton->setObjectName(QStringLiteral("TrendReset"));
    m_resetButton->setToolTip(tr("回到所选范围并跟随最新数据；在图上拖出方框可放大，右键缩小"));
    m_saveButton = new QPushButton(tr("保存PNG…"), this);
    m_saveButton->setObjectName(QStringLiteral("TrendSave"));

    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setTickCount(7);
    m_valueAxis = new QValueAxis;
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    // Labels that do not fit between two ticks are cut ("09:00:..."): fewer ticks in a narrow chart.
    connect(m_chart, &QChart::plotAreaChanged, this, &TrendChartWindow::FitTimeTicks);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    // Made after both axes are in the chart, which Segment attaches to. Each channel's first line
    // carries its legend entry, so making them here lists the channels in order.
    for (int ch = 0; ch < live::kSeriesCount; ++ch) Segment(ch, 0);

    m_view = new TrendChartView(m_chart, [this] {
        // A click without a drag leaves the range alone and changes nothing.
        if (m_timeAxis->min() != m_shownFrom || m_timeAxis->max() != m_shownTo) UserZoomed();
    });
    m_view->setObjectName(QStringLiteral("TrendView"));
    m_view->setRubberBand(QChartView::RectangleRubberBand);
    m_view->setRenderHint(QPainter::Antialiasing, false);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(tr("显示"), this));
    bar->addWidget(m_quantityBox);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(tr("范围"), this));
    bar->addWidget(m_spanBox);
    bar->addSpacing(12);
    bar->addWidget(m_followBox);
    bar->addWidget(m_resetButton);
    bar->addStretch(1);
    bar->addWidget(m_saveButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_view, 1);
    resize(kWindowWidth, kWindowHeight);

    m_redrawSoon.setSingleShot(true);
    m_redrawSoon.setInterval(0);
    connect(&m_redrawSoon, &QTimer::timeout, this, &TrendChartWindow::Redraw);
    connect(m_quantityBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { SetQuantity(index == 1 ? Quantity::Resistance : Quantity::Temperature); });
    connect(m_spanBox, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        SetSpan(index == 0 ? Span::FiveMinutes : index == 1 ? Span::OneHour : Span::All);
    });
    connect(m_followBox, &QCheckBox::toggled, this, &TrendChartWindow::SetFollow);
    connect(m_resetButton, &QPushButton::clicked, this, &TrendChartWindow::ResetZoom);
    connect(m_saveButton, &QPushButton::clicked, this, &TrendChartWindow::SavePngClicked);
    // Comes last, since it ends in Redraw, which uses the axes, the plot area and the timer set up
    // above.
    SetQuantity(Quantity::Temperature);
}

// Returns the channel's line at this index, adding series until the pool reaches it. The pool
// never shrinks; Redraw empties the lines it does not need and fills them again later.
QLineSeries* TrendChartWindow::Segment(int channel, std::size_t index) {
    auto& pool = m_segments[static_cast<std::size_t>(channel)];
    while (pool.size() <= index) {
        auto* series = new QLineSeries;
        series->setName(m_names.isEmpty() ? QStringLiteral("CH%1").arg(channel + 1) : m_names.value(channel));
        QPen pen(kChannelColours[channel]);
        pen.setWidthF(1.5);
        series->setPen(pen);
        series->setColor(kChannelColours[channel]);
        // Adding comes before the next steps: an axis attaches only to a series in the same chart,
        // and the legend makes its marker when the series is added.
        m_chart->addSeries(series);
        series->attachAxis(m_timeAxis);
        series->attachAxis(m_valueAxis);
        // A channel is one entry in the legend, however many stretches its line has.
        for (QLegendMarker* marker : m_chart->legend()->markers(series)) {
            if (!pool.empty() || series->name().isEmpty())
                marker->setVisible(false);
            else
                connect(marker, &QLegendMarker::clicked, this,
                        [this, channel] { SetChannelShown(channel, !ChannelShown(channel)); });
        }
        pool.push_back(series);
    }
    return pool[index];
}

// An empty list brings back CH1 to CH8. Channels past the end of a shorter list get an empty name,
// which hides their legend entry.
void TrendChartWindow::SetSeriesNames(const QStringList& names) {
    m_names = names;
    for (int ch = 0; ch < live::kSeriesCount; ++ch) {
        const auto& pool = m_segments[static_cast<std::size_t>(ch)];
        for (std::size_t i = 0; i < pool.size(); ++i) {
            pool[i]->setName(m_names.isEmpty() ? QStringLiteral("CH%1").arg(ch + 1) : m_names.value(ch));
            for (QLegendMarker* marker : m_chart->legend()->markers(pool[i]))
                marker->setVisible(i == 0 && !pool[i]->name().isEmpty());
        }
    }
}

const live::SeriesStore& TrendChartWindow::Store() const {
    return m_quantity == Quantity::Resistance ? m_resistances : m_temperatures;
}

// A hidden window skips the work, as showEvent asks for a redraw anyway, and samples that arrive
// while the timer runs share its one redraw.
void TrendChartWindow::SamplesAdded() {
    if (!isVisible() || m_redrawSoon.isActive()) return;
    // However long the run and wide the view, redrawing takes no more than a small share of the time:
    // a view that took 10 ms to redraw waits two seconds for its next redraw.
    const qint64 wait = m_sinceRedraw.isValid() ? m_lastRedrawMs * kRedrawShare - m_sinceRedraw.elapsed() : 0;
    // A 10 ms redraw 500 ms ago leaves 1500 ms to wait; a 40 ms one just made asks for 8000 and is
    // held to 5000. A wait already over is negative and becomes 0.
    m_redrawSoon.start(static_cast<int>(std::clamp<qint64>(wait, 0, kMaxRedrawWaitMs)));
}

void TrendChartWindow::Redraw() {
    m_redrawSoon.stop();
    QElapsedTimer cost;
    cost.start();
    // The Ω view once there are resistances to show.
    if (auto* model = qobject_cast<QStandardItemModel*>(m_quantityBox->model()))
        if (QStandardItem* ohms = model->item(1)) ohms->setEnabled(!m_resistances.Empty());
    const live::SeriesStore& store = Store();
    qint64 from = 0;
    qint64 to = 0;
    // While following, the range ends at the newest sample. An empty store also comes here, even
    // after a zoom, and ends at the present time.
    if (m_follow || store.Empty()) {
        to = store.Empty() ? QDateTime::currentMSecsSinceEpoch() : store.LastTime();
        const qint64 spanMs = m_span == Span::FiveMinutes ? kFiveMinutesMs : kOneHourMs;
        from = m_span == Span::All && !store.Empty() ? store.FirstTime() : to - spanMs;
        // A single sample under "全部" makes both ends equal; the axis still needs some width, so
        // the range is at least one second.
        if (to - from < 1000) from = to - 1000;
    } else {
        from = m_timeAxis->min().toMSecsSinceEpoch();
        to = m_timeAxis->max().toMSecsSinceEpoch();
    }
    // One column per pixel of plot width, and at least one, since the plot may have no area before
    // its first layout.
    const int columns = std::max(1, static_cast<int>(m_chart->plotArea().width()));

    std::array<std::vector<live::TraceSegment>, live::kSeriesCount> traces;
    std::optional<std::pair<float, float>> range;
    for (int ch = 0; ch < live::kSeriesCount; ++ch) {
        if (ChannelShown(ch)) traces[ch] = live::Decimate(store, ch, from, to, columns);
        if (const auto r = live::ValueRange(traces[ch])) {
            range = range
                        ? std::make_pair(std::min(range->first, r->first), std::max(range->second, r->second))
                        : *r;
        }
    }

    // The axes first: every change of a range makes each series work out its geometry again, and
    // with the old points still in them that is wasted work.
    if (m_follow || store.Empty()) {
        m_timeAxis->setFormat(to - from > kOneDayMs ? QStringLiteral("MM-dd hh:mm")
                                                    : QStringLiteral("hh:mm:ss"));
        // Follows setFormat because labels with a date differ in width from those with seconds,
        // and the number of ticks depends on that width.
        FitTimeTicks();
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(from);
        const QDateTime last = QDateTime::fromMSecsSinceEpoch(to);
        double low = range ? range->first : 0.0;
        double high = range ? range->second : 1.0;
        // Five percent of the range above and below, 0.25 for 20 to 25, keeps the lines off the
        // frame. The minimum gives a flat line, where high equals low, a band of its own.
        const double pad = std::max((high - low) * 0.05, m_quantity == Quantity::Temperature ? 0.05 : 1.0);
        const auto [niceLow, niceHigh, ticks] = NiceRange(low - pad, high + pad);
        const bool timeMoves = m_timeAxis->min() != first || m_timeAxis->max() != last;
        const bool valueMoves = m_valueAxis->min() != niceLow || m_valueAxis->max() != niceHigh;
        if (timeMoves || valueMoves) {
            for (auto& pool : m_segments)
                for (QLineSeries* series : pool)
                    if (!series->points().isEmpty()) series->clear();
        }
        if (timeMoves) m_timeAxis->setRange(first, last);
        if (valueMoves) {
            m_valueAxis->setTickCount(ticks);
            m_valueAxis->setRange(niceLow, niceHigh);
        }
    }

    for (int ch = 0; ch < live::kSeriesCount; ++ch) {
        const std::vector<live::TraceSegment>& segments = traces[ch];
        auto& pool = m_segments[static_cast<std::size_t>(ch)];
        for (std::size_t i = 0; i < std::max(segments.size(), pool.size()); ++i) {
            if (i >= segments.size()) {
                if (!pool[i]->points().isEmpty()) pool[i]->clear();
                continue;
            }
            QList<QPointF> points;
            points.reserve(static_cast<qsizetype>(segments[i].size()));
            for (const live::TracePoint& p : segments[i])
                points.append(QPointF(static_cast<qreal>(p.timeMs), static_cast<qreal>(p.value)));
            QLineSeries* series = Segment(ch, i);
            // A lone sample between two gaps has no line to draw: it shows as a point.
            const bool lone = points.size() == 1;
            if (series->pointsVisible() != lone) series->setPointsVisible(lone);
            series->replace(points);
        }
    }
    // Read back from the axis, so the check after a mouse release compares like with like; a
    // release that finds other values was a zoom.
    m_shownFrom = m_timeAxis->min();
    m_shownTo = m_timeAxis->max();
    m_lastRedrawMs = cost.elapsed();
    m_sinceRedraw.start();
}

std::vector<QList<QPointF>> TrendChartWindow::Segments(int channel) const {
    std::vector<QList<QPointF>> segments;
    if (channel < 0 || channel >= live::kSeriesCount) return segments;
    for (QLineSeries* series : m_segments[static_cast<std::size_t>(channel)])
        if (!series->points().isEmpty()) segments.push_back(series->points());
    return segments;
}

// Hiding works through Redraw, which leaves the channel's trace empty and so clears its lines;
// while following, the value axis is then fitted to the channels still shown.
void TrendChartWindow::SetChannelShown(int channel, bool shown) {
    if (channel < 0 || channel >= live::kSeriesCount) return;
    m_hidden[static_cast<std::size_t>(channel)] = !shown;
    // The legend entry stays, greyed, so that a click brings the channel back.
    QLineSeries* first = Segment(channel, 0);
    for (QLegendMarker* marker : m_chart->legend()->markers(first))
        marker->setLabelBrush(shown ? palette().brush(QPalette::WindowText) : palette().brush(QPalette::Mid));
    Redraw();
}

bool TrendChartWindow::ChannelShown(int channel) const {
    return channel >= 0 && channel < live::kSeriesCount && !m_hidden[static_cast<std::size_t>(channel)];
}

void TrendChartWindow::SetQuantity(Quantity quantity) {
    m_quantity = quantity;
    const bool ohms = quantity == Quantity::Resistance;
    {
        // Blocked, or setting the index would call SetQuantity again through the box's own signal.
        const QSignalBlocker block(m_quantityBox);
        m_quantityBox->setCurrentIndex(ohms ? 1 : 0);
    }
    m_valueAxis->setTitleText(ohms ? tr("Ω") : tr("℃"));
    m_valueAxis->setLabelFormat(ohms ? QStringLiteral("%.0f") : QStringLiteral("%.2f"));
    // The other quantity's value range means nothing here.
    m_follow = true;
    ResetZoom();
}

void TrendChartWindow::SetSpan(Span span) {
    m_span = span;
    {
        const QSignalBlocker block(m_spanBox);
        m_spanBox->setCurrentIndex(span == Span::FiveMinutes ? 0 : span == Span::OneHour ? 1 : 2);
    }
    ResetZoom();
}

// Unticked, the chart freezes where it is: Redraw then takes the time range from the axis and,
// with samples in the store, leaves both axes alone. Ticked, it moves back to the newest sample.
void TrendChartWindow::SetFollow(bool follow) {
    m_follow = follow;
    const QSignalBlocker block(m_followBox);
    m_followBox->setChecked(follow);
    Redraw();
}

// The range goes to the axis first because Redraw, reached through UserZoomed, reads it from
// there; the value axis keeps its range. An empty or reversed range is ignored.
void TrendChartWindow::ZoomToTime(qint64 fromMs, qint64 toMs) {
    if (toMs <= fromMs) return;
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
    UserZoomed();
}

void TrendChartWindow::ResetZoom() {
    SetFollow(true);
}

void TrendChartWindow::UserZoomed() {
    // The technician picked a range: it stays put until he follows again.
    m_follow = false;
    {
        const QSignalBlocker block(m_followBox);
        m_followBox->setChecked(false);
    }
    // Thins the samples again for the picked range, so a narrower view gets the full number of
    // columns and can show more detail.
    Redraw();
}

// Draws first because new samples may still be waiting for the timer, up to five seconds. The
// picture has the view's current size.
bool TrendChartWindow::SavePng(const QString& path) {
    Redraw();
    return m_view->grab().save(path, "PNG");
}

void TrendChartWindow::SavePngClicked() {
    const QString suggested =
        QStringLiteral("trend-%1.png")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
    const QString path =
        QFileDialog::getSaveFileName(this, tr("保存趋势图"), suggested, QStringLiteral("PNG (*.png)"));
    if (path.isEmpty()) return;
    if (!SavePng(path)) ShowMessage(this, tr("无法保存 %1").arg(path), QString(), MsgIcon::Warning);
}

void TrendChartWindow::FitTimeTicks() {
    // The widest label the format gives, with room on either side so neighbours do not touch.
    constexpr int kLabelGap = 16;
    constexpr int kMostTicks = 7;
    const QDateTime widest(QDate(2000, 12, 28), QTime(20, 58, 58));
    const int label =
        QFontMetrics(m_timeAxis->labelsFont()).horizontalAdvance(widest.toString(m_timeAxis->format()));
    const double width = m_chart->plotArea().width();
    if (width <= 0) return;
    // With 60 pixel labels a 300 pixel plot has room for 3 gaps, so 4 ticks; 800 pixels would give
    // 11 and is held to 7. An axis keeps at least its two ends.
    const int ticks = std::clamp(static_cast<int>(width / (label + kLabelGap)) + 1, 2, kMostTicks);
    // A new tick count can change the layout and signal plotAreaChanged, which calls this again;
    // skipping an equal count ends that.
    if (m_timeAxis->tickCount() != ticks) m_timeAxis->setTickCount(ticks);
}

// Samples that came while the window was hidden were not drawn, so showing it asks for a redraw at
// once.
void TrendChartWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_redrawSoon.start(0);
}

void TrendChartWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The column count depends on the width. Starting at 0 cuts short a longer wait, and resizes
    // handled before the timer fires share one redraw.
    m_redrawSoon.start(0);
}
