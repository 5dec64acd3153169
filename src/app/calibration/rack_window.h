// The "无人值守标定" window: an unattended run of every unit on the line with a temperature source and a
// reference thermometer of their own. Its form chooses the stations (typed, or from a scan), the
// points, the procedure and its figures, the instruments as PROFILE:PORT[@BAUD] and the run's folder;
// while the run goes it shows a table of each unit's channels by point (waiting, stable, taken with
// its error, the decision), the reference and the first units' CH1 in a small trend, and the time
// left. 停止 parks the source and keeps the run, 继续 takes up the run a folder holds (the window's or
// the command line's), 证书… writes every unit's certificate into the folder. Its logic is
// RackSession's (and the run's, cal::RackRun); this class turns it into controls and back.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "calibration/rack_session.h"
#include "live/series_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TrendChartWindow;

namespace calwin {

class RackWindow : public QWidget {
    Q_OBJECT
  public:
    RackWindow(Link link, QWidget* parent = nullptr);
    ~RackWindow() override;

    RackSession& Session() { return m_session; }
    // The run as the form shows it; nullopt (with the reason) for a field that holds no usable value.
    std::optional<RackOrder> OrderOf(QString* why);

    // The buttons' handlers, also for tests.
    void ScanClicked();
    void StartClicked();
    void StopClicked();
    void ResumeClicked();
    void CertificatesClicked();

  protected:
    // A window closed during a run parks the source and keeps the run, as 停止 does.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void UpdateControls();
    void ShowTable();
    void ShowTrend();
    void ShowStatus(const QString& text, bool alarm);
    void FillForm(const RackOrder& order);

    RackSession m_session;
    QLineEdit* m_stations = nullptr;
    QSpinBox* m_scanFirst = nullptr;
    QSpinBox* m_scanLast = nullptr;
    QPushButton* m_scan = nullptr;
    QLabel* m_scanState = nullptr;
    QLineEdit* m_points = nullptr;
    QComboBox* m_procedure = nullptr;
    QLineEdit* m_tolerance = nullptr;
    QLineEdit* m_uncertainty = nullptr;
    QLineEdit* m_referenceId = nullptr;
    QLineEdit* m_technician = nullptr;
    std::array<QCheckBox*, cal::kChannels> m_channels{};
    QLineEdit* m_samples = nullptr;
    QLineEdit* m_window = nullptr;
    QLineEdit* m_settleTimeout = nullptr;
    QComboBox* m_asLeft = nullptr;
    QLineEdit* m_park = nullptr;
    QLineEdit* m_source = nullptr;
    QLineEdit* m_reference = nullptr;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_resume = nullptr;
    QPushButton* m_certificates = nullptr;
    QLabel* m_doing = nullptr;
    QLabel* m_timeLeft = nullptr;
    QTableWidget* m_table = nullptr;
    TrendChartWindow* m_trend = nullptr;
    QLabel* m_status = nullptr;
    live::SeriesStore m_trendTemperatures;
    live::SeriesStore m_trendResistances;  // none: the trend shows temperatures alone
    std::size_t m_trendShown = 0;
};

}  // namespace calwin
