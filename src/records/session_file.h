// The session file: one calibration session as JSON, which the command line's steps and the window pass
// between them. Written whole or not at all (a temporary file renamed into place), read whole or refused.
#pragma once

#include <QString>

#include "calibration/calibration.h"
#include "records/status.h"

namespace records {

// Larger than any session could be: a file beyond it is refused unread.
inline constexpr qint64 kMaxSessionFileBytes = 256 * 1024 * 1024;

Status WriteSessionFile(const QString& path, const cal::Session& session);
// On failure `out` is left as it was.
Status ReadSessionFile(const QString& path, cal::Session& out);

}  // namespace records
