// serve: the stations of one line polled over and over, each poll published to an MQTT broker, and
// writes taken by command topic. The cycle, the silent-station rule and the replug handling are
// watch --stations --reconnect's: the bus poll (ktr::bus::BusPoll) is the cycle and this command is
// its adapter to the RTU exchange and the broker. Runs until SIGTERM or SIGINT, then says "offline".
//
// One thread: the broker's link is driven between exchanges and while a cycle waits, so a write
// command or a reading never races the line. Writes go out between two stations' polls.
#include "cli/serve.h"

#include <poll.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <thread>

#include "bus/bus_poll.h"
#include "bus/station_scan.h"
#include "cli/bus.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/helper_program.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/port_return.h"
#include "cli/serve_gateway.h"
#include "cli/serve_mqtt.h"
#include "cli/serve_topics.h"
#include "cli/write.h"
#include "modbus/function_codes.h"
#include "records/local_time.h"
#include "transmitter/number_text.h"

namespace cli {

namespace {

// Service keeps a reference to this, so it has to last as long as the service runs. The password
// has no field of its own, only the file it is read from.
struct ServeArgs {
    std::string stations;
    double interval = 1.0;
    std::string mqtt;
    std::string topic;
    bool allowWrites = false;
    std::string clientId;
    std::string username;
    std::string passwordFile;
    std::string tlsCa;
    std::string gateway;
    long queue = kDefaultServeQueue;
};

// Flushed with each line, so a log that collects stderr shows it at once. The broker link and the
// gateway are given this function too.
void Log(const std::string& text) {
    std::cerr << "ktr5160-cli: " << text << std::endl;
}

// The longest wait in one step between cycles: the broker's keep-alive and a replug are seen to.
constexpr int kWaitStepMs = 100;
// The highest address a unit on the line may have; beyond it a request has no path.
constexpr int kLastStation = 247;
// Coil writes, which the gateway passes on only with --allow-writes like the others.
constexpr std::uint8_t kWriteSingleCoil = 0x05;
constexpr std::uint8_t kWriteMultipleCoils = 0x0F;

std::string NowText() {
    return records::LocalIsoTime(QDateTime::currentDateTime()).toStdString();
}

// The broker's password: the first line of --password-file, else the environment; never an argument.
std::optional<Failure> ReadCredentials(const ServeArgs& a, MqttSettings& s) {
    // The command line comes first; the environment is asked only when --username is missing or
    // empty.
    s.username = a.username;
    if (s.username.empty())
        if (const char* u = std::getenv(kServeUsernameVariable)) s.username = u;
    if (!a.passwordFile.empty()) {
        auto bytes = ReadInputFile(a.passwordFile, "password");
        if (auto* f = std::get_if<Failure>(&bytes)) return *f;
        std::string text = std::get<QByteArray>(bytes).toStdString();
        // Cut at the first CR or LF, so a line end of either kind is not taken into the password:
        // "abc\r\n" gives "abc". Without a line end the whole text counts, and spaces are kept.
        text = text.substr(0, text.find_first_of("\r\n"));
        // An empty first line stops the start, since going on would mean connecting without the
        // password the user meant to give.
        if (text.empty())
            return Failure{kExitFile, "file error",
                           "--password-file " + a.passwordFile + ": its first line is empty"};
        s.password = text;
        // Only a warning: the service starts with the password all the same.
        if (QFile(QString::fromStdString(a.passwordFile)).permissions() & QFileDevice::ReadOther)
            Log("warning: --password-file " + a.passwordFile + " is readable by every user (chmod 600 it)");
    } else if (const char* p = std::getenv(kServePasswordVariable)) {
        // Reached only without --password-file, so a file that was named is never overruled by the
        // environment.
        s.password = p;
    }
    // Checked here, while it can still be explained as a usage error, rather than left to a
    // refusal by the broker.
    if (!s.password.empty() && s.username.empty())
        return Usage("serve: a password needs a user name: give --username or " +
                     std::string(kServeUsernameVariable));
    return std::nullopt;
}

// Owns the serial connection and the poll, and borrows the broker link and the gateway. Session()
// being null is the one sign that the line is away: LineLost makes it so, Reopen ends it, and
// whatever uses the line tests it first. Everything runs on the caller's thread, so no member
// needs a lock, but a slow exchange holds up the broker and the masters as well.
class Service {
  public:
    // Apart from the poll, which starts without stations until Run sets them, only references are
    // stored: the arguments must outlive the service.
    Service(const Globals& g, const ServeArgs& a, const ServeTopics& topics, MqttLink& mqtt,
            ModbusGateway& gateway)
        : m_g(g),
          m_a(a),
          m_topics(topics),
          m_mqtt(mqtt),
          m_gateway(gateway),
          m_poll({}, ktr::bus::kDefaultSlowEvery) {}

