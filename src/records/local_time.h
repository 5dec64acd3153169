// A moment as the programs write it for a reader anywhere: local time with milliseconds and the offset
// from UTC, "2026-12-31T09:18:27.123+08:00", the form the measurement logs write (ktr::IsoLocalTime).
// The one place that turns a Qt time into that text, for the records, the command line and the window.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace records {

QString LocalIsoTime(const QDateTime& time);
QString LocalIsoTime(std::int64_t msSinceEpoch);

}  // namespace records
