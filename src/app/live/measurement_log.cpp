#include "live/measurement_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace {

// Why a call failed, in the user's words where the reason is a common one.
QString Reason(int error) {
    if (error == ENOSPC) return QStringLiteral("磁盘已满");
    return QString::fromLocal8Bit(std::strerror(error));
}

// A regular file, or a character device such as /dev/null; a FIFO would hold the window until a
// reader came and fail the rows when it left, and a directory or socket takes no rows at all.
bool Loggable(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISCHR(st.st_mode);
}

}  // namespace

QString LocalIsoTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::fromStdString(ktr::IsoLocalTime(d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                                    t.second(), t.msec(), local.offsetFromUtc()));
}

bool MeasurementLog::Open(const QString& path, QString& error) {
    Close();
    auto refuse = [&](const QString& reason) {
        error = QStringLiteral("无法打开记录文件 %1: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    };
    const QString notAFile = QStringLiteral("不是普通文件");
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && !Loggable(st)) return refuse(notAFile);
    // Without waiting even if a FIFO took the file's place since the check; a terminal does not
    // become the window's controlling one.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return refuse(errno == ENXIO ? notAFile : Reason(errno));
    if (::fstat(fd, &st) != 0 || !Loggable(st) || ::isatty(fd)) {
        ::close(fd);
        return refuse(notAFile);
    }
    // Rows go to the system one write each, so a full disk fails that row's write.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_path = path;
    m_rows = 0;
    return Write(ktr::MeasurementCsvHeader(), error);
}

bool MeasurementLog::Append(const ktr::MeasurementRow& row, QString& error) {
    if (m_fd < 0) return false;
    if (!Write(ktr::MeasurementCsvRow(row), error)) return false;
    ++m_rows;
    return true;
}

bool MeasurementLog::Write(const std::string& text, QString& error) {
    const off_t before = ::lseek(m_fd, 0, SEEK_CUR);
    std::size_t written = 0;
    int failure = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            failure = n < 0 ? errno : EIO;
            break;
        }
    }
    if (failure == 0) return true;
    error = QStringLiteral("记录文件写入失败 %1: %2；记录已停止，测量继续")
                .arg(QDir::toNativeSeparators(m_path), Reason(failure));
    // A part of a row would read as a wrong row; take it back where the file allows.
    if (written > 0 && before >= 0 && ::ftruncate(m_fd, before) != 0) {
        // Nothing more to do: the message already says the log stopped.
    }
    Close();
    return false;
}

void MeasurementLog::Close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}
