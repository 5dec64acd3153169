/*
 * Drives one end of a serial line through a raw, non-blocking descriptor, and turns hex text into
 * byte frames and back. Open() has to come before any traffic; Send() stamps the time from which
 * ReceiveBursts() measures arrivals, and Receive() joins those bursts into one run of bytes. On a
 * closed client, sending fails and receiving returns empty at once.
 */
#include "line_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <stdexcept>

namespace sim_test {

namespace {

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

speed_t SpeedCode(int baud) {
    switch (baud) {
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

constexpr double kBurstPauseMs = 10;

}  // namespace

Bytes Hex(const char* text) {
    const auto bytes = ktr::GetByteArrForHexString(text, " ");
    if (!bytes) throw std::invalid_argument(text);
    return *bytes;
}

Bytes Frame(const char* text) {
    return ktr::CloseFrame(Hex(text));
}

std::string Text(const Bytes& bytes) {
    return ktr::GetHEXString(bytes);
}

LineClient::~LineClient() {
    Close();
}

bool LineClient::Open(const QString& path, int baud, int stopBits) {
    Close();
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // If the settings are refused the descriptor stays open until Close(), the next Open() or
    // destruction.
    return m_fd >= 0 && Program(baud, stopBits);
}

void LineClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool LineClient::Program(int baud, int stopBits) {
    termios t{};
    // B0 doubles as the mark for an unlisted rate; termios would take it as a request to hang up.
    if (m_fd < 0 || tcgetattr(m_fd, &t) != 0 || SpeedCode(baud) == B0) return false;
    cfmakeraw(&t);
    cfsetispeed(&t, SpeedCode(baud));
    cfsetospeed(&t, SpeedCode(baud));
    t.c_cflag = (t.c_cflag & ~CSTOPB) | (stopBits == 2 ? CSTOPB : 0) | CLOCAL | CREAD;
    return tcsetattr(m_fd, TCSANOW, &t) == 0;
}

bool LineClient::Send(const Bytes& bytes) {
    // Stamped before the write, so a burst's atMs includes the time the request itself takes.
    m_sentAt = NowMs();
    return m_fd >= 0 && ::write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::vector<Burst> LineClient::ReceiveBursts(int maxMs, int quietMs) {
    std::vector<Burst> bursts;
    const double start = NowMs();
    double last = 0;
    while (m_fd >= 0) {
        const double now = NowMs();
        double wait = start + maxMs - now;
        // The quiet limit applies only after the first bytes: with the defaults, a last read 200
        // ms in ends the wait at 350 ms, while total silence lasts the full 3000.
        if (!bursts.empty()) wait = std::min(wait, last + quietMs - now);
        if (wait <= 0) break;
        pollfd p{m_fd, POLLIN, 0};
        // The cast truncates, so 0.4 ms left would poll with 0 and spin; adding 1 makes it sleep.
        if (poll(&p, 1, static_cast<int>(wait) + 1) <= 0) continue;
        std::uint8_t buf[4096];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) continue;
        const double at = NowMs();
        // Reads at 5, 12 and 40 ms give two bursts, stamped 5 and 40.
        if (bursts.empty() || at - last > kBurstPauseMs) bursts.push_back({{}, at - m_sentAt});
        bursts.back().bytes.insert(bursts.back().bytes.end(), buf, buf + n);
        last = at;
    }
    return bursts;
}

Bytes LineClient::Receive(int maxMs, int quietMs) {
    Bytes all;
    for (const Burst& b : ReceiveBursts(maxMs, quietMs))
        all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    return all;
}

QStringList LogLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace sim_test
