// The trend window of a live run: the eight channels over wall-clock time in °C, or in Ω when the
// run reads resistances. It draws a decimated view (two points per pixel column), so hours of
// samples redraw as fast as minutes; "错误" and missed cycles are gaps in the line.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <vector>

#include "live/series_store.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

class TrendChartWindow : public QWidget {
    Q_OBJECT
  public:
    enum class Quantity { Temperature, Resistance };
    enum class Span { FiveMinutes, OneHour, All };

    // The stores belong to the caller and outlive the window.
    TrendChartWindow(const live::SeriesStore& temperatures, const live::SeriesStore& resistances,
                     QWidget* parent = nullptr);

    // New samples in either store: the view is redrawn once the event loop is free, and no sooner after
    // the last redraw than two hundred times what that one took.
    void SamplesAdded();
    // Redraws at once: decimates the visible range into the plot's width and updates the series.
    void Redraw();

    void SetQuantity(Quantity quantity);
    void SetSpan(Span span);
    // Following, the view ends at the newest sample; otherwise it stays where it is.
    void SetFollow(bool follow);
    bool Following() const { return m_follow; }
    // Shows the time range [fromMs, toMs] and stops following, as a rubber-band zoom does.
    void ZoomToTime(qint64 fromMs, qint64 toMs);
    // Back to the chosen span, following the newest samples.
    void ResetZoom();
    // A click on a channel's legend entry hides its line and leaves it out of the value axis.
    void SetChannelShown(int channel, bool shown);
    bool ChannelShown(int channel) const;
    bool SavePng(const QString& path);
    // Names the series in the legend in place of CH1..CH8 (a view that shows other things than one
    // unit's channels); a series past the list, or named "", stays out of the legend.
    void SetSeriesNames(const QStringList& names);

    // What is drawn of a channel (0..7): its segments, each an unbroken stretch of line.
    std::vector<QList<QPointF>> Segments(int channel) const;
    QChartView* ChartView() const { return m_view; }

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void UserZoomed();
    void FitTimeTicks();
    void SavePngClicked();
    QLineSeries* Segment(int channel, std::size_t index);
    const live::SeriesStore& Store() const;

    const live::SeriesStore& m_temperatures;
    const live::SeriesStore& m_resistances;
    Quantity m_quantity = Quantity::Temperature;
    Span m_span = Span::FiveMinutes;
    bool m_follow = true;

    QComboBox* m_quantityBox = nullptr;
    QComboBox* m_spanBox = nullptr;
    QCheckBox* m_followBox = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QChart* m_chart = nullptr;
    QChartView* m_view = nullptr;
    QDateTimeAxis* m_timeAxis = nullptr;
    QValueAxis* m_valueAxis = nullptr;
    std::array<std::vector<QLineSeries*>, live::kSeriesCount> m_segments;
    std::array<bool, live::kSeriesCount> m_hidden{};
    QStringList m_names;  // empty: CH1..CH8
    QTimer m_redrawSoon;
    QDateTime m_shownFrom, m_shownTo;
    QElapsedTimer m_sinceRedraw;
    qint64 m_lastRedrawMs = 0;  // the time range the last redraw left on the axis
};
