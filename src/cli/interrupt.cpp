#include "cli/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QSerialPort>
#include <atomic>
#include <cstring>
#include <thread>

namespace cli {

namespace {

// A command that stops between exchanges gets this long before it is ended.
constexpr int kGraceMs = 60;
std::atomic<int> g_graceMs{kGraceMs};
// A port being opened or closed gets this long to finish, so that its lock is known when the program
// ends; an open that hangs longer is ended all the same.
constexpr int kHoldMs = 2000;
constexpr int kHoldStepMs = 2;

// Plain storage that needs no destructor: the watcher may run while the program exits.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};
std::atomic<int> g_status{1};
std::atomic<bool> g_graceful{false};
std::atomic<const char*> g_note{nullptr};
char g_lock[4096] = {0};
std::atomic<bool> g_lockSet{false};
std::atomic<int> g_holds{0};

void OnSignal(int signo) {
    const int saved = errno;
    g_signal.store(signo);
    const char byte = static_cast<char>(signo);
    (void)!::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void Say(const char* text) {
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

// The first line of a lock file names its process, in QLockFile's form or UUCP's (padded with spaces).
bool NamesThisProcess(const char* text) {
    while (*text == ' ') ++text;
    long pid = 0;
    const char* digits = text;
    for (; *text >= '0' && *text <= '9'; ++text) pid = pid * 10 + (*text - '0');
    return text != digits && (*text == '\n' || *text == '\0') && pid == static_cast<long>(::getpid());
}

// Only this process's own lock: after a close another process may have taken the port.
void RemoveOwnLock() {
    if (!g_lockSet.load()) return;
    const int fd = ::open(g_lock, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[64] = {0};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n > 0 && NamesThisProcess(text)) ::unlink(g_lock);
}

void Watch() {
    char byte = 0;
    while (::read(g_pipe[0], &byte, 1) != 1) {
    }
    if (g_graceful.load()) std::this_thread::sleep_for(std::chrono::milliseconds(g_graceMs.load()));
    for (int waited = 0; g_holds.load() > 0 && waited < kHoldMs; waited += kHoldStepMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kHoldStepMs));
    // Still here: the command is in an exchange that would outlast the grace. End it.
    const int signo = g_signal.load();
    Say(signo == SIGTERM  ? "ktr5160-cli: interrupted (SIGTERM)"
        : signo == SIGHUP ? "ktr5160-cli: interrupted (SIGHUP)"
                          : "ktr5160-cli: interrupted (SIGINT)");
    if (const char* note = g_note.load()) {
        Say(": ");
        Say(note);
    }
    Say("\n");
    RemoveOwnLock();
    ::_exit(g_status.load());
}

// Where QSerialPort keeps the lock file of a device, the first of these that holds it.
constexpr const char* kLockDirs[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                     "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};

}  // namespace

void InstallInterrupt(int status) {
    g_status.store(status);
    if (g_pipe[0] >= 0 || ::pipe(g_pipe) != 0) return;
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    ::fcntl(g_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[1], F_SETFD, FD_CLOEXEC);
    std::thread(Watch).detach();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

void StopGracefully(int status) {
    StopGracefully(status, kGraceMs);
}

void StopGracefully(int status, int graceMs) {
    g_status.store(status);
    g_graceMs.store(graceMs);
    g_graceful.store(true);
}

bool Interrupted() {
    return g_signal.load() != 0;
}

void SetInterruptNote(const char* note) {
    g_note.store(note);
}

InterruptHold::InterruptHold() {
    g_holds.fetch_add(1);
}

InterruptHold::~InterruptHold() {
    // Interrupted meanwhile: the watcher ends the program now; nothing more goes on the line. A
    // command that stops by itself is left to do so.
    if (g_holds.fetch_sub(1) == 1 && Interrupted() && !g_graceful.load())
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void ReleaseOnInterrupt(QIODevice* line) {
    auto* port = qobject_cast<QSerialPort*>(line);
    if (!port) return;
    // QSerialPort names the lock after the path it opened (the device, or a private alias of it),
    // without its "/dev/".
    QString name = port->portName();
    if (name.startsWith(QStringLiteral("/dev/"))) name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid()));
    for (const char* dir : kLockDirs) {
        const QString file = QString::fromLatin1(dir) + QStringLiteral("/LCK..") + name;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) continue;
        // Only this process's own lock: another's is not ours to remove.
        if (f.readLine().trimmed() != pid) continue;
        const QByteArray path = QFile::encodeName(file);
        if (path.size() >= static_cast<qsizetype>(sizeof g_lock)) return;
        g_lockSet.store(false);
        std::memcpy(g_lock, path.constData(), static_cast<std::size_t>(path.size()) + 1);
        g_lockSet.store(true);
        return;
    }
}

void ForgetLockOnInterrupt() {
    g_lockSet.store(false);
}

}  // namespace cli
