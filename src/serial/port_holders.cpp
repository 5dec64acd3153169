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
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#endif

namespace ktr {

#if defined(Q_OS_LINUX)
namespace {

// One look at every other process's descriptors costs at most this long; past it the look gives up
// and counts the device as free (the exclusive flag and the lock still stop a second copy of us).
// Reading a descriptor costs some 3 us, so this is room for about 600,000 of them.
constexpr qint64 kHolderLookBudgetMs = 2000;
// A process with more descriptors than this is remembered between looks, and between runs of this
// program (RememberedLooks): a server holding 100,000 sockets would cost every look 300 ms, and a
// process that has not run since it was looked at cannot have opened anything since.
constexpr off_t kRememberedPastDescriptors = 1024;
// An opener that lets go within a moment (a udev probe, a modem manager's glance) does not count:
// a holder must still hold the device this long after it was first seen.
constexpr qint64 kHoldingForMs = 80;

// The pty number a master descriptor (/dev/ptmx) stands for, from its fdinfo line "tty-index:";
// -1 when the line is missing. fdinfo is made by the kernel and never reaches the file itself.
int PtyMasterIndex(int fdinfoDir, const char* fd) {
    const int info = ::openat(fdinfoDir, fd, O_RDONLY | O_CLOEXEC);
    if (info < 0) return -1;
    char text[512];
    const ssize_t n = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* at = std::strstr(text, "tty-index:");
    return at ? std::atoi(at + std::strlen("tty-index:")) : -1;
}

bool NeverASerialLine(std::string_view target) {
    for (std::string_view name : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"})
        if (target == name) return true;
    return false;
}

// What one look at a process found: the devices it has open (by the names of its descriptors) and
// the ptys whose master side it holds.
struct ProcessLook {
    std::string pid;
    std::vector<std::string> devices;
    std::vector<int> masters;

    // Holds the device, and is not the maker of its pty (a bridge such as socat, a serial server, our
    // simulator), who is no competitor even while it holds the slave side too.
    bool Holds(const std::string& device, int ptyIndex) const {
        if (std::find(devices.begin(), devices.end(), device) == devices.end()) return false;
        return ptyIndex < 0 || std::find(masters.begin(), masters.end(), ptyIndex) == masters.end();
    }
};

// Whether stat of /proc/PID/fd gives the number of descriptors as its size (Linux 6.2 and later): this
// process always has some open. Without it every process is read in full at every look.
bool FdFolderSizeCounts() {
    static const bool counts = [] {
        struct stat st {};
        return ::stat("/proc/self/fd", &st) == 0 && st.st_size > 0;
    }();
    return counts;
}

// The number of descriptors the process holds, from the size of its descriptor folder; -1 when the
// kernel does not tell, 0 when it holds none or cannot be looked at (gone, a kernel thread).
off_t DescriptorCount(int procFd, const std::string& pid) {
    if (!FdFolderSizeCounts()) return -1;
    struct stat st {};
    if (::fstatat(procFd, (pid + "/fd").c_str(), &st, 0) != 0) return 0;
    return st.st_size;
}

// readlink of /proc/PID/fd/N says what a descriptor was opened as without touching that file, so a
// hung network or FUSE mount held by some process cannot stall us. Every descriptor is read: a
// program that opened many files (sockets of a serial server, say) before the line holds it high.
// Everything is opened relative to /proc (procFd). False when the clock ran past `deadlineMs`; a
// process that cannot be looked at (gone, another user's, a kernel thread) holds nothing.
bool LookAtProcess(int procFd, ProcessLook& process, const QElapsedTimer& clock, qint64 deadlineMs) {
    const std::string fdPath = process.pid + "/fd";
    const int fdDir = ::openat(procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0) return true;
    DIR* fds = ::fdopendir(fdDir);
    if (!fds) {
        ::close(fdDir);
        return true;
    }
    int fdinfoDir = -1;
    char link[PATH_MAX];
    bool inTime = true;
    int read = 0;
    while (const dirent* fd = ::readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(fdDir, fd->d_name, link, sizeof link);
        if (n > 5 && n < static_cast<ssize_t>(sizeof link) && std::strncmp(link, "/dev/", 5) == 0) {
            const std::string_view target(link, static_cast<std::size_t>(n));
            if (target == "/dev/ptmx" || target == "/dev/pts/ptmx") {
                if (fdinfoDir < 0)
                    fdinfoDir = ::openat(procFd, (process.pid + "/fdinfo").c_str(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                const int index = fdinfoDir < 0 ? -1 : PtyMasterIndex(fdinfoDir, fd->d_name);
                if (index >= 0) process.masters.push_back(index);
            } else if (!NeverASerialLine(target) && std::find(process.devices.begin(), process.devices.end(),
                                                              target) == process.devices.end()) {
                process.devices.emplace_back(target);
            }
        }
        // The clock costs a little too: it is read once in 256 descriptors.
        if ((++read & 0xFF) == 0 && clock.elapsed() > deadlineMs) {
            inTime = false;
            break;
        }
    }
    if (fdinfoDir >= 0) ::close(fdinfoDir);
    ::closedir(fds);
    return inTime && clock.elapsed() <= deadlineMs;
}

// A small file read whole (relative to procFd); empty on failure.
std::string ReadSmallFile(int dirFd, const std::string& path) {
    const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// What tells that a process has not run since it was last looked at: its start time, its number of
// descriptors, and each thread's scheduler counts (time run, time waited, times run), which any run of
// a thread moves on. A process's descriptors change only while one of its threads runs. Empty when
// any part cannot be read, so that the process is read in full.
std::string RunStamp(int procFd, const std::string& pid, off_t descriptors) {
    const std::string stat = ReadSmallFile(procFd, pid + "/stat");
    // The start time is the 20th field after the name (which ends with the last ")"): 19 spaces on.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return {};
    std::size_t at = nameEnd + 1;
    for (int field = 0; field < 19 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
    if (at == std::string::npos) return {};
    std::string stamp =
        std::to_string(descriptors) + ' ' + stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
    const int taskFd = ::openat(procFd, (pid + "/task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskFd < 0) return {};
    DIR* tasks = ::fdopendir(taskFd);
    if (!tasks) {
        ::close(taskFd);
        return {};
    }
    bool whole = true;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::string counts = ReadSmallFile(taskFd, std::string(task->d_name) + "/schedstat");
        while (!counts.empty() && counts.back() == '\n') counts.pop_back();
        if (counts.empty()) {
            whole = false;
            break;
        }
        stamp += ' ';
        stamp += task->d_name;
        stamp += ':';
        stamp += counts;
    }
    ::closedir(tasks);
    return whole ? stamp : std::string();
}

// What the last look found in the processes with many descriptors, by pid, kept in a file of this
// user's own between runs: one line a process, pid, its RunStamp, the devices it held and the ptys
// whose master it held, the fields apart by tabs, the devices by 0x1F.
struct RememberedLook {
    std::string stamp;
    std::vector<std::string> devices;
    std::vector<int> masters;
};
using RememberedLooks = std::map<std::string, RememberedLook>;

// A folder that only this user may write to, or nothing.
bool PrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 022) == 0;
}

// The file of remembered looks: in the user's runtime folder, else in a folder of its own in /tmp
// (made private); empty when neither can be had, and nothing is remembered.
std::string RememberedLooksFile() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : "";
    if (folder.empty() || !PrivateFolder(folder)) {
        folder = "/tmp/ktr5160-" + std::to_string(::geteuid());
        ::mkdir(folder.c_str(), 0700);
        if (!PrivateFolder(folder)) return {};
    }
    return folder + "/ktr5160-port-holders";
}

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(by, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

RememberedLooks LoadRememberedLooks(const std::string& file) {
    RememberedLooks looks;
    if (file.empty()) return looks;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return looks;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < (1 << 20)) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    for (const std::string& line : Split(text, '\n')) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() != 4 || fields[0].empty() || fields[1].empty()) continue;
        RememberedLook look;
        look.stamp = fields[1];
        if (!fields[2].empty()) look.devices = Split(fields[2], '\x1f');
        if (!fields[3].empty())
            for (const std::string& m : Split(fields[3], ',')) look.masters.push_back(std::atoi(m.c_str()));
        looks[fields[0]] = std::move(look);
    }
    return looks;
}

// Written beside and renamed over, so that a reader (another run, the look ahead) sees the old file
// or the new one whole.
void SaveRememberedLooks(const std::string& file, const RememberedLooks& looks) {
    if (file.empty()) return;
    std::string text;
    for (const auto& [pid, look] : looks) {
        std::string devices, masters;
        bool plain = look.stamp.find_first_of("\t\n") == std::string::npos;
        for (const std::string& d : look.devices) {
            plain = plain && d.find_first_of("\t\n\x1f") == std::string::npos;
            devices += (devices.empty() ? "" : "\x1f") + d;
        }
        for (int m : look.masters) masters += (masters.empty() ? "" : ",") + std::to_string(m);
        if (plain) text += pid + '\t' + look.stamp + '\t' + devices + '\t' + masters + '\n';
    }
    static std::atomic<unsigned> serial{0};
    const std::string beside = file + '.' + std::to_string(::getpid()) + '.' + std::to_string(serial++);
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(beside.c_str(), file.c_str()) != 0) ::unlink(beside.c_str());
}

// One look at every other process: those that have some device open. Empty when the time bound cut
// it short, since a look cut short tells nothing.
struct HolderLook {
    std::vector<ProcessLook> processes;
    qint64 takenAtMs = 0;  // on the clock of Clock()
};

struct AtomicCounts {
    std::atomic<int> waits{0};
    std::atomic<int> provingLooks{0};
};
AtomicCounts& Counts() {
    static AtomicCounts counts;
    return counts;
}

QElapsedTimer& Clock() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}

// Reads the processes with many descriptors that must be read, on a few threads when there are
// several: a first look beside them costs their descriptors (3 to 4 us each) on one core each. False
// when the clock ran past `deadlineMs` for any of them.
bool LookAtProcessesWithManyFiles(int procFd, std::vector<ProcessLook>& processes, const QElapsedTimer& clock,
                                  qint64 deadlineMs) {
    const std::size_t threads =
        std::min<std::size_t>({processes.size(), std::max(1u, std::thread::hardware_concurrency()), 8});
    if (threads <= 1) {
        for (ProcessLook& p : processes)
            if (!LookAtProcess(procFd, p, clock, deadlineMs)) return false;
        return true;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> inTime{true};
    const auto work = [&] {
        for (std::size_t i; inTime && (i = next++) < processes.size();)
            if (!LookAtProcess(procFd, processes[i], clock, deadlineMs)) inTime = false;
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    return inTime;
}

// A process with many descriptors that has not run since the last look (in this run or an earlier
// one) is taken as that look found it; the others are read.
HolderLook LookAtOtherProcesses() {
    HolderLook look;
    const QElapsedTimer& clock = Clock();
    look.takenAtMs = clock.elapsed();
    const qint64 deadline = look.takenAtMs + kHolderLookBudgetMs;
    DIR* proc = ::opendir("/proc");
    if (!proc) return look;
    const int procFd = ::dirfd(proc);
    const std::string self = std::to_string(::getpid());
    const std::string rememberedFile = RememberedLooksFile();
    const RememberedLooks remembered = LoadRememberedLooks(rememberedFile);
    RememberedLooks seen;
    std::vector<ProcessLook> toRead;  // with many descriptors, run since the last look
    std::vector<std::string> toReadStamps;
    bool inTime = true;
    while (inTime) {
        const dirent* entry = ::readdir(proc);
        if (!entry) break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        ProcessLook process;
        process.pid = entry->d_name;
        if (process.pid == self) continue;
        const off_t descriptors = DescriptorCount(procFd, process.pid);
        if (descriptors == 0) continue;
        if (descriptors > kRememberedPastDescriptors) {
            std::string stamp = RunStamp(procFd, process.pid, descriptors);
            const auto before = remembered.find(process.pid);
            if (stamp.empty() || before == remembered.end() || before->second.stamp != stamp) {
                toRead.push_back(std::move(process));
                toReadStamps.push_back(std::move(stamp));
                continue;
            }
            process.devices = before->second.devices;
            process.masters = before->second.masters;
            seen[process.pid] = before->second;
        } else {
            inTime = LookAtProcess(procFd, process, clock, deadline);
        }
        if (!process.devices.empty()) look.processes.push_back(std::move(process));
    }
    inTime = inTime && LookAtProcessesWithManyFiles(procFd, toRead, clock, deadline);
    ::closedir(proc);
    if (!inTime) {
        look.processes.clear();
        return look;
    }
    bool readAgain = false;  // a look worth keeping that the file does not have
    for (std::size_t i = 0; i < toRead.size(); ++i) {
        ProcessLook& process = toRead[i];
        if (!toReadStamps[i].empty()) {
            seen[process.pid] = {toReadStamps[i], process.devices, process.masters};
            readAgain = true;
        }
        if (!process.devices.empty()) look.processes.push_back(std::move(process));
    }
    if (readAgain || seen.size() != remembered.size()) SaveRememberedLooks(rememberedFile, seen);
    return look;
}

// Of the processes that held the device in `first`, is one still holding it at least kHoldingForMs
// later? A look taken that long before `first` that shows the same process holding it already tells;
// otherwise the rest of kHoldingForMs is waited out and only those processes are looked at again.
bool StillHeld(const HolderLook& first, const std::string& device, int ptyIndex, const HolderLook* before) {
    std::vector<std::string> holders;
    for (const ProcessLook& p : first.processes)
        if (p.Holds(device, ptyIndex)) holders.push_back(p.pid);
    if (holders.empty()) return false;
    if (before && first.takenAtMs - before->takenAtMs >= kHoldingForMs)
        for (const ProcessLook& p : before->processes)
            if (p.Holds(device, ptyIndex) &&
                std::find(holders.begin(), holders.end(), p.pid) != holders.end())
                return true;
    const qint64 due = first.takenAtMs + kHoldingForMs;
    const qint64 now = Clock().elapsed();
    if (now < due) {
        ++Counts().waits;
        ::usleep(static_cast<useconds_t>((due - now) * 1000));
    }
    ++Counts().provingLooks;
    const qint64 deadline = Clock().elapsed() + kHolderLookBudgetMs;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return false;
    bool held = false;
    for (const std::string& pid : holders) {
        ProcessLook again;
        again.pid = pid;
        if (!LookAtProcess(procFd, again, Clock(), deadline)) break;
        held = again.Holds(device, ptyIndex);
        if (held) break;
    }
    ::close(procFd);
    return held;
}

// The looks shared from BeginSharedHolderLook to EndSharedHolderLook: the listing's own, taken at its
// first need, and the one LookForHoldersAhead took, if any.
struct SharedLooks {
    std::optional<HolderLook> now;
    std::optional<HolderLook> ahead;
};

SharedLooks*& Shared() {
    static SharedLooks* looks = nullptr;
    return looks;
}

// The look LookForHoldersAhead is taking or took, for the next listing.
std::future<HolderLook>& Ahead() {
    static std::future<HolderLook> ahead;
    return ahead;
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

// Only the device itself is stat'ed. Without a shared look, one look at all processes; with one, its
// first look serves every port, and only a port it shows held costs more: a second look at its
// holders, which for the first such port waits out the rest of kHoldingForMs, unless the look taken
// ahead shows them already.
bool HeldByAnotherProcess(const QString& device) {
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const std::string path = QFile::encodeName(device).toStdString();
    const int ptyIndex = PtyIndex(device);
    if (SharedLooks* shared = Shared()) {
        if (!shared->now) {
            shared->now = LookAtOtherProcesses();
            if (Ahead().valid()) shared->ahead = Ahead().get();
        }
        return StillHeld(*shared->now, path, ptyIndex, shared->ahead ? &*shared->ahead : nullptr);
    }
    return StillHeld(LookAtOtherProcesses(), path, ptyIndex, nullptr);
}

bool BeginSharedHolderLook() {
    if (Shared()) return false;
    Shared() = new SharedLooks();
    return true;
}

void EndSharedHolderLook() {
    delete Shared();
    Shared() = nullptr;
}

void LookForHoldersAhead() {
    if (Ahead().valid()) Ahead().wait();
    Ahead() = std::async(std::launch::async, LookAtOtherProcesses);
}

HolderLookCounts HolderLooksSoFar() {
    return {Counts().waits.load(), Counts().provingLooks.load()};
}
#else
bool HeldByAnotherProcess(const QString&) {
    return false;
}
bool BeginSharedHolderLook() {
    return false;
}
void EndSharedHolderLook() {}
void LookForHoldersAhead() {}
HolderLookCounts HolderLooksSoFar() {
    return {};
}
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
