// A file written whole or not at all: the content goes to a temporary file beside it, which is renamed
// into place only when every byte reached it. A folder that cannot be written or a full disk leaves no
// part of a file, and a file already there stays as it was.
#pragma once

#include <QIODevice>
#include <QString>
#include <functional>

#include "records/status.h"

namespace records {

// `write` fills the device; false when it could not make the content (told as a write failure).
Status WriteWhole(const QString& path, const std::function<bool(QIODevice&)>& write);
Status WriteWhole(const QString& path, const QByteArray& bytes);

}  // namespace records
