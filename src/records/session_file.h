// The session file: one calibration session as JSON, which the command line's steps and the window pass
// between them. Written whole or not at all (a temporary file renamed into place), read whole or refused.
#pragma once

#include <QString>

#include "calibration/calibration.h"
#include "records/status.h"

namespace records {

// Larger than any session could be: a file beyond it is refused unread.
inline constexpr qint64 kMaxSessionFileBytes = 256 * 1024 * 1024;

enum class Replace {
    SameSession,  // a file already there is replaced only when it holds this session (by its id)
    Anything,     // whatever is there is replaced (a view's "save as" after the user agreed)
};

// Refused (Problem::Refused, nothing written) when the file holds another session or no session at all
// and `replace` is SameSession: starting a session never wipes out another one's file.
Status WriteSessionFile(const QString& path, const cal::Session& session,
                        Replace replace = Replace::SameSession);
// On failure `out` is left as it was.
Status ReadSessionFile(const QString& path, cal::Session& out);

}  // namespace records
