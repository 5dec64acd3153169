#include "stop_signals.h"

#include <QApplication>
#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

#if defined(Q_OS_UNIX)
int g_wake[2] = {-1, -1};  // [0] written by the handler, [1] read by the event loop

extern "C" void OnStopSignal(int sig) {
    const int saved = errno;
    const char c = static_cast<char>(sig);
    (void)!::write(g_wake[0], &c, 1);
    errno = saved;
}
#endif

}  // namespace

QObject* EndOnStopSignals() {
#if defined(Q_OS_UNIX)
    if (g_wake[0] >= 0) return nullptr;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_wake) != 0) return nullptr;
    for (int fd : g_wake) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_wake[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buf[16];
        while (::read(g_wake[1], buf, sizeof buf) > 0) {
        }
        // closeAllWindows runs every window's close handling, the main window's unload among them;
        // quit then ends the main loop, and any modal box's loop with it.
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Once handled, the next one of a kind takes its default course: a stuck unload can still be ended.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    return notifier;
#else
    return nullptr;
#endif
}