    // Returns only for a first connection that fails or after a stop. A line lost later is waited
    // for, not reported as an exit.
    int Run(const std::vector<int>& stations) {
        m_poll.SetStations(stations);
        // Rounded, not cut, so that a product just under a whole millisecond does not lose one:
        // 0.25 s gives 250.
        m_poll.SetPeriodMs(static_cast<int>(std::lround(m_a.interval * 1000.0)));
        auto connected = Connect(m_g);
        if (auto* f = std::get_if<Failure>(&connected)) return Report(*f, false);
        m_connection = std::move(std::get<Connection>(connected));
        SetUp();
        // Made once the port has opened; Reopen asks it where the port is to be found after a
        // loss.
        m_returning = std::make_unique<Returning>(m_g);

        m_mqtt.SetSubscription(m_topics.Commands());
        // Set before the loop first services the link. After a break the broker may have published
        // the will, "offline", so "online" is said again, along with each station's last status.
        // Status() alone would not repeat those, since it publishes changes only.
        m_mqtt.OnConnected([this] {
            m_mqtt.Publish(m_topics.Status(), "online", true, false, true);
            for (const auto& [address, status] : m_shown)
                m_mqtt.Publish(m_topics.StationStatus(address), status, true, false);
        });
        m_mqtt.SetLog(Log);
        m_gateway.SetLog(Log);
        Log("serving stations " + ktr::bus::StationListText(stations) + " of " + m_g.port + " as " +
            m_topics.prefix + (m_a.allowWrites ? ", writes allowed" : ", writes off") +
            (m_gateway.Listening() ? "; Modbus TCP gateway on " + m_gateway.Address() : ""));

        using Clock = std::chrono::steady_clock;
        // One pass is one cycle over the stations and the wait for the next. A stop is looked for
        // between exchanges, not within one.
        while (!Interrupted()) {
            // With the line away there is nothing to poll. WaitUntil looks for the port meanwhile
            // and returns early once it is open, and the loop then starts with a fresh test for a
            // stop.
            if (!Session()) {
                WaitUntil(Clock::now() + std::chrono::milliseconds(m_poll.PeriodMs()));
                continue;
            }
            m_poll.Begin(m_g.fine, m_g.wide);
            // Kept across the reads of one station, so its row carries the time its poll began.
            std::string time;
            bool gone = false;
            while (const auto read = m_poll.Next()) {
                // The temperatures are the first read of a station's poll, so this is where one
                // station ends and the next begins. A write taken here cannot fall between two
                // reads that go into the same row.
                if (read->plan.quantity == ktr::Quantity::Temperatures) {
                    // Between two stations' polls: the broker, the writes and the gateway's requests.
                    m_mqtt.Service(0);
                    TakeCommands();
                    ServeGateway();
                    // The calls above may themselves have lost the line, which leaves no session
                    // for the exchange below.
                    if (Interrupted() || !Session()) break;
                    time = NowText();
                }
                m_poll.Sent();
                const auto reply = Session()->Exchange(read->plan.text);
                // A port failure is no station's fault, so it goes to LineLost and not into the
                // poll as this read's result. Every other failure is passed on as the station's
                // outcome.
                if (const auto* f = std::get_if<Failure>(&reply); f && f->exitCode == kExitPort) {
                    LineLost(f->message);
                    gone = true;
                    break;
                }
                // Gives a result only with the last read of a station; until then the loop goes on
                // with its next read.
                std::optional<ktr::bus::PollEnd> end = m_poll.Ended(ReadEndOf(reply));
                if (!end) continue;
                end->row.time = time;
                Published(*end);
            }
            // What remains here is a cycle cut short by a stop while the line still works. After a
            // lost line the poll was already told through Lost().
            if (!gone && Session() && !m_poll.Done()) m_poll.Clear();
            WaitUntil(Clock::now() + std::chrono::milliseconds(m_poll.NextDueInMs()));
        }

        // A clean stop: "offline" in place of the will, after what still waits (briefly).
        m_mqtt.Publish(m_topics.Status(), "offline", true, false);
        // Bounded, so a broker that is away cannot keep the process from ending; what is left is
        // counted in the log.
        m_mqtt.Flush(kStopFlushMs);
        if (m_mqtt.Queued() > 0)
            Log("stopped with " + std::to_string(m_mqtt.Queued()) +
                " message(s) not delivered to the broker");
        // Comes last: after a clean disconnect the broker does not send the will, so the "offline"
        // above has to be out before it.
        m_mqtt.Disconnect();
        Log("stopped");
        return kExitOk;
    }

