/*
 * Sorts a port text into a kind of target and opens that target as a Line, over a serial port or a
 * TCP socket. ParsePortTarget only reads the text; OpenLine does the opening, and for a serial
 * port also the programming. The serial layer knows ports by number, so a device path is first
 * bound to a number of its own. Taking the port and noting it for an interrupt happen under one
 * InterruptHold, and the serial line's destructor undoes both under another.
 */
#include "cli/line.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTcpSocket>
#include <QThread>

#include "cli/interrupt.h"
#include "serial/line_mode.h"
#include "serial/line_tables.h"
#include "serial/port_map.h"
#include "serial/sio.h"

namespace cli {

namespace {

// Port numbers for devices named by path: far above any COMn the port map hands out.
constexpr int kFirstPathPort = 1000000;
constexpr int kFallbackBaud = 9600;
constexpr int kTestPauseMs = 10000;

// Made only for a port that sio_open has already opened; destroying it closes the port.
class SerialLine : public Line {
  public:
    SerialLine(int port, bool bound) : m_port(port), m_bound(bound) {}
    ~SerialLine() override {
        // Closing and forgetting are one step: an interrupt between them would find a lock noted
        // for a port already closed.
        InterruptHold hold;
        ktr::sio_close(m_port);
        ForgetLockOnInterrupt();
        if (m_bound) ktr::sio_BindDevice(m_port, "");
    }
    QIODevice* Device() override { return ktr::sio_serialPort(m_port); }
    bool Network() const override { return false; }

    // A rate that has a code is programmed together with the framing. One without, such as 43000,
    // gets the framing at 9600 first and then has the rate alone replaced through QSerialPort.
    // False can therefore come after part of the change has been applied.
    bool Reprogram(const LineSettings& s, std::string& error) override {
        const ktr::LineParity parity = s.parity == Parity::None   ? ktr::LineParity::None
                                       : s.parity == Parity::Even ? ktr::LineParity::Even
                                                                  : ktr::LineParity::Odd;
        // Data bits are fixed at 8, and any stopBits other than 2 counts as 1.
        const int mode = ktr::LineModeOf({8, parity, s.stopBits == 2 ? 2 : 1}).value();
        // The serial layer programs the framing (it knows what a pseudo-terminal refuses); the
        // transmitter's own 43000 and 56000 are set on the port directly.
        const std::int16_t code = ktr::BaudToCode(s.baud);
        if (ktr::sio_ioctl(m_port, code >= 0 ? code : ktr::BaudToCode(kFallbackBaud), mode) != ktr::SIO_OK) {
            error = "cannot program the line to " + std::to_string(s.baud) + " bit/s";
            return false;
        }
        if (code < 0) {
            QSerialPort* serial = ktr::sio_serialPort(m_port);
            if (!serial || !serial->setBaudRate(s.baud)) {
                error = "this port cannot run at " + std::to_string(s.baud) + " bit/s";
                return false;
            }
        }
        ktr::sio_flowctrl(m_port, 0);
        ktr::sio_DTR(m_port, 1);
        ktr::sio_RTS(m_port, 1);
        return true;
    }

