#include "cli/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <atomic>
#include <cstring>
#include <thread>

namespace cli {

namespace {

// A command that stops between exchanges gets this long before it is ended.
constexpr int kGraceMs = 60;

// Plain storage that needs no destructor: the watcher may run while the program exits.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};
std::atomic<int> g_status{1};
std::atomic<bool> g_graceful{false};
std::atomic<const char*> g_note{nullptr};
char g_lock[4096] = {0};
std::atomic<bool> g_lockSet{false};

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

void Watch() {
    char byte = 0;
    while (::read(g_pipe[0], &byte, 1) != 1) {
    }
    if (g_graceful.load()) std::this_thread::sleep_for(std::chrono::milliseconds(kGraceMs));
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
    if (g_lockSet.load()) ::unlink(g_lock);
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
    g_status.store(status);
    g_graceful.store(true);
}

bool Interrupted() {
    return g_signal.load() != 0;
}

void SetInterruptNote(const char* note) {
    g_note.store(note);
}

void ReleaseOnInterrupt(QIODevice* line) {
    auto* port = qobject_cast<QSerialPort*>(line);
    if (!port) return;
    const QString name0 = port->portName();
    const QString device =
        QFileInfo(name0.startsWith(QLatin1Char('/')) ? name0 : QStringLiteral("/dev/") + name0)
            .canonicalFilePath();
    if (device.isEmpty()) return;
    QString name = device.startsWith(QStringLiteral("/dev/")) ? device.mid(5) : device;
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

}  // namespace cli