  private:
    // The type needs its namespace here because the method of the same name hides it inside the
    // class.
    cli::Session* Session() { return m_connection.session.get(); }

    // As watch --stations: a poll is not retried, a silent station costs its time-out and no quiet after.
    void SetUp() {
        // Both settings belong to the session, so this is needed after each connect and after a
        // write that raised the retries. It needs an open session.
        Session()->SetRetries(0);
        Session()->SetQuietAfterNoReplyMs(ktr::bus::kQuietAfterNoAnswerMs);
    }

    // Publishes changes only. A station seen for the first time has an empty text here, which
    // equals no status, so its first one goes out.
    void Status(int address, const char* status) {
        std::string& shown = m_shown[address];
        if (shown == status) return;
        shown = status;
        m_mqtt.Publish(m_topics.StationStatus(address), status, true, false);
    }

    // The order counts: the ID is read before the reading is made, so the first good reading
    // already carries it, and the status goes out ahead of the reading it belongs to.
    void Published(const ktr::bus::PollEnd& end) {
        const int address = end.row.station;
        if (end.fellSilent)
            Log("station " + std::to_string(address) + " does not answer: polled once in " +
                std::to_string(m_poll.SlowEvery()) + " cycles until it answers");
        if (end.cameBack) Log("station " + std::to_string(address) + " answers again");
        // A negative ID means not known yet. It is asked for only after a good poll, so a silent
        // station does not cost a second time-out.
        if (end.station->id < 0 && end.row.outcome == ktr::Outcome::Good) ReadId(address);
        // Looked up again after ReadId, so the ID used below is the one just stored.
        const ktr::bus::Station* station = m_poll.Find(address);
        Status(address, station->silent ? "silent" : "online");
        // The count goes up with each reading made, delivered or not, starting at 1. As the queue
        // drops old readings when it is full, a gap in the numbers shows a subscriber that some
        // are missing.
        m_mqtt.Publish(m_topics.Reading(address),
                       ReadingJson(end.row, ++m_seq[address], station->id).toStdString(), false, true);
    }

    // The hardware ID, once per unit (again after a replug, which may bring another unit).
    void ReadId(int address) {
        const auto plan = ktr::PlanRead(ktr::Quantity::HardwareId, 0, false, false, address);
        if (!plan) return;
        // A failed read is left at that: the ID stays negative, and the next good poll asks again.
        const auto values = Session()->Read(*plan);
        if (const auto* v = std::get_if<std::vector<ktr::Value>>(&values);
            v && !v->empty() && v->front().number)
            m_poll.SetId(address, static_cast<int>(*v->front().number));
    }

    // Brings everything to the state "line away": the poll is told, the connection closed, the
    // stations shown as silent. Callers must not use the session after this without testing it.
    void LineLost(const std::string& message) {
        m_poll.Lost();
        m_connection.session.reset();  // before the line it talks over
        m_connection.line.reset();
        m_lostAt = QDateTime::currentDateTime();
        // The cycle that broke counts as the first one lost; WaitUntil adds one for each wait that
        // passes without the port.
        m_lostCycles = 1;
        for (const ktr::bus::Station& s : m_poll.Stations()) {
            Status(s.address, "silent");
            // Forgetting the ID makes Published read it again once the station answers.
            m_poll.SetId(s.address, -1);
        }
        Log(message + "; waiting for the same adapter");
    }

