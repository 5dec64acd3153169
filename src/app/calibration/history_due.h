// The top of the history view: when the unit is due again, each channel's predicted drift out of its
// tolerance, and the drift chart. Words of the window's own, from records::DueOf.
#pragma once

#include <QDate>
#include <QString>
#include <vector>

#include "records/due.h"

class QBoxLayout;
class QWidget;

namespace calwin {

// "下次校准: 2027-06-29(还有 178 天)…"; `today` is the day the view counts from.
QString DueText(const records::UnitDue& due, const QDate& today);
// One channel's outlook: "约 2029-03-02 超出 ±0.050 ℃", "不会漂出允许误差", ...
QString OutlookText(const cal::DriftTrend& trend, double toleranceC);

// Adds the due line (CalHistoryDue), the channels' table (CalHistoryDrift) and the chart
// (CalDriftChart) to the layout.
void AddDueAndDrift(QBoxLayout* layout, QWidget* parent, const QString& unit,
                    const std::vector<records::HistoryEntry>& history);

}  // namespace calwin
