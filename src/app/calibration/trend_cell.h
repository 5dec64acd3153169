// A channel's small trend in the calibration window: its last readings as a line, scaled to their own
// range (at least 0.02 degC high, so the device's noise does not fill the cell), gaps left open.
#pragma once

#include <QWidget>
#include <deque>

namespace calwin {

class TrendCell : public QWidget {
  public:
    explicit TrendCell(QWidget* parent = nullptr);
    void SetValues(const std::deque<double>& values);
    const std::deque<double>& Values() const { return m_values; }
    QSize sizeHint() const override { return {120, 22}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::deque<double> m_values;
};

}  // namespace calwin