    // False means not yet, and the caller tries again later. Failures are not logged, since during
    // a long absence this runs several times a second.
    bool Reopen() {
        const auto where = m_returning->Where();
        if (!where) return false;
        // Only the copy gets the new port name. The service's own settings keep the name it was
        // started with, which the log goes on using.
        Globals again = m_g;
        again.port = *where;
        auto c = Connect(again);
        if (!std::holds_alternative<Connection>(c)) return false;
        m_connection = std::move(std::get<Connection>(c));
        // The new session starts with the retries of the command line, so the poll's settings are
        // put in again.
        SetUp();
        // The seconds are cut, not rounded: an absence of 4,900 ms is logged as 4 s.
        Log(m_g.port + " is back as " + *where + " after " +
            std::to_string(m_lostAt.msecsTo(QDateTime::currentDateTime()) / 1000) + " s; " +
            std::to_string(m_lostCycles) + " cycle(s) lost");
        return true;
    }

    // Until `next`, serving the broker and the commands; a port that is away is looked for meanwhile,
    // and once it is open again the next cycle starts at once.
    void WaitUntil(std::chrono::steady_clock::time_point next) {
        using Clock = std::chrono::steady_clock;
        // Noted on entry, so that only a wait that began without the line counts as a lost cycle.
        // A line lost during the wait is already counted by LineLost.
        const bool away = !Session();
        std::vector<pollfd> fds;
        while (!Interrupted() && Clock::now() < next) {
            // The poll below takes this or 100 ms, whichever is less: with 3,000 ms left it sleeps
            // at most 100, with 40 left at most 40.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            // Woken by the broker, a master or the time; the broker's keep-alive is seen to meanwhile.
            fds.clear();
            m_gateway.AddPollFds(fds);
            // There is no socket while the broker is not connected. POLLOUT is asked for only with
            // something to send; a socket is writable nearly all the time, and the poll would
            // otherwise return at once, over and over.
            if (const int mqtt = m_mqtt.Socket(); mqtt >= 0)
                fds.push_back({mqtt, static_cast<short>(POLLIN | (m_mqtt.WantWrite() ? POLLOUT : 0)), 0});
            ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 0, kWaitStepMs)));
            // The link is serviced first, so messages that have just come in are carried out in
            // the same pass.
            m_mqtt.Service(0);
            TakeCommands();
            ServeGateway();
            // Looks for the port at most five times a second. The time is noted before the
            // attempt, so a slow one counts towards the pause. m_looked starts at the clock's
            // zero, so the first look does not wait.
            if (!Session() && Clock::now() - m_looked >= std::chrono::milliseconds(200)) {
                m_looked = Clock::now();
                if (Reopen()) return;
            }
        }
        if (away && !Session()) ++m_lostCycles;
    }

    // The masters' requests, each as RTU on the line and its answer back in their transaction.
    void ServeGateway() {
        // Process takes care of the sockets, Take hands out one request at a time. Every path
        // through the loop answers its request exactly once, since a master waits for its
        // transaction.
        m_gateway.Process();
        while (auto r = m_gateway.Take()) {
            const ktr::MbapRequest& q = r->request;
            const std::uint8_t function = q.pdu.front();
            // Sorted by function code alone; whatever is not one of these four is passed on as a
            // request that writes nothing.
            const bool write = function == ktr::kWriteSingleRegister ||
                               function == ktr::kWriteMultipleRegisters || function == kWriteSingleCoil ||
                               function == kWriteMultipleCoils;
            // Unit 0 is the broadcast address in Modbus, to which no unit replies, so it is
            // refused along with those above 247. Once a request has lost the line, those still
            // waiting behind it end here too.
            if (q.unit < 1 || q.unit > kLastStation || !Session() || Interrupted()) {
                m_gateway.Answer(*r, ktr::ExceptionPdu(function, ktr::kGatewayPathUnavailable));
                continue;
            }
            // Refused without touching the line, with the code for a function the unit does not
            // support.
            if (write && !m_a.allowWrites) {
                m_gateway.Answer(*r, ktr::ExceptionPdu(function, ktr::kIllegalFunction));
                continue;
            }
            ktr::Bytes rtu;
            // An RTU request is the unit's address followed by the PDU: unit 5 with 03 00 00 00 01
            // gives 05 03 00 00 00 01.
            rtu.reserve(1 + q.pdu.size());
            rtu.push_back(q.unit);
            for (const std::uint8_t b : q.pdu) rtu.push_back(b);
            const auto reply = Session()->Exchange(ktr::GetHEXString(rtu));
            if (const auto* bytes = std::get_if<ktr::Bytes>(&reply)) {
                // The address in front and the checksum at the end belong to RTU, not to the PDU:
                // of 05 03 02 01 2C and its checksum, 03 02 01 2C goes back. The gateway puts the
                // answer into the master's transaction.
                m_gateway.Answer(*r, ktr::Bytes(bytes->begin() + 1, bytes->end() - ktr::kCrcBytes));
                continue;
            }
            const Failure& f = std::get<Failure>(reply);
            // The unit's own refusal is passed on unchanged: bytes 1 and 2 are the function with
            // its top bit set and the exception code, so 05 83 02 gives 83 02. The length test
            // makes sure both are there.
            if (f.outcome == ktr::Outcome::Exception && f.received.size() >= ktr::kExceptionReplyBytes) {
                m_gateway.Answer(*r, ktr::Bytes(f.received.begin() + 1, f.received.begin() + 3));
                continue;
            }
            // The master learns whether the line itself is gone or the unit gave no usable reply.
            m_gateway.Answer(*r, ktr::ExceptionPdu(function, f.exitCode == kExitPort
                                                                 ? ktr::kGatewayPathUnavailable
                                                                 : ktr::kGatewayTargetFailedToRespond));
            // After the answer, so the master is not left waiting while the loss is dealt with.
            if (f.exitCode == kExitPort) LineLost(f.message);
        }
    }

    void Result(int address, bool ok, const std::string& message, const std::string& label,
                const std::string& payload) {
        // Published under the station's topic and logged as well, so a command leaves a trace even
        // when nobody subscribes to the results.
        m_mqtt.Publish(m_topics.Result(address), ResultJson(ok, message, label, payload).toStdString(), false,
                       false);
        Log("station " + std::to_string(address) + ": " + (label.empty() ? "write" : label) + " " + payload +
            ": " + (ok ? "written: " : "not written: ") + message);
    }

    void TakeCommands() {
        for (const MqttInbound& in : m_mqtt.TakeInbound()) Command(in);
    }

    void Command(const MqttInbound& in) {
        // An empty message is how a retained one is cleared from the broker: nothing to carry out.
        if (in.payload.empty()) return;
        // The checks run from what costs nothing to what needs the line, and each one returns with
        // its own reason. Nothing is sent before all of them have passed.
        const SetCommand c = ParseSetTopic(m_topics, in.topic);
        if (!c.error.empty()) {
            // The result topic belongs to a station, so a bad topic is answered only if it names
            // one that is served here; otherwise the message is dropped.
            if (c.address > 0 && m_poll.Find(c.address)) Result(c.address, false, c.error, "", in.payload);
            return;
        }
        if (!m_poll.Find(c.address)) {
            Log(in.topic + ": station " + std::to_string(c.address) + " is not served on this line");
            return;
        }
        // A broker hands a retained message out again at each new subscription, so an old write
        // would be repeated with every restart or reconnect.
        if (in.retained)
            return Result(
                c.address, false,
                "a retained command is not carried out: publish write commands without the retain flag",
                c.label, in.payload);
        if (!m_a.allowWrites)
            return Result(c.address, false, "writes are off: the service runs without --allow-writes",
                          c.label, in.payload);
        const bool offset = c.target == ktr::WriteTarget::Offset;
        const auto number = ktr::ParseDecimalText(in.payload);
        if (!number)
            return Result(c.address, false, "'" + in.payload + "' is not a number", c.label, in.payload);
        // The value functions restore uses, with one difference in what follows: a value the
        // register has to round is accepted here and the rounding noted.
        auto value =
            offset ? OffsetValue(c.label, *number, in.payload) : BValue(c.label, *number, in.payload);
        if (const auto* e = std::get_if<std::string>(&value))
            return Result(c.address, false, *e, c.label, in.payload);
        // Tested after the value, so a bad number gets its own message even while the adapter is
        // unplugged.
        if (!Session())
            return Result(c.address, false, "the line is away (adapter unplugged): not written", c.label,
                          in.payload);
        if (Interrupted())
            return Result(c.address, false, "the service is stopping: not written", c.label, in.payload);
        const RegisterValue& v = std::get<RegisterValue>(value);
        // One channel with one value, where restore sends all eight at once.
        WriteRequest w{c.target, offset ? "offset" : "b", c.channel, {v.text}, ""};
        // An offset sent as 1.234 does not fit the register's 0.01 °C; the note tells the sender
        // what is held instead.
        if (v.rounded) w.note = c.label + ": " + in.payload + " rounded to " + v.held;
        auto plan = PlanOf(c.address, w);
        if (const auto* f = std::get_if<Failure>(&plan))
            return Result(c.address, false, f->message, c.label, in.payload);
        const auto& p = std::get<ktr::WritePlan>(plan);
        // The write gets the answer time a button press has; the poll's own settings come back after it.
        Session()->SetRetries(m_g.retries);
        auto report = WriteVerified(*Session(), c.address, w, p);
        // Done before the outcome is looked at, so it holds for a failed write too. It must stay
        // ahead of LineLost, which leaves no session to set.
        SetUp();
        if (const auto* f = std::get_if<Failure>(&report)) {
            // The sender hears of the failure first; then a lost port is handled as it is in the
            // poll.
            Result(c.address, false, f->message, c.label, in.payload);
            if (f->exitCode == kExitPort) LineLost(f->message);
            return;
        }
        WriteReport r = std::get<WriteReport>(report);
        // The rounding note goes in front of any note the write itself made, separated by a
        // semicolon.
        if (!w.note.empty()) r.note = w.note + (r.note.empty() ? "" : "; " + r.note);
        std::string text = WriteText(p.readBack.quantity, r);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // The trailing line ends are gone by now, and the inner ones become semicolons, so the
        // result stays on one line in the log: "a\nb\n" ends as "a;b".
        for (char& ch : text)
            if (ch == '\n') ch = ';';
        // Success needs both: the registers were read back, and they hold what was written. A
        // write that could not be checked is reported as not written.
        Result(c.address, r.checked && r.verified, text, c.label, in.payload);
    }

    const Globals& m_g;
    const ServeArgs& m_a;
    const ServeTopics& m_topics;
    MqttLink& m_mqtt;
    ModbusGateway& m_gateway;
    ktr::bus::BusPoll m_poll;
    // Holds the line and the session over it; both are empty while the adapter is away.
    Connection m_connection;
    std::unique_ptr<Returning> m_returning;
    std::map<int, std::string> m_shown;  // each station's status as last published
    std::map<int, long long> m_seq;      // each station's readings made so far
    QDateTime m_lostAt;
    long m_lostCycles = 0;
    // When the port was last looked for; WaitUntil paces its attempts by it, across one wait and
    // the next.
    std::chrono::steady_clock::time_point m_looked{};
};

