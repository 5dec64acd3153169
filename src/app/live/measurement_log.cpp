#include "live/measurement_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace {

// The few system calls the log makes. Windows has no FIFO to wait on, no terminal to become and no
// non-blocking open; its C runtime has the rest under other names.
#ifdef _WIN32
using FileStat = struct _stat64;
using Offset = long long;
bool IsRegular(const FileStat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFREG;
}
bool IsCharDevice(const FileStat& st) {
    return (st.st_mode & _S_IFMT) == _S_IFCHR;
}
int StatPath(const char* name, FileStat& st) {
    return ::_stat64(name, &st);
}
int StatFd(int fd, FileStat& st) {
    return ::_fstat64(fd, &st);
}
int OpenForRows(const char* name) {
    return ::_open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
void BlockingAgain(int) {}
bool IsTerminal(int fd) {
    return ::_isatty(fd) != 0;
}
long long WriteSome(int fd, const char* data, std::size_t n) {
    return ::_write(fd, data, static_cast<unsigned>(n));
}
Offset Position(int fd) {
    return ::_lseeki64(fd, 0, SEEK_CUR);
}
int TruncateTo(int fd, Offset size) {
    return ::_chsize_s(fd, size);
}
int CloseFd(int fd) {
    return ::_close(fd);
}
#else
using FileStat = struct stat;
using Offset = off_t;
bool IsRegular(const FileStat& st) {
    return S_ISREG(st.st_mode);
}
bool IsCharDevice(const FileStat& st) {
    return S_ISCHR(st.st_mode);
}
int StatPath(const char* name, FileStat& st) {
    return ::stat(name, &st);
}
int StatFd(int fd, FileStat& st) {
    return ::fstat(fd, &st);
}
// Without waiting even if a FIFO took the file's place since the check; a terminal does not become
// the window's controlling one.
int OpenForRows(const char* name) {
    return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
}
// Rows go to the system one write each, so a full disk fails that row's write.
void BlockingAgain(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}
bool IsTerminal(int fd) {
    return ::isatty(fd) != 0;
}
long long WriteSome(int fd, const char* data, std::size_t n) {
    return ::write(fd, data, n);
}
Offset Position(int fd) {
    return ::lseek(fd, 0, SEEK_CUR);
}
int TruncateTo(int fd, Offset size) {
    return ::ftruncate(fd, size);
}
int CloseFd(int fd) {
    return ::close(fd);
}
#endif

// Why a call failed, in the user's words where the reason is a common one.
QString Reason(int error) {
    if (error == ENOSPC) return QCoreApplication::translate("MeasurementLog", "磁盘已满");
    return QString::fromLocal8Bit(std::strerror(error));
}

// A regular file, or a character device such as /dev/null; a FIFO would hold the window until a
// reader came and fail the rows when it left, and a directory or socket takes no rows at all.
bool Loggable(const FileStat& st) {
    return IsRegular(st) || IsCharDevice(st);
}

}  // namespace

bool MeasurementLog::Open(const QString& path, QString& error) {
    Close();
    auto refuse = [&](const QString& reason) {
        error = QCoreApplication::translate("MeasurementLog", "无法打开记录文件 %1: %2")
                    .arg(QDir::toNativeSeparators(path), reason);
        return false;
    };
    const QString notAFile = QCoreApplication::translate("MeasurementLog", "不是普通文件");
    const QByteArray name = QFile::encodeName(path);
    FileStat st{};
    if (StatPath(name.constData(), st) == 0 && !Loggable(st)) return refuse(notAFile);
    const int fd = OpenForRows(name.constData());
    if (fd < 0) return refuse(errno == ENXIO ? notAFile : Reason(errno));
    if (StatFd(fd, st) != 0 || !Loggable(st) || IsTerminal(fd)) {
        CloseFd(fd);
        return refuse(notAFile);
    }
    BlockingAgain(fd);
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
    const Offset before = Position(m_fd);
    std::size_t written = 0;
    int failure = 0;
    while (written < text.size()) {
        const long long n = WriteSome(m_fd, text.data() + written, text.size() - written);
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
    error = QCoreApplication::translate("MeasurementLog", "记录文件写入失败 %1: %2；记录已停止，测量继续")
                .arg(QDir::toNativeSeparators(m_path), Reason(failure));
    // A part of a row would read as a wrong row; take it back where the file allows.
    if (written > 0 && before >= 0 && TruncateTo(m_fd, before) != 0) {
        // Nothing more to do: the message already says the log stopped.
    }
    Close();
    return false;
}

void MeasurementLog::Close() {
    if (m_fd < 0) return;
    CloseFd(m_fd);
    m_fd = -1;
}
