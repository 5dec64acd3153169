#include "records/session_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "records/session_json.h"

namespace records {

Status WriteSessionFile(const QString& path, const cal::Session& session) {
    const QByteArray bytes = SessionToBytes(session);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        // QSaveFile removes its temporary file: the previous content, if any, stays as it was.
        return Status::Fail(
            Problem::WriteFailed,
            QStringLiteral("cannot write %1: %2; the file is unchanged").arg(path, file.errorString()));
    }
    return Status::Done();
}

Status ReadSessionFile(const QString& path, cal::Session& out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    if (file.size() > kMaxSessionFileBytes) {
        return Status::Fail(
            Problem::BadFile,
            QStringLiteral("%1: %2 bytes is too large for a session file").arg(path).arg(file.size()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return Status::Fail(Problem::ReadFailed,
                            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    const Status parsed = SessionFromBytes(bytes, out);
    if (!parsed) return Status::Fail(parsed.problem, path + QStringLiteral(": ") + parsed.message);
    return Status::Done();
}

}  // namespace records
