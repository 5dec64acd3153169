/*
 * Turns a unit's calibration history into error series per channel and paints them as a grid of
 * small charts. DriftSeriesOf collects the as-found and as-left errors and pairs each as-left with
 * the as-found that follows it; SetSeries stores such series with the tolerance and asks for a
 * repaint. paintEvent works out one time span for all channels and lays out the boxes, and
 * PaintChannel draws each, so dates line up between charts while every chart scales its own error
 * axis.
 */
#include "calibration/drift_chart.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "records/due.h"

namespace calwin {

namespace {

constexpr int kColumns = 4;
constexpr int kLegendHeight = 22;
const QColor kFoundColour(0, 0, 200);
const QColor kLeftColour(0, 140, 0);
const QColor kDriftColour(220, 110, 0);
const QColor kToleranceColour(200, 0, 0);

}  // namespace

// Walks the sessions once per channel, carrying the last as-left forward, so history must run
// oldest first. With session A left at +0.002 and session B found at +0.010 and left at +0.001,
// the drift A to B is +0.002 to +0.010, and B's +0.001 becomes the start of the next pair.
std::vector<DriftSeries> DriftSeriesOf(const std::vector<records::HistoryEntry>& history) {
    std::vector<DriftSeries> out;
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        DriftSeries s;
        s.channel = ch + 1;
        std::optional<cal::DriftSample> left;  // the latest session's as-left before this one
        for (const records::HistoryEntry& e : history) {
            const auto found = records::AsFoundOf(e, ch);
            if (found) {
                s.asFound.push_back(*found);
                if (left) s.drifts.emplace_back(*left, *found);
            }
            // A session that did not read the channel says nothing of where it was left.
            if (!found && e.asLeft.empty()) continue;
            // This may also clear the value: when the session gives no as-left for the channel,
            // the next as-found gets no drift line rather than one from an older session.
            left = records::AsLeftOf(e, ch);
            if (left) s.asLeft.push_back(*left);
        }
        // Channels without an as-found error are left out, so a position in the result is not a
        // channel number; the series carries its own.
        if (!s.asFound.empty()) out.push_back(std::move(s));
    }
    return out;
}

DriftChart::DriftChart(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 160);
}

// A tolerance of zero or less draws no tolerance lines.
void DriftChart::SetSeries(std::vector<DriftSeries> series, double toleranceC) {
    m_series = std::move(series);
    m_toleranceC = toleranceC;
    update();
}

void DriftChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (m_series.empty()) {
        p.drawText(rect(), Qt::AlignCenter,
                   QCoreApplication::translate("calwin::DriftChart", "尚无调整前的读数"));
        return;
    }
    // The extremes start reversed so that the first sample replaces both. As-left samples count
    // too, since one may be later than the last as-found.
    std::int64_t first = INT64_MAX, last = INT64_MIN;
    for (const DriftSeries& s : m_series) {
        for (const auto* list : {&s.asFound, &s.asLeft})
            for (const cal::DriftSample& d : *list) {
                first = std::min(first, d.wallMs);
                last = std::max(last, d.wallMs);
            }
    }
    const int n = int(m_series.size());
    // Fewer than four channels share the full width. Rows round up: 3 series give 3 columns and 1
    // row, 5 give 4 columns and (5 + 3) / 4 = 2 rows.
    const int columns = std::min(n, kColumns);
    const int rows = (n + columns - 1) / columns;
    const QRectF charts = QRectF(rect()).adjusted(4, 4, -4, -4 - kLegendHeight);
    const double w = charts.width() / columns, h = charts.height() / rows;
    for (int i = 0; i < n; ++i) {
        const QRectF box(charts.left() + (i % columns) * w, charts.top() + (i / columns) * h, w, h);
        PaintChannel(p, box.adjusted(3, 3, -3, -3), m_series[std::size_t(i)], first, last);
    }

    // The legend, once, under the charts.
    const QFontMetrics fm(font());
    double x = 8;
    const double y = height() - kLegendHeight / 2.0;
    // Draws one legend entry at x and moves x past it, so the order of the calls is the order from
    // left to right. The text starts 28 pixels in, after the 22-pixel line sample and a gap.
    const auto entry = [&](const QColor& colour, Qt::PenStyle style, bool dot, const QString& text) {
        p.setPen(QPen(colour, 1.5, style));
        p.drawLine(QPointF(x, y), QPointF(x + 22, y));
        if (dot) {
            p.setBrush(colour);
            p.drawEllipse(QPointF(x + 11, y), 3, 3);
            p.setBrush(Qt::NoBrush);
        }
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QPointF(x + 28, y + fm.ascent() / 2.0 - 1), text);
        x += 28 + fm.horizontalAdvance(text) + 18;
    };
    entry(kFoundColour, Qt::SolidLine, true, QCoreApplication::translate("calwin::DriftChart", "调整前误差"));
    // No line sample here, because the charts show as-left errors as separate dots, not joined.
    entry(kLeftColour, Qt::NoPen, true, QCoreApplication::translate("calwin::DriftChart", "调整后误差"));
    entry(kDriftColour, Qt::DashLine, false,
          QCoreApplication::translate("calwin::DriftChart", "上次调整后至本次调整前的漂移"));
    entry(kToleranceColour, Qt::DotLine, false,
          QCoreApplication::translate("calwin::DriftChart", "允许误差"));
}

