/*
 * Builds the top of the history view: one line saying when the unit is due, a table of drift
 * outlooks and a chart beside it. AddDueAndDrift is the entry point. It derives the due record
 * once from the unit and its history, and that record feeds the line, the rows and the chart's
 * tolerance, so the three agree. The chart's points come from the same history by a path of their
 * own. DueText and OutlookText turn the computed values into wording.
 */
#include "calibration/history_due.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>

#include "calibration/drift_chart.h"

namespace calwin {

namespace {

// The context string has to equal the one in the QT_TRANSLATE_NOOP entries below; with another one
// the lookup finds nothing and the source text is shown untranslated.
QString Tr(const char* text) {
    return QCoreApplication::translate("calwin::HistoryDue", text);
}

// Each outlook as the window words it; %1 the tolerance, %2 the date the trend leaves it.
struct OutlookWords {
    cal::DriftOutlook outlook;
    const char* text;
};
constexpr OutlookWords kOutlookWords[] = {
    {cal::DriftOutlook::NotEnoughHistory, QT_TRANSLATE_NOOP("calwin::HistoryDue", "历史不足(少于两次)")},
    {cal::DriftOutlook::NotDrifting, QT_TRANSLATE_NOOP("calwin::HistoryDue", "不会漂出 ±%1 ℃")},
    {cal::DriftOutlook::Leaves, QT_TRANSLATE_NOOP("calwin::HistoryDue", "约 %2 超出 ±%1 ℃")},
    {cal::DriftOutlook::AlreadyOut, QT_TRANSLATE_NOOP("calwin::HistoryDue", "已超出 ±%1 ℃")},
};

QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

}  // namespace

QString DueText(const records::UnitDue& due, const QDate& today) {
    if (!due.due.isValid())
        return QCoreApplication::translate("calwin::HistoryDue", "尚无完成的标定：应尽快标定");
    // Negative once the date has passed: due on the 10th and seen on the 13th gives -3, worded as
    // 3 days overdue. Zero has its own wording, so the day itself counts as due and not yet as
    // expired.
    const qint64 days = today.daysTo(due.due);
    const QString left =
        days < 0    ? QCoreApplication::translate("calwin::HistoryDue", "已过期 %1 天").arg(-days)
        : days == 0 ? QCoreApplication::translate("calwin::HistoryDue", "今天到期")
                    : QCoreApplication::translate("calwin::HistoryDue", "还有 %1 天").arg(days);
    return QCoreApplication::translate("calwin::HistoryDue", "下次校准: %1(%2)；上次完成 %3，校准间隔 %4 天")
        .arg(due.due.toString(Qt::ISODate), left,
             QDateTime::fromMSecsSinceEpoch(due.calibratedMs).toString(QStringLiteral("yyyy-MM-dd")))
        .arg(due.intervalDays);
}

QString OutlookText(const cal::DriftTrend& trend, double toleranceC) {
    for (const OutlookWords& w : kOutlookWords) {
        if (w.outlook != trend.outlook) continue;
        // The arguments go by marker number, not by position in the text: %1 is the tolerance even
        // where the sentence names the date, %2, first. A tolerance of 0.05 reads 0.050.
        return Tr(w.text).arg(
            QString::number(toleranceC, 'f', 3),
            QDateTime::fromMSecsSinceEpoch(trend.leavesMs).toString(QStringLiteral("yyyy-MM-dd")));
    }
    return QString();
}

void AddDueAndDrift(QBoxLayout* layout, QWidget* parent, const QString& unit,
                    const std::vector<records::HistoryEntry>& history) {
    const records::UnitDue due = records::DueOf(unit, history);
    auto* label = new QLabel(DueText(due, QDate::currentDate()), parent);
    label->setObjectName(QStringLiteral("CalHistoryDue"));
    layout->addWidget(label);

    auto* table = new QTableWidget(0, 4, parent);
    table->setObjectName(QStringLiteral("CalHistoryDrift"));
    table->setHorizontalHeaderLabels({QCoreApplication::translate("calwin::HistoryDue", "通道"),
                                      QCoreApplication::translate("calwin::HistoryDue", "次数"),
                                      QCoreApplication::translate("calwin::HistoryDue", "趋势(℃/年)"),
                                      QCoreApplication::translate("calwin::HistoryDue", "预测")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->verticalHeader()->hide();
    for (int k = 0; k < cal::kChannels; ++k) {
        const auto& t = due.drift[std::size_t(k)];
        // A channel without a trend gets no row, so a row's number is not its channel: with trends
        // for CH1 and CH3 alone, CH3 stands in row 1.
        if (!t) continue;
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, Cell(QStringLiteral("CH%1").arg(k + 1)));
        table->setItem(row, 1, Cell(QString::number(t->samples)));
        // The slope is kept per day and shown per year: 0.0001 ℃ a day gives +0.0365. Adding 0.0
        // turns a negative zero into a positive one, so that a flat trend doesn't read -0.0000.
        // With too little history the cell stays empty.
        table->setItem(row, 2,
                       Cell(t->outlook == cal::DriftOutlook::NotEnoughHistory
                                ? QString()
                                : QString::asprintf("%+.4f", t->slopeCPerDay * 365.25 + 0.0)));
        QTableWidgetItem* outlook = Cell(OutlookText(*t, due.toleranceC));
        if (t->outlook == cal::DriftOutlook::AlreadyOut) outlook->setForeground(QColor(255, 0, 0));
        table->setItem(row, 3, outlook);
    }
    // Must follow the filling of the rows and come before the width is summed below, since the sum
    // reads the section sizes set here.
    table->resizeColumnsToContents();
    table->verticalHeader()->setDefaultSectionSize(22);
    // As wide as its columns, so that no outlook is cut; the chart takes the rest.
    int width = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < table->columnCount(); ++c) width += table->horizontalHeader()->sectionSize(c);
    table->setFixedWidth(width);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* chart = new DriftChart(parent);
    chart->setObjectName(QStringLiteral("CalDriftChart"));
    chart->SetSeries(DriftSeriesOf(history), due.toleranceC);

    auto* row = new QHBoxLayout;
    row->addWidget(table);
    row->addWidget(chart, 1);
    layout->addLayout(row, 1);
}

}  // namespace calwin
