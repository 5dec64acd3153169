// A whole calibration session as JSON: the session file's content. The reading side is strict: a
// document that is not a session of this format and version, a field missing, unknown or of the wrong
// type, or a name no enumeration has, refuses the whole document with the path of the first fault.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "calibration/calibration.h"
#include "records/status.h"

namespace records {

inline constexpr char kSessionFormat[] = "ktr5160-calibration-session";
inline constexpr int kSessionFormatVersion = 1;

QJsonObject SessionToJson(const cal::Session& session);
// On failure `out` is left as it was.
Status SessionFromJson(const QJsonObject& json, cal::Session& out);

// Where two sessions first differ, as the path of the session file's field ("setup.technician",
// "points[2].channels[0].meanC"); empty when they hold the same.
QString SessionDifference(const cal::Session& a, const cal::Session& b);

QByteArray SessionToBytes(const cal::Session& session);
Status SessionFromBytes(const QByteArray& bytes, cal::Session& out);

}  // namespace records