// Paints from back to front: frame, zero and tolerance lines, drift lines, as-found curve, then
// the as-left dots, which stay visible where they overlap the rest. firstMs and lastMs are the
// span shared by all charts, not this channel's own.
void DriftChart::PaintChannel(QPainter& p, const QRectF& box, const DriftSeries& s, std::int64_t firstMs,
                              std::int64_t lastMs) const {
    const QFontMetrics fm(font());
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(box);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(box.adjusted(4, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("CH%1").arg(s.channel));
    // The left margin is sized for a tolerance label such as +0.100, the top for the channel name
    // and the bottom for the dates.
    const QRectF area = box.adjusted(fm.horizontalAdvance(QStringLiteral("+0.000")) + 8, fm.height() + 4, -8,
                                     -fm.height() - 4);
    // A box too small for a plot keeps its frame and channel name.
    if (area.width() < 10 || area.height() < 10) return;

    // Symmetric about zero, the tolerance inside, room for the largest error.
    double span = m_toleranceC > 0 ? m_toleranceC * 1.25 : 0.01;
    // A tolerance of 0.1 gives a span of 0.125, putting its lines at 80% of the half height. An
    // error of 0.15 widens the span to 0.165, and the lines move in to about 61%.
    for (const auto* list : {&s.asFound, &s.asLeft})
        for (const cal::DriftSample& d : *list) span = std::max(span, std::fabs(d.errorC) * 1.1);
    const double range = double(std::max<std::int64_t>(lastMs - firstMs, 1));
    // Maps a sample to a point; when all samples share one moment it sits in the middle. Screen y
    // grows downward, hence the minus: in an area 100 high with a span of 0.125, +0.1 lies 40
    // above the centre.
    const auto at = [&](const cal::DriftSample& d) {
        const double fx = lastMs > firstMs ? double(d.wallMs - firstMs) / range : 0.5;
        return QPointF(area.left() + fx * area.width(),
                       area.center().y() - d.errorC / span * area.height() / 2);
    };
    const auto yOf = [&](double c) { return area.center().y() - c / span * area.height() / 2; };

    p.setPen(QPen(palette().color(QPalette::Midlight), 1));
    p.drawLine(QPointF(area.left(), yOf(0)), QPointF(area.right(), yOf(0)));
    if (m_toleranceC > 0) {
        p.setPen(QPen(kToleranceColour, 1, Qt::DotLine));
        for (double t : {m_toleranceC, -m_toleranceC})
            p.drawLine(QPointF(area.left(), yOf(t)), QPointF(area.right(), yOf(t)));
        p.setPen(palette().color(QPalette::Text));
        for (double t : {m_toleranceC, -m_toleranceC})
            p.drawText(
                QRectF(box.left() + 2, yOf(t) - fm.height() / 2.0, area.left() - box.left() - 4, fm.height()),
                Qt::AlignRight | Qt::AlignVCenter,
                (t > 0 ? QStringLiteral("+") : QString()) + QString::number(t, 'f', 3));
    }
    // The dates the axis spans, under it.
    p.setPen(palette().color(QPalette::Text));
    QString from = QDateTime::fromMSecsSinceEpoch(firstMs).toString(QStringLiteral("yyyy-MM"));
    QString to = QDateTime::fromMSecsSinceEpoch(lastMs).toString(QStringLiteral("yyyy-MM"));
    if (fm.horizontalAdvance(from + to) + 12 > area.width()) {  // a narrow chart: the years alone
        from = from.left(4);
        to = to.left(4);
    }
    const QRectF under(area.left(), area.bottom() + 2, area.width(), fm.height());
    p.drawText(under, Qt::AlignLeft | Qt::AlignTop, from);
    // Equal texts are written once, as when a narrow chart has both ends in the same year.
    if (to != from) p.drawText(under, Qt::AlignRight | Qt::AlignTop, to);

    p.setPen(QPen(kDriftColour, 1.5, Qt::DashLine));
    // Separate segments, not a path: each runs from an as-left to the next as-found, so the jump
    // made by an adjustment is not drawn as drift.
    for (const auto& d : s.drifts) p.drawLine(at(d.first), at(d.second));
    QPainterPath found;
    for (std::size_t i = 0; i < s.asFound.size(); ++i) {
        if (i == 0)
            found.moveTo(at(s.asFound[i]));
        else
            found.lineTo(at(s.asFound[i]));
    }
    p.setPen(QPen(kFoundColour, 1.5));
    // The brush must still be empty here, or the open curve would be filled as an area.
    p.drawPath(found);
    p.setBrush(kFoundColour);
    for (const cal::DriftSample& d : s.asFound) p.drawEllipse(at(d), 3, 3);
    p.setPen(QPen(kLeftColour, 1.5));
    p.setBrush(kLeftColour);
    for (const cal::DriftSample& d : s.asLeft) p.drawEllipse(at(d), 3, 3);
    // The same painter goes on to the next channel, where a brush left set would fill the frame
    // drawn by drawRect and the as-found path.
    p.setBrush(Qt::NoBrush);
}

}  // namespace calwin
