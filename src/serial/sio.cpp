#include "serial/sio.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "serial/line_mode.h"
#include "serial/line_tables.h"
#include "serial/port_holders.h"
#include "serial/port_map.h"

#if defined(Q_OS_UNIX)
#include <errno.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(Q_OS_LINUX)
#include <sys/sysmacros.h>
#endif
#endif

namespace ktr {

namespace {

// Until the caller sets its own; long enough for a full frame at 50 bit/s.
constexpr std::uint32_t kDefaultWriteTimeoutMs = 1000;
// QSerialPort reads ahead of sio_read whenever the event loop runs; unbounded, a peer that never
// pauses fills memory. At the bound it stops reading, and the line's own flow control or the
// driver's overrun takes over, as on a real UART.
constexpr qint64 kReadAheadBytes = 64 * 1024;

struct OpenPort {
    std::unique_ptr<QSerialPort> serial;
    std::uint32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    bool pty = false;   // no physical line: parity, DTR and RTS are refused by the driver
    bool gone = false;  // the device vanished; the handle is closed, the entry waits for sio_close
};

std::map<int, OpenPort>& Ports() {
    static std::map<int, OpenPort> ports;
    return ports;
}

std::map<int, SioOpenError>& OpenErrors() {
    static std::map<int, SioOpenError> errors;
    return errors;
}

OpenPort* Find(int port) {
    auto it = Ports().find(port);
    return it == Ports().end() ? nullptr : &it->second;
}

// An open port whose device is still there.
OpenPort* FindLive(int port) {
    OpenPort* p = Find(port);
    return (p && !p->gone && p->serial->isOpen()) ? p : nullptr;
}

int OpenFailed(int port, SioOpenError why) {
    OpenErrors()[port] = why;
    return why == SioOpenError::NoDevice ? SIO_BADPORT : SIO_OPENFAIL;
}

#if defined(Q_OS_UNIX)
short PollNow(const QSerialPort& serial) {
    const int fd = static_cast<int>(serial.handle());
    if (fd < 0) return POLLNVAL;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 ? p.revents : 0;
}

bool HungUp(const QSerialPort& serial) {
    return (PollNow(serial) & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool IsPseudoTerminal(const QSerialPort& serial, const QString& device) {
    if (device.startsWith(QStringLiteral("/dev/pts/"))) return true;
#if defined(Q_OS_LINUX)
    struct stat st {};
    // Unix98 pty slaves use majors 136..143.
    if (::fstat(static_cast<int>(serial.handle()), &st) == 0 && S_ISCHR(st.st_mode))
        return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
#else
    Q_UNUSED(serial);
#endif
    return false;
}
#endif

// Closing stops QSerialPort's read notifier, which would otherwise fire forever on a hung-up line.
void MarkGone(OpenPort& p) {
    p.gone = true;
    QSerialPort* serial = p.serial.get();
    if (serial->isOpen()) serial->close();
    serial->clearError();
}

void OnSerialError(int port, QSerialPort::SerialPortError error) {
    OpenPort* p = Find(port);
    if (!p || p->gone || !p->serial->isOpen()) return;
    bool lost = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
#if defined(Q_OS_UNIX)
    // Only a line that has hung up is gone. A read that finds nothing is taken by QSerialPort for an
    // error, and it happens on a live line whenever its read notice comes after the bytes it told of
    // were read by another way (a read made by a timer in the same turn of the event loop). A write
    // that fails on a line that has hung up: the other end is gone.
    if (lost || error == QSerialPort::WriteError) lost = HungUp(*p->serial);
#endif
    if (!lost) {
        if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError) p->serial->clearError();
        return;
    }
    p->gone = true;
    // Raised from inside QSerialPort's own handlers: close once they have returned.
    QSerialPort* serial = p->serial.get();
    QMetaObject::invokeMethod(
        serial,
        [serial] {
            if (serial->isOpen()) serial->close();
            serial->clearError();
        },
        Qt::QueuedConnection);
}

SioOpenError WhyOpenFailed(const QSerialPort& serial, const QString& device) {
    switch (serial.error()) {
        case QSerialPort::DeviceNotFoundError:
            return SioOpenError::NoDevice;
        case QSerialPort::OpenError:
            return SioOpenError::Busy;
        case QSerialPort::PermissionError:
#if defined(Q_OS_UNIX)
            // Qt reports a held lock, EBUSY and EACCES alike; only the last is about the user's rights.
            if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES)
                return SioOpenError::Permission;
#else
            Q_UNUSED(device);
#endif
            return SioOpenError::Busy;
        default:
            return SioOpenError::Other;
    }
}

QSerialPort::Parity QtParity(LineParity parity) {
    switch (parity) {
        case LineParity::None:
            return QSerialPort::NoParity;
        case LineParity::Odd:
            return QSerialPort::OddParity;
        case LineParity::Even:
            return QSerialPort::EvenParity;
        case LineParity::Mark:
            return QSerialPort::MarkParity;
        case LineParity::Space:
            return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

bool Done(const OpenPort& p, bool ok) {
    return ok || p.pty;
}

std::map<int, QString>& BoundDevices() {
    static std::map<int, QString> bound;
    return bound;
}

QString DevicePathOf(int port) {
    const auto it = BoundDevices().find(port);
    return it == BoundDevices().end() ? PortDevicePath(port) : it->second;
}

#if defined(Q_OS_UNIX)
// Opens the device; a lock file whose process is gone is removed, or if it may not be, passed by.
bool OpenPastStaleLock(QSerialPort& serial, const QString& device) {
    if (serial.open(QIODevice::ReadWrite)) return true;
    if (serial.error() != QSerialPort::PermissionError) return false;
    const QString lock = StaleLockFileOf(device);
    if (lock.isEmpty()) return false;
    if (!QFile::remove(lock)) {
        const QString alias = PrivateAliasOf(device);
        if (alias.isEmpty()) return false;
        serial.setPortName(alias);
    }
    serial.clearError();
    return serial.open(QIODevice::ReadWrite);
}
#endif

std::function<void(int, std::uint32_t)>& WriteObserver() {
    static std::function<void(int, std::uint32_t)> observer;
    return observer;
}

}  // namespace

int sio_open(int port) {
    if (Find(port)) return OpenFailed(port, SioOpenError::Busy);
    const QString path = DevicePathOf(port);
    if (path.isEmpty()) return OpenFailed(port, SioOpenError::NoDevice);
#if defined(Q_OS_WIN)
    const QString device = path;
#else
    // Open the device itself, so that every link to one device shares its lock.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty()) return OpenFailed(port, SioOpenError::NoDevice);
#endif
    if (HeldByAnotherProcess(device)) return OpenFailed(port, SioOpenError::Busy);
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(device);
    serial->setReadBufferSize(kReadAheadBytes);
#if defined(Q_OS_UNIX)
    if (!OpenPastStaleLock(*serial, device)) return OpenFailed(port, WhyOpenFailed(*serial, device));
#else
    if (!serial->open(QIODevice::ReadWrite)) return OpenFailed(port, WhyOpenFailed(*serial, device));
#endif

    OpenPort p;
#if defined(Q_OS_UNIX)
    // TIOCEXCL does not stop root; a second copy of the tool must still find the port held.
    if (::flock(static_cast<int>(serial->handle()), LOCK_EX | LOCK_NB) != 0) {
        const SioOpenError why = (errno == EWOULDBLOCK) ? SioOpenError::Busy : SioOpenError::Other;
        serial->close();
        return OpenFailed(port, why);
    }
    p.pty = IsPseudoTerminal(*serial, device);
#endif
    QObject::connect(serial.get(), &QSerialPort::errorOccurred, serial.get(),
                     [port](QSerialPort::SerialPortError e) { OnSerialError(port, e); });
    p.serial = std::move(serial);
    Ports()[port] = std::move(p);
    OpenErrors()[port] = SioOpenError::None;
    return SIO_OK;
}

int sio_close(int port) {
    auto it = Ports().find(port);
    if (it == Ports().end()) return SIO_BADPORT;
    std::unique_ptr<QSerialPort> serial = std::move(it->second.serial);
    Ports().erase(it);
    if (serial->isOpen()) serial->close();
    return SIO_OK;
}

int sio_ioctl(int port, int baudCode, int mode) {
    OpenPort* p = FindLive(port);
    if (!p) return SIO_BADPORT;
    const std::optional<LineFraming> framing = FramingOfLineMode(mode);
    if (baudCode < 0 || baudCode > 0x7FFF || !framing) return SIO_BADPARM;
    const std::int32_t baud = CodeToBaud(static_cast<std::int16_t>(baudCode));
    if (baud <= 0) return SIO_BADPARM;

    const QSerialPort::Parity parity = QtParity(framing->parity);
    QSerialPort& s = *p->serial;
    const qint32 oldBaud = s.baudRate();
    const QSerialPort::DataBits oldDataBits = s.dataBits();
    const QSerialPort::StopBits oldStopBits = s.stopBits();
    // A refused setting stays in QSerialPort's copy of the line and spoils every later one;
    // put back what the line held.
    auto refused = [&] {
        s.setParity(QSerialPort::NoParity);
        s.setDataBits(oldDataBits);
        s.setStopBits(oldStopBits);
        s.setBaudRate(oldBaud);
        s.clearError();
        return SIO_BADPARM;
    };
    if (!s.setBaudRate(baud) || !s.setDataBits(static_cast<QSerialPort::DataBits>(framing->dataBits)) ||
        !s.setStopBits(framing->stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop))
        return refused();
    // Last: a pty's driver clears PARENB, which counts as done there; no parity puts QSerialPort's
    // copy back in line with what the pty holds.
    if (!s.setParity(parity)) {
        if (!p->pty) return refused();
        s.setParity(QSerialPort::NoParity);
    }
    s.clearError();
    return SIO_OK;
}

int sio_flowctrl(int port, int mode) {
    OpenPort* p = FindLive(port);
    if (!p) return SIO_BADPORT;
    QSerialPort::FlowControl flow;
    if (mode == 0)
        flow = QSerialPort::NoFlowControl;
    else if ((mode & ~0x03) == 0)
        flow = QSerialPort::HardwareControl;
    else if ((mode & ~0x0C) == 0)
        flow = QSerialPort::SoftwareControl;
    else
        return SIO_BADPARM;  // QSerialPort offers one kind at a time
    return p->serial->setFlowControl(flow) ? SIO_OK : SIO_BADPARM;
}

int sio_DTR(int port, int mode) {
    OpenPort* p = FindLive(port);
    if (!p) return SIO_BADPORT;
    const bool ok = p->serial->setDataTerminalReady(mode != 0);
    p->serial->clearError();
    return Done(*p, ok) ? SIO_OK : SIO_BADPARM;
}

int sio_RTS(int port, int mode) {
    OpenPort* p = FindLive(port);
    if (!p) return SIO_BADPORT;
    const bool ok = p->serial->setRequestToSend(mode != 0);
    p->serial->clearError();
    return Done(*p, ok) ? SIO_OK : SIO_BADPARM;
}

int sio_getbaud(int port) {
    OpenPort* p = Find(port);
    if (!p) return SIO_BADPORT;
    return p->serial->baudRate();
}

int sio_GetWriteTimeouts(int port, std::uint32_t& totalMs) {
    OpenPort* p = Find(port);
    if (!p) return SIO_BADPORT;
    totalMs = p->writeTimeoutMs;
    return SIO_OK;
}

int sio_SetWriteTimeouts(int port, std::uint32_t totalMs) {
    OpenPort* p = Find(port);
    if (!p) return SIO_BADPORT;
    p->writeTimeoutMs = totalMs;
    return SIO_OK;
}

int sio_write(int port, const std::uint8_t* buf, int len) {
    OpenPort* p = Find(port);
    if (!p) return SIO_BADPORT;
    if (p->gone) return SIO_WRITEFAIL;
    if (len < 0 || (len > 0 && !buf)) return SIO_BADPARM;
    if (WriteObserver()) WriteObserver()(port, p->writeTimeoutMs);
    if (len == 0) return 0;
    QSerialPort* s = p->serial.get();
    QElapsedTimer elapsed;
    elapsed.start();
    if (s->write(reinterpret_cast<const char*>(buf), len) != len) {
        s->clear(QSerialPort::Output);
        return SIO_WRITEFAIL;
    }
    const qint64 limit = p->writeTimeoutMs;
    // At least one attempt, even with a zero time-out; never past the time-out.
    do {
        const qint64 remaining = std::clamp<qint64>(limit - elapsed.elapsed(), 0, INT_MAX);
        if (!s->waitForBytesWritten(static_cast<int>(remaining)) && s->error() != QSerialPort::NoError &&
            s->error() != QSerialPort::TimeoutError)
            break;
        if (p->gone) return SIO_WRITEFAIL;
    } while (s->bytesToWrite() > 0 && elapsed.elapsed() < limit);
    const qint64 left = s->bytesToWrite();
    // What the time-out cut off is dropped, as a write that returned must not go on later.
    if (left > 0) s->clear(QSerialPort::Output);
    if (s->error() != QSerialPort::NoError) s->clearError();
    return static_cast<int>(len - left);
}

int sio_read(int port, std::uint8_t* buf, int len) {
    OpenPort* p = Find(port);
    if (!p) return SIO_BADPORT;
    if (p->gone) {
        if (p->serial->isOpen()) MarkGone(*p);
        return SIO_READFAIL;
    }
    if (len < 0 || (len > 0 && !buf)) return SIO_BADPARM;
    if (len == 0) return 0;
    QSerialPort* s = p->serial.get();
    if (s->bytesAvailable() == 0) {
#if defined(Q_OS_UNIX)
        const short events = PollNow(*s);
        if (events != 0) s->waitForReadyRead(0);
        if (!p->gone && s->bytesAvailable() == 0 && (events & (POLLHUP | POLLERR | POLLNVAL))) p->gone = true;
#else
        s->waitForReadyRead(0);
#endif
        if (p->gone) {
            MarkGone(*p);
            return SIO_READFAIL;
        }
        if (s->error() != QSerialPort::NoError) s->clearError();
    }
    const qint64 n = s->read(reinterpret_cast<char*>(buf), len);
    return n < 0 ? SIO_READFAIL : static_cast<int>(n);
}

SioListing::SioListing() : m_owner(BeginSharedHolderLook()) {}

SioListing::~SioListing() {
    if (m_owner) EndSharedHolderLook();
}

SioOpenError sio_lastOpenError(int port) {
    auto it = OpenErrors().find(port);
    return it == OpenErrors().end() ? SioOpenError::None : it->second;
}

bool sio_deviceGone(int port) {
    const OpenPort* p = Find(port);
    return p && p->gone;
}

void sio_BindDevice(int port, const std::string& path) {
    if (path.empty())
        BoundDevices().erase(port);
    else
        BoundDevices()[port] = QString::fromStdString(path);
}

QSerialPort* sio_serialPort(int port) {
    OpenPort* p = FindLive(port);
    return p ? p->serial.get() : nullptr;
}

void sio_SetWriteObserver(std::function<void(int port, std::uint32_t totalMs)> observer) {
    WriteObserver() = std::move(observer);
}

}  // namespace ktr
