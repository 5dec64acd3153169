// When a unit is due again and how its channels drift, from its history: the one place that says which
// session a due date counts from, which error stands for a session, and which tolerance a trend is held
// against. The command line's history --due and the window's 历史 word it, each in a table of its own.
#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "calibration/drift.h"
#include "records/store.h"

namespace records {

// The date a finished session's unit is due again: the local date it finished on plus its interval;
// invalid for a session that has not finished.
QDate NextDueDate(std::int64_t finishedMs, int intervalDays);
QDate NextDueDate(const cal::Session& session);

// What a session found a channel at: its as-found error of the largest size over its points, at that
// point's time; none when no as-found point has a good reading of it.
std::optional<cal::DriftSample> AsFoundOf(const HistoryEntry& entry, int channel);
// What a session left a channel at: its as-left error of the largest size (none before its as-left point);
// a session that wrote nothing the unit kept (check only), or restored it, left it as found.
std::optional<cal::DriftSample> AsLeftOf(const HistoryEntry& entry, int channel);

struct UnitDue {
    QString hardwareId;
    int sessions = 0;
    // The last session that finished (or finished and was restored); the due date counts from it.
    QString lastSessionId;  // empty when none finished
    std::int64_t calibratedMs = 0;
    int intervalDays = 0;
    QDate due;                // invalid when no session finished: nothing vouches for the unit
    double toleranceC = 0.0;  // the last finished session's (else the latest's): the trends' bound
    // Per channel measured as found in any session; none for a channel never measured.
    std::array<std::optional<cal::DriftTrend>, cal::kChannels> drift{};
};

// The unit's due date and each channel's trend over its sessions (oldest first, as History gives them).
UnitDue DueOf(const QString& hardwareId, const std::vector<HistoryEntry>& history);

// Whether a unit is due within `days` of `today`: overdue, due by then, or never finished.
bool DueWithin(const UnitDue& unit, const QDate& today, int days);

}  // namespace records
