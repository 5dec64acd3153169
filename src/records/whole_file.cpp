/*
 * Writes and reads small files as a whole, reporting each outcome as a Status. The byte-array
 * WriteWhole passes a one-line writer to the general one, so both share its flush, error check and
 * commit. ReadWhole checks the path, then the size, then what was really read, and touches the
 * caller's buffer last.
 */
#include "records/whole_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace records {

Status WriteWhole(const QString& path, const std::function<bool(QIODevice&)>& write) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    // QSaveFile::commit() does not see a failure of its own last flush (a buffered tail that no longer
    // fits on the disk) and would rename a cut-off file into place: flush first and look.
    const bool made = write(file);
    // The order matters: each step runs only if those before it succeeded, so commit() is reached
    // only with the content made, flushed and free of errors.
    if (!made || !file.flush() || file.error() != QFileDevice::NoError || !file.commit()) {
        // A writer can return false with no device error, and then the fixed text stands in for
        // the reason.
        const QString why =
            file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("not written whole");
        file.cancelWriting();
        return Status::Fail(Problem::WriteFailed,
                            QStringLiteral("cannot write %1: %2; nothing was written there").arg(path, why));
    }
    return Status::Done();
}

Status WriteWhole(const QString& path, const QByteArray& bytes) {
    // A short count or -1 differs from the size, so either counts as failure.
    return WriteWhole(path, [&bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); });
}

}  // namespace records

namespace records {

Status ReadWhole(const QString& path, qint64 maxBytes, const QString& what, QByteArray& out) {
    const QFileInfo info(path);
    // A missing path passes this test, so that open() below gives the reason.
    if (info.exists() && !info.isFile())
        return Status::Fail(Problem::BadFile,
                            QStringLiteral("%1 is no file that holds a %2").arg(path, what));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Status::Fail(Problem::CannotOpen,
                            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (file.size() > maxBytes)
        return Status::Fail(
            Problem::BadFile,
            QStringLiteral("%1: %2 bytes is too large for a %3 file").arg(path).arg(file.size()).arg(what));
    QByteArray bytes = file.read(maxBytes + 1);  // bounded even if it grows meanwhile
    // The one byte asked for beyond the limit tells a file of exactly maxBytes from a longer one.
    if (bytes.size() > maxBytes)
        return Status::Fail(Problem::BadFile,
                            QStringLiteral("%1 is too large for a %2 file").arg(path, what));
    if (file.error() != QFileDevice::NoError)
        return Status::Fail(Problem::ReadFailed,
                            QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    out = std::move(bytes);
    return Status::Done();
}

}  // namespace records