// Each argument is checked before the service connects to the line, so a mistake in one ends the
// start with its own message.
int RunServe(const Globals& g, const ServeArgs& a) {
    std::vector<int> stations;
    std::string error;
    if (!ktr::bus::ParseStations(a.stations, stations, error))
        return Report(Usage("serve: --stations: " + error), false);
    MqttSettings s;
    if (!ParseBrokerUrl(a.mqtt, s, error)) return Report(Usage("serve: --mqtt: " + error), false);
    // Checked below whichever way it came, so a prefix made from the port's name has to be valid
    // as well.
    ServeTopics topics{a.topic.empty() ? DefaultPrefix(g.port) : a.topic};
    if (!ValidPrefix(topics.prefix, error)) return Report(Usage("serve: " + error), false);
    if (!a.tlsCa.empty()) {
        if (!QFileInfo(QString::fromStdString(a.tlsCa)).isFile())
            return Report(Failure{kExitFile, "file error", "--tls-ca " + a.tlsCa + ": no such file"}, false);
        s.tls = true;
        s.caFile = a.tlsCa;
    }
    if (auto f = ReadCredentials(a, s)) return Report(*f, false);
    // The part after the first slash names the client: "ktr5160/line1" gives "ktr5160-line1".
    // Without a slash find() returns npos, and adding 1 makes that 0, so the whole prefix is used.
    // Two services on one broker need different IDs, since a broker drops the older connection
    // when the same ID connects again.
    s.clientId =
        a.clientId.empty() ? "ktr5160-" + topics.prefix.substr(topics.prefix.find('/') + 1) : a.clientId;
    // The broker publishes this by itself if the connection ends without a disconnect, so a crash
    // also shows as "offline".
    s.willTopic = topics.Status();
    s.willPayload = "offline";
    ModbusGateway gateway;
    // Done before the link and the service are made, so an address already in use ends the start.
    if (!a.gateway.empty() && !gateway.Listen(a.gateway, error))
        return Report(Failure{kExitPort, "port error", "--gateway: " + error}, false);
    MqttLink mqtt(s, static_cast<std::size_t>(a.queue));
    // A stop comes between two exchanges, and the service then says "offline" and leaves the broker
    // cleanly: the hold, kept to the program's end, gives it that moment (the interrupt ends the program
    // after it all the same).
    StopGracefully(kExitOk);
    // Static storage with a placement new keeps the destructor from running when this function
    // returns, which an ordinary local could not do. The alignment has to be given because the
    // storage is a plain byte array.
    alignas(InterruptHold) static unsigned char holdStorage[sizeof(InterruptHold)];
    new (holdStorage) InterruptHold;  // never destroyed: it lasts until the process is gone
    // Declared after the objects it refers to, so it is destroyed before them.
    Service service(g, a, topics, mqtt, gateway);
    return service.Run(stations);
}

}  // namespace

