/*
 * Converts a moment to local time and passes its calendar parts to ktr::IsoLocalTime.
 */
#include "records/local_time.h"

#include "transmitter/measurement_csv.h"

namespace records {

QString LocalIsoTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // The offset comes from the converted value, so it is the one in force at that moment.
    return QString::fromStdString(ktr::IsoLocalTime(d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                                    t.second(), t.msec(), local.offsetFromUtc()));
}

QString LocalIsoTime(std::int64_t msSinceEpoch) {
    return LocalIsoTime(QDateTime::fromMSecsSinceEpoch(msSinceEpoch));
}

}  // namespace records
