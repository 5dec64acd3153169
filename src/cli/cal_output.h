// What the calibration commands print: tables for people, JSON for rigs; a channel's fault and a
// decision each have one text here.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <string>

#include "calibration/calibration.h"
#include "calibration/procedure.h"
#include "calibration/uncertainty.h"

namespace cli {

// "the temperature register holds the error marker (错误)", ...; "" for None.
std::string FaultText(cal::ChannelFault fault);
// "error_marker", ...: the JSON name of a fault.
std::string FaultKey(cal::ChannelFault fault);
// Why the procedure refused a step, and what to do instead.
std::string RefusalText(cal::Refusal refusal);
// "pass", "fail", "indeterminate", "-".
std::string DecisionText(cal::Decision decision);
// "1-8", "1,3,5-7": the chosen channels as --channels takes them.
std::string ChannelsText(const std::array<bool, cal::kChannels>& channels);
// "0.05 °C" style decimal with two places; "-0.15".
std::string Centi(int centi);

// What a JSON number of each kind of quantity is rounded to, so that a value prints as its quantity
// is known (0.12, not 0.120000000000001).
enum class Resolution {
    Temperature,  // a mean, an error, a scatter, a reference: 0.001 °C
    Uncertainty,  // a standard or expanded uncertainty: 0.0001 °C
    Resistance,   // 0.1 Ω
    Ratio,        // a test uncertainty ratio: 0.01
};
// The value rounded to its resolution; null when it is no number.
QJsonValue JsonNumber(double value, Resolution resolution);
// {"components": {"reference": u, ...}, "combined": uc, "k": 2, "expanded": U, "tur": T/U}.
QJsonObject BudgetJson(const cal::UncertaintyBudget& budget, double toleranceC);

QJsonObject IdentityJson(const cal::Identity& id);
// {"CH1": {"offset": 0.0, "b": 3950}, ...} for the chosen channels.
QJsonObject SettingsJson(const cal::Settings& s, const std::array<bool, cal::kChannels>& chosen);

}  // namespace cli
