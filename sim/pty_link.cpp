#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "line_speed.h"

namespace sim {

PtyLink::~PtyLink() {
    Unlink();
    if (m_watch >= 0) close(m_watch);
    if (m_master >= 0) close(m_master);
}

bool PtyLink::Open(const std::string& linkPath, int baud, bool twoStopBits, std::string& error) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        error = std::string("cannot create a pty: ") + std::strerror(errno);
        return false;
    }
    char name[PATH_MAX];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        return false;
    }
    m_slave = name;

    // Termios ioctls on the master act on the slave, so the slave is raw before any client opens it.
    termios t{};
    tcgetattr(m_master, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (twoStopBits) t.c_cflag |= CSTOPB;
    if (tcsetattr(m_master, TCSANOW, &t) != 0 || !SetLineBaud(m_master, baud)) {
        error = std::string("cannot program the pty: ") + std::strerror(errno);
        return false;
    }

    // Until the slave has been opened once, the master shows no hang-up; open and close it here so that
    // POLLHUP from now on means exactly "no client".
    const int slave = open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) close(slave);
    m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watch >= 0) inotify_add_watch(m_watch, m_slave.c_str(), IN_OPEN | IN_CLOSE);

    struct stat st {};
    if (lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = linkPath + " exists and is not a symbolic link";
            return false;
        }
        unlink(linkPath.c_str());
    }
    if (symlink(m_slave.c_str(), linkPath.c_str()) != 0) {
        error = "cannot link " + linkPath + ": " + std::strerror(errno);
        return false;
    }
    m_link = linkPath;
    return true;
}

void PtyLink::Unlink() {
    if (m_link.empty()) return;
    char target[PATH_MAX];
    const ssize_t n = readlink(m_link.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == m_slave) unlink(m_link.c_str());
    m_link.clear();
}

bool PtyLink::ClientPresent() const {
    pollfd p{m_master, POLLIN, 0};
    return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void PtyLink::DrainWatch() const {
    char buf[1024];
    while (m_watch >= 0 && read(m_watch, buf, sizeof buf) > 0) {
    }
}

LineSettings PtyLink::Line() const {
    LineSettings line;
    termios t{};
    if (tcgetattr(m_master, &t) == 0) {
        line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
        line.eightDataBits = (t.c_cflag & CSIZE) == CS8;
    }
    line.baud = LineBaud(m_master);
    return line;
}

void PtyLink::Flush() const {
    tcflush(m_master, TCIOFLUSH);
    // What the last client left unread stays in the slave's input queue, which a flush from the
    // master does not reach; a real port loses it on close, so drain it from the slave side.
    const int slave = open(m_slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return;
    tcflush(slave, TCIFLUSH);
    close(slave);
}

}  // namespace sim
