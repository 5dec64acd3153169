#include "serial/port_holders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#if defined(Q_OS_UNIX)
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(Q_OS_LINUX)
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#endif

namespace ktr {

#if defined(Q_OS_LINUX)
namespace {

// One look at every other process's descriptors costs at most this long; past it the look gives up
// and counts the device as free (the exclusive flag and the lock still stop a second copy of us).
constexpr qint64 kHolderLookBudgetMs = 500;

// The pty number a master descriptor (/dev/ptmx) stands for, from its fdinfo line "tty-index:";
// -1 when the line is missing. fdinfo is made by the kernel and never reaches the file itself.
int PtyMasterIndex(const std::string& fdinfo) {
    const int fd = ::open(fdinfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* at = std::strstr(text, "tty-index:");
    return at ? std::atoi(at + std::strlen("tty-index:")) : -1;
}

// What one look at the other processes found: per process, the devices it has open (by the names
// of its descriptors) and the ptys whose master side it holds.
struct HolderLook {
    struct Process {
        std::vector<std::string> devices;
        std::vector<int> masters;
    };
    std::vector<Process> processes;
    bool complete = true;  // false when the time bound cut the look short
};

bool NeverASerialLine(std::string_view target) {
    for (std::string_view name : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"})
        if (target == name) return true;
    return false;
}

// readlink of /proc/PID/fd/N says what a descriptor was opened as without touching that file, so a
// hung network or FUSE mount held by some process cannot stall us.
HolderLook LookAtOtherProcesses() {
    HolderLook look;
    QElapsedTimer clock;
    clock.start();
    DIR* proc = ::opendir("/proc");
    if (!proc) return look;
    const std::string self = std::to_string(::getpid());
    char link[PATH_MAX];
    while (look.complete) {
        const dirent* entry = ::readdir(proc);
        if (!entry) break;
        const std::string pid = entry->d_name;
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string base = "/proc/" + pid;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (!fds) continue;  // gone meanwhile, or another user's
        HolderLook::Process process;
        const int fdDir = ::dirfd(fds);
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            // Relative to the open folder: no walk from /proc per descriptor.
            const ssize_t n = ::readlinkat(fdDir, fd->d_name, link, sizeof link);
            if (n > 5 && n < static_cast<ssize_t>(sizeof link) && std::strncmp(link, "/dev/", 5) == 0) {
                const std::string_view target(link, static_cast<std::size_t>(n));
                if (target == "/dev/ptmx" || target == "/dev/pts/ptmx") {
                    const int index = PtyMasterIndex(base + "/fdinfo/" + fd->d_name);
                    if (index >= 0) process.masters.push_back(index);
                } else if (!NeverASerialLine(target)) {
                    process.devices.emplace_back(target);
                }
            }
            if (clock.elapsed() > kHolderLookBudgetMs) {
                look.complete = false;
                break;
            }
        }
        ::closedir(fds);
        if (!process.devices.empty()) look.processes.push_back(std::move(process));
    }
    ::closedir(proc);
    return look;
}

// Another process that has the device open. The process that holds the master side of the
// device's own pty (a bridge such as socat, a serial server, our simulator) made the port and is no
// competitor, even while it holds the slave side too. A look cut short tells nothing.
bool HeldInLook(const HolderLook& look, const std::string& device, int ptyIndex) {
    if (!look.complete) return false;
    for (const HolderLook::Process& p : look.processes) {
        if (std::find(p.devices.begin(), p.devices.end(), device) == p.devices.end()) continue;
        if (ptyIndex >= 0 && std::find(p.masters.begin(), p.masters.end(), ptyIndex) != p.masters.end())
            continue;
        return true;
    }
    return false;
}

// The look shared from BeginSharedHolderLook to EndSharedHolderLook, taken at its first need.
std::optional<HolderLook>*& SharedLook() {
    static std::optional<HolderLook>* look = nullptr;
    return look;
}

// The number N of a Unix98 pty slave /dev/pts/N; -1 for any other device.
int PtyIndex(const QString& device) {
    const QString prefix = QStringLiteral("/dev/pts/");
    if (!device.startsWith(prefix)) return -1;
    bool ok = false;
    const int n = device.mid(prefix.size()).toInt(&ok);
    return ok ? n : -1;
}

}  // namespace

// An opener that lets go within a moment (a udev probe) does not count. Only the device itself is
// stat'ed.
bool HeldByAnotherProcess(const QString& device) {
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const std::string path = QFile::encodeName(device).toStdString();
    const int ptyIndex = PtyIndex(device);
    constexpr int kLooks = 5;
    constexpr useconds_t kBetweenLooksUs = 20000;
    // While ports are listed, one look serves them all; a holder it shows is looked at afresh.
    if (std::optional<HolderLook>* shared = SharedLook()) {
        if (!*shared) *shared = LookAtOtherProcesses();
        if (!HeldInLook(**shared, path, ptyIndex)) return false;
    }
    for (int look = 0; look < kLooks; ++look) {
        if (!HeldInLook(LookAtOtherProcesses(), path, ptyIndex)) return false;
        if (look + 1 < kLooks) ::usleep(kBetweenLooksUs);
    }
    return true;
}

bool BeginSharedHolderLook() {
    if (SharedLook()) return false;
    SharedLook() = new std::optional<HolderLook>();
    return true;
}

void EndSharedHolderLook() {
    delete SharedLook();
    SharedLook() = nullptr;
}
#else
bool HeldByAnotherProcess(const QString&) {
    return false;
}
bool BeginSharedHolderLook() {
    return false;
}
void EndSharedHolderLook() {}
#endif

#if defined(Q_OS_UNIX)
namespace {

// The lock file another opener of the device left, where QSerialPort looks for one; empty if none.
QString LockFileOf(const QString& device) {
    QString name = device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* dir : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                            "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const QString file = QString::fromLatin1(dir) + QStringLiteral("/LCK..") + name;
        if (QFileInfo::exists(file)) return file;
    }
    return {};
}

// True when the lock file names a process that no longer runs. Both forms carry the pid first:
// QLockFile's "pid\napp\nhost" and UUCP's ten columns of ASCII.
bool LockIsStale(const QString& lockFile) {
    QFile f(lockFile);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> words = f.read(128).simplified().split(' ');
    bool ok = false;
    const long pid = words.isEmpty() ? 0 : words.first().toLong(&ok);
    if (!ok || pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

QString PrivateAliasOf(const QString& device) {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ktr5160-ports-XXXXXX"));
    if (!dir.isValid()) return {};
    const QString alias =
        dir.filePath(QFileInfo(device).fileName() + QLatin1Char('-') + QString::number(qHash(device), 16));
    if (!QFileInfo(alias).isSymLink() && !QFile::link(device, alias)) return {};
    return alias;
}

QString StaleLockFileOf(const QString& device) {
    const QString lock = LockFileOf(device);
    return !lock.isEmpty() && LockIsStale(lock) ? lock : QString();
}
#else
QString StaleLockFileOf(const QString&) {
    return {};
}
QString PrivateAliasOf(const QString&) {
    return {};
}
#endif

}  // namespace ktr
