#include "records/session_file.h"

#include <QFile>
#include <QFileInfo>

#include "records/session_json.h"
#include "records/whole_file.h"

namespace records {

Status WriteSessionFile(const QString& path, const cal::Session& session, Replace replace) {
    if (replace == Replace::SameSession && QFileInfo::exists(path)) {
        cal::Session there;
        const Status read = ReadSessionFile(path, there);
        if (!read) {
            return Status::Fail(Problem::Refused,
                                QStringLiteral("%1 is there and holds no session that can be read; it is not "
                                               "replaced (%2)")
                                    .arg(path, read.message));
        }
        if (there.id != session.id) {
            return Status::Fail(Problem::Refused,
                                QStringLiteral("%1 holds session %2 of unit %3; it is not replaced")
                                    .arg(path, QString::fromStdString(there.id),
                                         QString::fromStdString(there.identity.hardwareId)));
        }
    }
    return WriteWhole(path, SessionToBytes(session));
}

Status ReadSessionFile(const QString& path, cal::Session& out) {
    // A folder, a device or a pipe is no session file: opening a pipe or reading a device could wait or
    // run on without end.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        return Status::Fail(Problem::BadFile, QStringLiteral("%1 is no file that holds a session").arg(path));
    }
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
    const QByteArray bytes = file.read(kMaxSessionFileBytes + 1);  // bounded even if it grows meanwhile
    if (bytes.size() > kMaxSessionFileBytes) {
        return Status::Fail(Problem::BadFile, QStringLiteral("%1 is too large for a session file").arg(path));
    }
    if (file.error() != QFileDevice::NoError) {
        return Status::Fail(Problem::ReadFailed,
                            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    const Status parsed = SessionFromBytes(bytes, out);
    if (!parsed) return Status::Fail(parsed.problem, path + QStringLiteral(": ") + parsed.message);
    return Status::Done();
}

}  // namespace records
