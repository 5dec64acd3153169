/*
 * Runs one action at a time against an instrument on a serial port, going back to the event loop
 * while a reply is awaited. Open programs the port from the profile and writes the init requests;
 * Do composes an action into m_requests, which SendNext writes one by one. Arrived takes a reply
 * and either schedules the next request or ends the action, TimedOut ends it when no reply came,
 * and both end it through Finish, which calls the callback. A set m_done marks an action under
 * way, and a running m_timeout marks a request still waiting for its reply.
 */
#include "serial/instrument_line.h"

#include <QFile>
#include <QSerialPort>

#include "serial/line_mode.h"
#include "serial/line_tables.h"
#include "serial/sio.h"

namespace ktr {

namespace {

// Port numbers for instruments named by path: above the command line's own path ports.
constexpr int kFirstInstrumentPort = 2000000;
constexpr int kWriteTimeoutMs = 1000;
constexpr qint64 kMaxProfileBytes = 64 * 1024;

std::string OpenFailureText(int port, const std::string& name) {
    switch (sio_lastOpenError(port)) {
        case SioOpenError::NoDevice:
            return name + ": no such port";
        case SioOpenError::Busy:
            return name + ": the port is in use";
        case SioOpenError::Permission:
            return name + ": no permission to open the port";
        default:
            return name + ": the port cannot be opened";
    }
}

}  // namespace

std::optional<ins::Profile> LoadProfile(const ins::InstrumentTarget& target, ins::Kind kind,
                                        std::string& error) {
    std::optional<ins::Profile> profile;
    if (target.builtIn) {
        profile = ins::BuiltIn(target.profile, kind);
        if (!profile)
            error = "the built-in command set '" + target.profile + "' is no " + ins::KindName(kind) + "'s";
    } else {
        QFile file(QString::fromStdString(target.profile));
        if (!file.open(QIODevice::ReadOnly)) {
            error = target.profile + ": " + file.errorString().toStdString();
            return std::nullopt;
        }
        // One byte more than the limit is asked for, so 65536 bytes pass and 65537 are refused
        // without reading the rest.
        const QByteArray text = file.read(kMaxProfileBytes + 1);
        if (text.size() > kMaxProfileBytes) {
            error = target.profile + ": too long for a profile";
            return std::nullopt;
        }
        profile = ins::ParseProfile(text.toStdString(), kind, error);
        if (!profile) error = target.profile + ": " + error;
    }
    if (profile && target.baud) profile->line.baud = *target.baud;
    return profile;
}

// The splitter is built from m_profile, not from the parameter, which has been moved from by then;
// this relies on m_profile being declared before m_splitter.
InstrumentLine::InstrumentLine(ins::Profile profile, QObject* parent)
    : QObject(parent), m_profile(std::move(profile)), m_splitter(m_profile.replyEnd) {
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &InstrumentLine::TimedOut);
}

InstrumentLine::~InstrumentLine() {
    Close();
}

bool InstrumentLine::Open(const std::string& portText, std::string& error) {
    Close();
    // Shared by all instruments and never handed out twice: the first path gets 2000000, the next
    // 2000001, even if an open failed in between.
    static int nextPathPort = kFirstInstrumentPort;
    const bool path = !portText.empty() && portText[0] == '/';
    // At most six digits can follow COM, so stoi below cannot overflow and the number stays under
    // kFirstInstrumentPort.
    const bool com = portText.size() > 3 && portText.size() < 10 && portText.compare(0, 3, "COM") == 0 &&
                     portText.find_first_not_of("0123456789", 3) == std::string::npos;
    if (!path && !com) {
        error = "bad port '" + portText + "' (expected COMn or a device path)";
        return false;
    }
    const int port = path ? nextPathPort++ : std::stoi(portText.substr(3));
    if (path) sio_BindDevice(port, portText);
    if (sio_open(port) != SIO_OK) {
        // The reason is looked up by port number, so it is fetched before the binding is changed.
        error = OpenFailureText(port, portText);
        if (path) sio_BindDevice(port, "");
        return false;
    }
    m_port = port;
    m_bound = path;
    const ins::LineSettings& s = m_profile.line;
    const LineParity parity = s.parity == ins::Parity::None   ? LineParity::None
                              : s.parity == ins::Parity::Even ? LineParity::Even
                                                              : LineParity::Odd;
    // Empty when the framing has no mode word; the test of mode below then keeps it from being
    // dereferenced. For example, 7 data bits, even parity and 1 stop bit give 24 + 2 + 0 = 26.
    const std::optional<int> mode = LineModeOf({s.dataBits, parity, s.stopBits});
    const std::int16_t code = BaudToCode(s.baud);
    QSerialPort* serial = sio_serialPort(port);
    // A rate outside the baud table has a negative code. The framing is then set at 9600 first,
    // and the real rate is put directly on the QSerialPort afterwards.
    bool programmed = mode && sio_ioctl(port, code >= 0 ? code : BaudToCode(9600), *mode) == SIO_OK;
    if (programmed && code < 0) programmed = serial && serial->setBaudRate(s.baud);
    if (!programmed || !serial) {
        error = portText + ": cannot program the line to " + std::to_string(s.baud) + " bit/s";
        Close();
        return false;
    }
    sio_flowctrl(port, 0);
    sio_DTR(port, 1);
    sio_RTS(port, 1);
    sio_SetWriteTimeouts(port, kWriteTimeoutMs);
    m_readyRead = connect(serial, &QSerialPort::readyRead, this, &InstrumentLine::Arrived);
    // The init commands answer nothing: they go out at once, in order.
    std::vector<ins::Request> init;
    ins::Compose(m_profile, ins::Action::Init, 0.0, init);
    for (const ins::Request& r : init) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.text.data());
        if (sio_write(port, bytes, static_cast<int>(r.text.size())) != static_cast<int>(r.text.size())) {
            error = portText + ": cannot write to the port";
            Close();
            return false;
        }
    }
    return true;
}

