#include "records/whole_file.h"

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
    if (!made || !file.flush() || file.error() != QFileDevice::NoError || !file.commit()) {
        const QString why =
            file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("not written whole");
        file.cancelWriting();
        return Status::Fail(Problem::WriteFailed,
                            QStringLiteral("cannot write %1: %2; nothing was written there").arg(path, why));
    }
    return Status::Done();
}

Status WriteWhole(const QString& path, const QByteArray& bytes) {
    return WriteWhole(path, [&bytes](QIODevice& out) { return out.write(bytes) == bytes.size(); });
}

}  // namespace records