  private:
    int m_port;
    bool m_bound;
};

class TcpLine : public Line {
  public:
    QTcpSocket socket;
    QIODevice* Device() override { return &socket; }
    bool Network() const override { return true; }
    bool Reprogram(const LineSettings&, std::string& error) override {
        error = "over TCP the serial server's line settings are its own";
        return false;
    }
};

// A test seam: with KTR5160_TEST_PAUSE_LOCKED naming a file, the command makes that file the moment the
// port is locked and waits there for an interrupt (10 s at most), so that a test can signal it exactly
// between taking the lock and the first exchange.
void PauseWhenLockedForTest() {
    const QString marker = qEnvironmentVariable("KTR5160_TEST_PAUSE_LOCKED");
    if (marker.isEmpty()) return;
    QFile(marker).open(QIODevice::WriteOnly);
    // The timer begins invalid, so the first pass always runs and starts it; after that each 5 ms
    // step checks the time and the interrupt.
    for (QElapsedTimer t; !t.isValid() || (t.elapsed() < kTestPauseMs && !Interrupted()); QThread::msleep(5))
        if (!t.isValid()) t.start();
}

std::string OpenFailure(int port, const QString& name) {
    const std::string what = name.toStdString();
    switch (ktr::sio_lastOpenError(port)) {
        case ktr::SioOpenError::NoDevice:
            return what + ": no such port";
        case ktr::SioOpenError::Busy:
            return what + ": in use by another program";
        case ktr::SioOpenError::Permission:
            return what + ": permission denied (is your user in the dialout group?)";
        default:
            return what + ": cannot be opened";
    }
}

}  // namespace

QString PortTarget::Text() const {
    switch (kind) {
        case Kind::Com:
            return QStringLiteral("COM%1").arg(com);
        case Kind::Path:
            return path;
        case Kind::Tcp:
            return QStringLiteral("tcp://%1:%2").arg(host).arg(tcpPort);
    }
    return {};
}

std::optional<PortTarget> ParsePortTarget(const std::string& text, std::string& error) {
    const QString t = QString::fromStdString(text).trimmed();
    PortTarget target;
    // One to six digits without a leading zero: COM999999 is the highest, one below
    // kFirstPathPort, so the two kinds of port number cannot meet.
    static const QRegularExpression com(QStringLiteral("^[Cc][Oo][Mm]([1-9][0-9]{0,5})$"));
    static const QRegularExpression tcp(
        QStringLiteral("^tcp://(\\[[0-9A-Fa-f:.]+\\]|[^:/\\[\\]]+):([0-9]{1,5})$"));
    if (const auto m = com.match(t); m.hasMatch()) {
        target.kind = PortTarget::Kind::Com;
        target.com = m.captured(1).toInt();
        return target;
    }
    // Tested before the path rule, since the slashes in a malformed address would otherwise make
    // it a device path.
    if (t.startsWith(QStringLiteral("tcp://"))) {
        const auto m = tcp.match(t);
        const int port = m.hasMatch() ? m.captured(2).toInt() : 0;
        // Five digits admit up to 99999, so 70000 passes the pattern and is refused here.
        if (!m.hasMatch() || port < 1 || port > 65535) {
            error = "bad TCP address '" + text + "' (expected tcp://HOST:PORT, PORT 1..65535)";
            return std::nullopt;
        }
        target.kind = PortTarget::Kind::Tcp;
        target.host = m.captured(1);
        // Brackets keep an IPv6 address's colons apart from the port's; the socket gets the bare
        // address, ::1 for [::1].
        if (target.host.startsWith('[')) target.host = target.host.mid(1, target.host.size() - 2);
        target.tcpPort = static_cast<quint16>(port);
        return target;
    }
    if (t.contains('/')) {
        target.kind = PortTarget::Kind::Path;
        target.path = t;
        return target;
    }
    error = "bad port '" + text + "' (expected COMn, a device path or tcp://HOST:PORT)";
    return std::nullopt;
}

std::unique_ptr<Line> OpenLine(const PortTarget& target, const LineSettings& settings, int timeoutMs,
                               std::string& error) {
    if (target.kind == PortTarget::Kind::Tcp) {
        auto line = std::make_unique<TcpLine>();
        line->socket.connectToHost(target.host, target.tcpPort);
        if (!line->socket.waitForConnected(timeoutMs)) {
            error = target.Text().toStdString() + ": " + line->socket.errorString().toStdString();
            return nullptr;
        }
        // Sends small request frames at once instead of holding them back to be merged.
        line->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return line;
    }
    // Counts up on every path open, failed ones included, so each has its own number: 1000000,
    // then 1000001.
    static int nextPathPort = kFirstPathPort;
    const bool bound = target.kind == PortTarget::Kind::Path;
    const int port = bound ? nextPathPort++ : target.com;
    if (bound) ktr::sio_BindDevice(port, target.path.toStdString());
    std::unique_ptr<SerialLine> line;
    {
        // The lock is taken and noted for an interrupt as one step: a signal in between would leave it.
        InterruptHold hold;
        if (ktr::sio_open(port) != ktr::SIO_OK) {
            error = OpenFailure(port, target.Text());
            // No SerialLine exists yet to drop the binding, so it is dropped here.
            if (bound) ktr::sio_BindDevice(port, "");
            return nullptr;
        }
        PauseWhenLockedForTest();
        line = std::make_unique<SerialLine>(port, bound);
        ReleaseOnInterrupt(line->Device());
    }
    // On failure the return destroys line, which closes the port, forgets the lock and drops a
    // path's binding.
    if (!line->Reprogram(settings, error)) {
        error = target.Text().toStdString() + ": " + error;
        return nullptr;
    }
    return line;
}

}  // namespace cli