Command AddServe(CLI::App& app, Globals& g) {
    // Kept alive by the returned lambda: the parser writes into it after this function has
    // returned, and the service then reads from it for its whole run.
    auto a = std::make_shared<ServeArgs>();
    auto* serve = app.add_subcommand("serve", kServeDescription);
    serve
        ->add_option("--stations", a->stations,
                     "the stations of the line, as 1,2,5-9; a silent one is polled once in " +
                         std::to_string(ktr::bus::kDefaultSlowEvery) + " cycles until it answers")
        ->required();
    // 0 is allowed as well and leaves no pause between cycles beyond what the poll itself asks
    // for.
    serve->add_option("--interval", a->interval, "from one cycle to the next, " + DurationNote(TimeUnit::S))
        ->transform(Duration(0.0, 86400.0, TimeUnit::S, "a number of seconds"))
        ->capture_default_str();
    serve
        ->add_option("--mqtt", a->mqtt,
                     "the broker: mqtt://HOST[:PORT] (1883), mqtts://HOST[:PORT] (TLS, 8883)")
        ->required();
    serve->add_option("--topic", a->topic, "the topics' prefix (default: ktr5160/ and the port's name)");
    serve->add_flag("--allow-writes", a->allowWrites,
                    "carry out write commands (PREFIX/ADDR/set/offset/CHn, .../set/b/CHn); off by default");
    serve->add_option(
        "--gateway", a->gateway,
        "a Modbus TCP gateway to the line's units on HOST:PORT, or PORT on loopback; its writes "
        "only with --allow-writes");
    serve->add_option("--client-id", a->clientId,
                      "the MQTT client id (default: ktr5160- and the port's name)");
    serve->add_option("--username", a->username,
                      std::string("the broker's user name (or ") + kServeUsernameVariable + ")");
    serve->add_option("--password-file", a->passwordFile,
                      std::string("a file whose first line is the broker's password (or ") +
                          kServePasswordVariable + "); never on the command line");
    serve->add_option("--tls-ca", a->tlsCa,
                      "TLS to the broker, its certificate checked against this CA file");
    // At least 1, so the cast to an unsigned size in RunServe cannot meet a negative number.
    serve
        ->add_option("--queue", a->queue,
                     "messages kept while the broker is away; beyond, the oldest readings go")
        ->check(Whole(1, 10000000, "a whole number of messages"))
        ->capture_default_str();
    // These two go into the globals, not the service's own arguments, because Run takes them from
    // there at the start of each cycle.
    serve->add_flag("--fine", g.fine, "temperatures in 0.01 °C");
    serve->add_flag("--wide", g.wide, "32-bit resistances (above 65 kΩ)");
    return {serve, [&g, a] { return RunServe(g, *a); }};
}

}  // namespace cli
