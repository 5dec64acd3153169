// A finished commissioning run as its files (the result's JSON and CSV) and as the records keep it;
// shared by the command line and the window so that both write the same thing.
#pragma once

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/commissioning.h"
#include "records/store.h"

namespace records {

const char* CommissionStateName(ktr::bus::UnitState s);  // "done", "failed", "pending"

QJsonObject CommissionPlanJson(const ktr::bus::CommissionPlan& p);
// The result file ("format": "ktr5160-commission-result", "version": 1; docs/json/commission.schema.json).
// checked: the bus check ran.
QJsonObject CommissionResultJson(const ktr::bus::Commissioning& c, bool checked);
std::string CommissionResultCsv(const ktr::bus::Commissioning& c);

// What the run itself does not hold: where its plan came from, the line settings a unit done was left
// with, each unit's hardware ID as the device wrote it (empty: its number), who ran it and when.
struct CommissionContext {
    QString planFile;
    int plannedBaud = 0;
    QString plannedParity;  // "none", "even", "odd"
    int plannedStopBits = 0;
    std::vector<std::string> idTexts;  // one per plan station, or empty
    QString technician;
    std::int64_t startedMs = 0;
    std::int64_t finishedMs = 0;
};

// A unit done holds the planned line settings; one that failed or was never reached, what it holds is
// not known.
CommissionRun CommissionRunOf(const ktr::bus::Commissioning& c, bool checked,
                              const CommissionContext& context);

}  // namespace records
