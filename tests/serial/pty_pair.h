// Test helpers for the serial layer: a pseudo-terminal whose master side the test drives as the
// device, a process that holds a port, CPU time, and a way to run the event loop for a while.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>

#include "modbus/frame_codec.h"

namespace serial_test {

inline ktr::Bytes Hex(const std::string& text) {
    return ktr::GetByteArrForHexString(text, " ").value();
}

// A pty pair; the slave is what the tool opens, the master is the device end.
class PtyPair {
  public:
    PtyPair() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
            m_slave = QString::fromLocal8Bit(::ptsname(m_master));
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return m_master >= 0 && !m_slave.isEmpty(); }
    QString SlavePath() const { return m_slave; }
    int Master() const { return m_master; }
    bool LinkAs(const QString& link) const { return QFile::link(m_slave, link); }

    // Writes everything, waiting while the pty buffer is full (at most timeoutMs).
    bool Write(const ktr::Bytes& bytes, int timeoutMs = 5000) const {
        QDeadlineTimer deadline(timeoutMs);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (deadline.hasExpired()) return false;
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return true;
    }

    // Reads what the tool wrote until `count` bytes have come or timeoutMs has passed.
    ktr::Bytes Read(size_t count, int timeoutMs = 2000) const {
        ktr::Bytes out;
        QDeadlineTimer deadline(timeoutMs);
        std::uint8_t buf[4096];
        while (out.size() < count && !deadline.hasExpired()) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                out.insert(out.end(), buf, buf + n);
                continue;
            }
            pollfd p{m_master, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        return out;
    }

    // The line settings the tool programmed, as the device end sees them.
    termios Attributes() const {
        termios t{};
        ::tcgetattr(m_master, &t);
        return t;
    }

    void CloseMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

  private:
    int m_master = -1;
    QString m_slave;
};

// Another program holding a device: a child process with the device open and (with lock) flock'ed.
// It keeps none of the test's descriptors but keepFd; with ownPty it also holds the master of a pty
// of its own; with moreFiles it holds that many descriptors of /dev/null beside the device, above it.
class PortHolder {
  public:
    // moreFiles descriptors of /dev/null besides, opened after the device, or before it with
    // deviceLast (the device then lies past them).
    explicit PortHolder(const QString& device, bool lock = true, int keepFd = -1, bool ownPty = false,
                        int moreFiles = 0, bool deviceLast = false) {
        const QByteArray path = QFile::encodeName(device);
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int keep[] = {ready[1], m_release[0], keepFd};
            for (int fd = 3; fd < 1024; ++fd)
                if (std::find(std::begin(keep), std::end(keep), fd) == std::end(keep)) ::close(fd);
            const int own = ownPty ? ::posix_openpt(O_RDWR | O_NOCTTY) : 0;
            const auto openDevice = [&] { return ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK); };
            int fd = deviceLast ? 0 : openDevice();
            bool more = true;
            if (moreFiles > 0) {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = limit.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &limit);
                const int null = ::open("/dev/null", O_RDONLY);
                for (int i = 1; i < moreFiles && more; ++i) more = ::dup(null) >= 0;
                more = more && null >= 0;
            }
            if (deviceLast) fd = openDevice();
            const char ok =
                (own >= 0 && fd >= 0 && more && (!lock || ::flock(fd, LOCK_EX | LOCK_NB) == 0)) ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(m_release[0], &c, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char ok = '0';
        if (m_pid > 0 && ::read(ready[0], &ok, 1) == 1) m_holding = ok == '1';
        ::close(ready[0]);
    }
    ~PortHolder() {
        if (m_release[1] >= 0) ::close(m_release[1]);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Holding() const { return m_holding; }
    pid_t Pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_holding = false;
};

inline double ProcessCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Runs the event loop for ms milliseconds.
inline void RunEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() or timeoutMs; true when done() became true.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

}  // namespace serial_test
