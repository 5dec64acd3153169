// Sessions to store, write and print, and a comparison that names the first field two sessions differ in.
#pragma once

#include <QString>
#include <ostream>
#include <string>

#include "calibration/calibration.h"

// GoogleTest shows a QString as its text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace recordstest {

// A two-point calibration of CH1..CH4 at 0 and 50 degC with an as-left point at 25, finished: a faulted
// channel (CH3, the error marker at 0 degC), a proposal, registers written, decisions of every kind,
// notes, raw readings, and values with no number (NaN) where a faulted channel has none; two points taken
// out (one deleted, one retaken) and every register write, one unanswered and one not kept among them.
cal::Session FinishedTwoPoint(const std::string& id = "S-2026-12-31-001",
                              const std::string& unit = "305419896", std::int64_t startedMs = 1798736400000);

// The same session taken in a rack run: each point's reference read by a readout, with its scatter over
// the point (one point's none), the point taken out too.
cal::Session RackTwoPoint(const std::string& id = "S-2026-12-31-009", const std::string& unit = "305419896",
                          std::int64_t startedMs = 1798736400000);

// A session that has only started: identity, setup and the as-found registers.
cal::Session Started(const std::string& id, const std::string& unit, std::int64_t startedMs);

// Adds an as-found point at referenceC with every chosen channel reading referenceC + errorC[channel].
void AddAsFoundPoint(cal::Session& s, double referenceC, const std::array<double, cal::kChannels>& errorC,
                     int samples = 3);

// Empty when equal (NaN equals NaN); else the path of the first difference and both values.
std::string Difference(const cal::Session& a, const cal::Session& b);

}  // namespace recordstest
