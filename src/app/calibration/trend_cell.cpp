/*
 * Draws a series of readings as a line across the widget. SetValues() copies the series and
 * requests a repaint; paintEvent() works out the scale afresh from the finite values, placing
 * index along x and value along y.
 */
#include "calibration/trend_cell.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace calwin {

namespace {
constexpr double kLeastSpanC = 0.02;
}

TrendCell::TrendCell(QWidget* parent) : QWidget(parent) {
    setMinimumSize(60, 18);
}

void TrendCell::SetValues(const std::deque<double>& values) {
    m_values = values;
    update();
}

void TrendCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    double low = INFINITY, high = -INFINITY;
    for (double v : m_values)
        if (std::isfinite(v)) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    // low stays infinite when no value is finite; the size test keeps the divisor of step above
    // zero.
    if (!std::isfinite(low) || m_values.size() < 2) return;
    const double middle = (low + high) / 2;
    // The floor also keeps a flat series from dividing by zero. Readings from 25.000 to 25.010 get
    // the scale 24.995 to 25.015 and fill the middle half of the height.
    const double span = std::max(high - low, kLeastSpanC);
    low = middle - span / 2;
    const double step = area.width() / static_cast<double>(m_values.size() - 1);
    QPainterPath path;
    bool drawing = false;
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const double v = m_values[i];
        // A gap keeps its place along x, and the next finite value starts a new stretch of line.
        if (!std::isfinite(v)) {
            drawing = false;
            continue;
        }
        const QPointF at(area.left() + step * static_cast<double>(i),
                         area.bottom() - (v - low) / span * area.height());
        if (drawing)
            path.lineTo(at);
        else
            path.moveTo(at);
        drawing = true;
    }
    p.setPen(QPen(QColor(0, 0, 200), 1.2));
    p.drawPath(path);
}

}  // namespace calwin