void InstrumentLine::Close() {
    // Runs even with no port open, since an action may be pending then too; the rest needs m_port,
    // which is zeroed only after its last use.
    Drop();
    if (!m_port) return;
    disconnect(m_readyRead);
    sio_close(m_port);
    if (m_bound) sio_BindDevice(m_port, "");
    m_port = 0;
    m_bound = false;
}

void InstrumentLine::Drop() {
    m_timeout.stop();
    m_requests.clear();
    m_next = 0;
    m_done = nullptr;
}

void InstrumentLine::Do(ins::Action action, double valueC, std::function<void(const ins::Answer&)> done) {
    Drop();
    m_done = std::move(done);
    // Composing comes before the port check, so an action the profile refuses reports that refusal
    // even while the port is closed.
    const ins::Fault refused = ins::Compose(m_profile, action, valueC, m_requests);
    if (refused == ins::Fault::None && !m_port) {
        m_requests.clear();
        QTimer::singleShot(0, this, [this] { Finish({ins::Fault::PortFailed, 0.0, {}, false}); });
        return;
    }
    if (refused != ins::Fault::None) {
        QTimer::singleShot(0, this, [this, refused] { Finish({refused, 0.0, {}, false}); });
        return;
    }
    QTimer::singleShot(0, this, &InstrumentLine::SendNext);
}

void InstrumentLine::SendNext() {
    if (!m_done) return;
    // Reached when the action composed to no requests or when its last one expects no answer;
    // success is then reported with a default Answer.
    if (m_next >= m_requests.size()) {
        Finish({});
        return;
    }
    // What came before a request answers nothing of it.
    if (QSerialPort* serial = sio_serialPort(m_port)) serial->readAll();
    m_splitter.Clear();
    const ins::Request& r = m_requests[m_next];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(r.text.data());
    if (sio_deviceGone(m_port) ||
        sio_write(m_port, bytes, static_cast<int>(r.text.size())) != static_cast<int>(r.text.size())) {
        Finish({ins::Fault::PortFailed, 0.0, {}, false});
        return;
    }
    if (!r.answered) {
        ++m_next;
        QTimer::singleShot(0, this, &InstrumentLine::SendNext);
        return;
    }
    // From here until the timer stops, Arrived treats incoming bytes as the reply to
    // m_requests[m_next].
    m_timeout.start(r.timeoutMs);
}

void InstrumentLine::Arrived() {
    QSerialPort* serial = sio_serialPort(m_port);
    if (!serial) return;
    const QByteArray bytes = serial->readAll();
    // The bytes were already taken from the port, so whatever arrives while no reply is awaited is
    // discarded, including anything sent back after the init commands.
    if (!m_done || !m_timeout.isActive()) return;
    m_splitter.Feed(bytes.toStdString());
    const ins::Request& r = m_requests[m_next];
    if (m_splitter.Overflowed()) {
        m_timeout.stop();
        // The text reported is at most the first 64 bytes of the latest chunk, not of the whole
        // reply.
        Finish({ins::Fault::Garbage, 0.0, bytes.left(64).toStdString(), false});
        return;
    }
    const std::optional<std::string> line = m_splitter.Next();
    // The line is not complete yet: the timer keeps running from the time of sending, so a slow
    // trickle of bytes does not extend the wait.
    if (!line) return;
    m_timeout.stop();
    // Interpreted before Finish, which clears m_requests and would leave r dangling.
    const ins::Answer answer = ins::Interpret(m_profile, r, line);
    ++m_next;
    if (answer.fault != ins::Fault::None || m_next >= m_requests.size()) {
        Finish(answer);
        return;
    }
    QTimer::singleShot(0, this, &InstrumentLine::SendNext);
}

void InstrumentLine::TimedOut() {
    if (!m_done) return;
    // A vanished device is told apart from a silent one: the first is PortFailed, the second is
    // left to Interpret, which gets no line.
    const bool gone = sio_deviceGone(m_port);
    Finish(gone ? ins::Answer{ins::Fault::PortFailed, 0.0, {}, false}
                : ins::Interpret(m_profile, m_requests[m_next], std::nullopt));
}

void InstrumentLine::Finish(const ins::Answer& answer) {
    // The callback is moved out and the state reset before the call, so that done can start the
    // next action with Do without having it wiped afterwards.
    auto done = std::move(m_done);
    m_done = nullptr;
    m_requests.clear();
    m_next = 0;
    if (done) done(answer);
}

}  // namespace ktr
