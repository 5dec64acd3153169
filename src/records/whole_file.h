// A file written whole or not at all: the content goes to a temporary file beside it, which is renamed
// into place only when every byte reached it. A folder that cannot be written or a full disk leaves no
// part of a file, and a file already there stays as it was. A file read whole or refused: only a
// regular file of a bounded size is read.
#pragma once

#include <QIODevice>
#include <QString>
#include <functional>

#include "records/status.h"

namespace records {

// `write` fills the device; false when it could not make the content (told as a write failure).
Status WriteWhole(const QString& path, const std::function<bool(QIODevice&)>& write);
Status WriteWhole(const QString& path, const QByteArray& bytes);

// The bytes of the regular file at `path`, at most maxBytes of them. A folder, a device or a pipe is
// refused unopened, since opening a pipe or reading a device could wait or run on without end; a larger
// file is refused unread (Problem::BadFile). `what` names what the file holds in a message: "session".
Status ReadWhole(const QString& path, qint64 maxBytes, const QString& what, QByteArray& out);

}  // namespace records
