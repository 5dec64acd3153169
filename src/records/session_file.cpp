/*
 * Writes and reads one session per file, and keeps a write from replacing a different session:
 * WriteSessionFile first reads what is there through ReadSessionFile and goes on only when the ids
 * match or the caller chose Replace::Anything.
 */
#include "records/session_file.h"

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
        // The id alone decides, so a later state of the same session replaces an earlier one.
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
    QByteArray bytes;
    if (const Status read = ReadWhole(path, kMaxSessionFileBytes, QStringLiteral("session"), bytes); !read)
        return read;
    const Status parsed = SessionFromBytes(bytes, out);
    // Keeps the kind of problem and puts the path in front, as SessionFromBytes does not know the
    // file.
    if (!parsed) return Status::Fail(parsed.problem, path + QStringLiteral(": ") + parsed.message);
    return Status::Done();
}

}  // namespace records
