// The unit's drift in the history view, one small chart per channel: its as-found error at each session
// (a solid line through the points), and dashed from each session's as-left to the next session's as
// found (how far the channel moved between calibrations), against its tolerance.
#pragma once

#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "calibration/drift.h"
#include "records/store.h"

namespace calwin {

struct DriftSeries {
    int channel = 1;                        // CH1..CH8
    std::vector<cal::DriftSample> asFound;  // one per session that read it, oldest first
    std::vector<cal::DriftSample> asLeft;   // what each of those sessions left it at, when known
    // From one session's as-left to the next session's as-found.
    std::vector<std::pair<cal::DriftSample, cal::DriftSample>> drifts;
};

// Each channel read as found in any session, from the records' history (oldest first).
std::vector<DriftSeries> DriftSeriesOf(const std::vector<records::HistoryEntry>& history);

class DriftChart : public QWidget {
  public:
    explicit DriftChart(QWidget* parent = nullptr);
    void SetSeries(std::vector<DriftSeries> series, double toleranceC);
    const std::vector<DriftSeries>& Series() const { return m_series; }
    QSize sizeHint() const override { return {880, 300}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void PaintChannel(QPainter& p, const QRectF& box, const DriftSeries& s, std::int64_t firstMs,
                      std::int64_t lastMs) const;

    std::vector<DriftSeries> m_series;
    double m_toleranceC = 0.0;
};

}  // namespace calwin
