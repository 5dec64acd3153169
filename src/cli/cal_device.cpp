/*
 * Runs calibration steps against a transmitter on a serial session and turns what happened into an
 * exit failure for the command line. Register reads and writes block while they are made, but
 * their results are queued and handed over from one loop, which also fires timers and checks for
 * an interrupt. The calibration runner is driven by that loop and keeps its session through a
 * journal that saves to the records store and to a file. Its reports pile up in order, and the
 * failure text is worked out from them afterwards, together with the device's last recorded
 * failure.
 */
#include "cli/cal_device.h"

#include <QDateTime>
#include <chrono>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/interrupt.h"
#include "cli/write.h"
#include "records/session_file.h"
#include "records/store.h"
#include "transmitter/register_map.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock, so that a change of the system time cannot move timers or elapsed
// times.
double Now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Plans and makes one read in a single call. The two flags choose the form of the reading:
// LineDevice::Read sets fine for temperatures and wide for resistances, and the identity reads
// leave both off.
std::variant<std::vector<ktr::Value>, Failure> ReadAll(Session& session, ktr::Quantity q, int station,
                                                       bool fine = false, bool wide = false) {
    const auto plan = ktr::PlanRead(q, 0, fine, wide, station);
    return session.Read(*plan);
}

const char* QuantityName(ktr::Quantity q) {
    switch (q) {
        case ktr::Quantity::HardwareId:
            return "hardware ID";
        case ktr::Quantity::StationAddress:
            return "station address";
        case ktr::Quantity::BaudRate:
            return "baud rate";
        case ktr::Quantity::Parity:
            return "parity";
        case ktr::Quantity::StopBits:
            return "stop bits";
        case ktr::Quantity::Offsets:
            return "offsets";
        case ktr::Quantity::BValues:
            return "B values";
        default:
            return "readings";
    }
}

// Channels {1, 4} give "CH1, CH4"; an empty list gives an empty string.
std::string Channels(const std::vector<int>& channels) {
    std::string out;
    for (int ch : channels) out += (out.empty() ? "CH" : ", CH") + std::to_string(ch);
    return out;
}

}  // namespace

// Looks at the first value alone. An empty list and a first value marked as not present end in the
// same failure, so the caller may use the returned value without testing it again.
std::variant<ktr::Value, Failure> SingleValue(ktr::Quantity quantity, const std::vector<ktr::Value>& values) {
    if (!values.empty() && values.front().present) return values.front();
    // Named by what was asked for: a reply that gave no value has no label to borrow.
    return Failure{kExitBadReply, "bad reply",
                   std::string("the transmitter's ") + QuantityName(quantity) + " is missing"};
}

// Makes five separate reads, one per quantity, and gives up at the first that fails or brings no
// value, so a returned identity is never half filled.
std::variant<cal::Identity, Failure> ReadIdentity(Session& session, int station) {
    cal::Identity id;
    for (const auto q : {ktr::Quantity::HardwareId, ktr::Quantity::StationAddress, ktr::Quantity::BaudRate,
                         ktr::Quantity::Parity, ktr::Quantity::StopBits}) {
        auto values = ReadAll(session, q, station);
        if (auto* f = std::get_if<Failure>(&values)) return *f;
        auto single = SingleValue(q, std::get<std::vector<ktr::Value>>(values));
        if (auto* f = std::get_if<Failure>(&single)) return *f;
        const ktr::Value& v = std::get<ktr::Value>(single);
        const ktr::Reading& r = v.reading;
        switch (q) {
            case ktr::Quantity::HardwareId:
                id.hardwareId = v.text;
                break;
            case ktr::Quantity::StationAddress:
                id.station = static_cast<int>(r.raw);
                break;
            case ktr::Quantity::BaudRate:
                // The baud rate comes from the decoded number, not from the raw register as
                // station, parity and stop bits do. Without a decoded number it becomes 0.
                id.baud = v.number ? static_cast<int>(*v.number) : 0;
                break;
            case ktr::Quantity::Parity:
                id.parityCode = static_cast<int>(r.raw);
                break;
            default:
                id.stopBitsCode = static_cast<int>(r.raw);
                break;
        }
    }
    return id;
}

// ---- the device ------------------------------------------------------------------------------------

LineDevice::LineDevice(Session* line, int station) : m_line(line), m_station(station), m_start(Now()) {}

// The exchange is finished before this returns, yet done is not called here: it waits in m_due
// until Run takes it. The caller can thus finish its own state changes before the answer arrives,
// and chained reads do not nest ever deeper on the stack.
void LineDevice::Read(ktr::Quantity quantity, std::function<void(const cal::ReadEnd&)> done) {
    cal::ReadEnd end;
    // Stays Cancelled when there is no line to read from.
    end.outcome = ktr::Outcome::Cancelled;
    const bool temperatures = quantity == ktr::Quantity::Temperatures;
    const bool resistances = quantity == ktr::Quantity::Resistances;
    if (m_line) {
        auto values = ReadAll(*m_line, quantity, m_station, temperatures, resistances);
        if (auto* f = std::get_if<Failure>(&values)) {
            m_failure = *f;
            // A failure that carries no outcome of its own is passed on as BadFrame.
            end.outcome = f->outcome.value_or(ktr::Outcome::BadFrame);
        } else {
            end.outcome = ktr::Outcome::Good;
            for (const ktr::Value& v : std::get<std::vector<ktr::Value>>(values))
                end.readings.push_back(v.reading);
            // A reply without readings still ends as Good with an empty list. The failure is
            // recorded here so that FailureOf can name the missing quantity.
            if (end.readings.empty())
                m_failure =
                    Failure{kExitBadReply, "bad reply",
                            std::string("the transmitter's ") + QuantityName(quantity) + " is missing"};
        }
    }
    m_due.push_back([done = std::move(done), end] { done(end); });
}

// Checks the value, plans the write, then sends it, each stage running only if the one before
// succeeded. A value or plan that is refused reaches the callback as Cancelled with a usage error
// recorded, and nothing is sent. As with Read, the callback is queued for Run.
void LineDevice::Write(const cal::RegisterWrite& w, std::function<void(const cal::WriteEnd&)> done) {
    cal::WriteEnd end;
    end.outcome = ktr::Outcome::Cancelled;
    const bool offset = w.quantity == ktr::Quantity::Offsets;
    const std::string label = std::string(offset ? "offset " : "B value ") + "CH" + std::to_string(w.channel);
    // Offsets arrive as whole hundredths and OffsetValue takes units, hence the division; dividing
    // as double keeps the fraction. B values go through unscaled.
    const auto value =
        offset ? OffsetValue(label, w.value / double(ktr::reg::kHundredths), "") : BValue(label, w.value, "");
    if (const auto* e = std::get_if<std::string>(&value)) {
        m_failure = Failure{kExitUsage, "usage error", *e};
    } else if (m_line) {
        const auto plan =
            ktr::PlanWrite(offset ? ktr::WriteTarget::Offset : ktr::WriteTarget::BValue, w.channel,
                           {std::get<RegisterValue>(value).text}, m_station, m_station);
        if (std::get_if<ktr::FieldError>(&plan)) {
            m_failure = Failure{kExitUsage, "usage error", label + " cannot be written"};
        } else {
            auto report = m_line->Write(std::get<ktr::WritePlan>(plan));
            if (auto* f = std::get_if<Failure>(&report)) {
                m_failure = *f;
                // Puts the register in front, as in "offset CH3: ...", since the session's own
                // message need not say which channel was being written.
                m_failure->message = label + ": " + f->message;
                end.outcome = f->outcome.value_or(ktr::Outcome::BadFrame);
            } else {
                // An exchange that went through is Good only if the report says verified;
                // otherwise the outcome is NotKept.
                end.outcome =
                    std::get<WriteReport>(report).verified ? ktr::Outcome::Good : ktr::Outcome::NotKept;
            }
        }
    }
    m_due.push_back([done = std::move(done), end] { done(end); });
}

// Forgets callbacks and timers that have not run yet. Exchanges already made on the line are not
// undone; only their results go undelivered.
void LineDevice::Drop() {
    m_due.clear();
    m_timers.clear();
}

double LineDevice::Seconds() {
    return Now() - m_start;
}

std::int64_t LineDevice::WallMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Due times are counted from the device's construction, on the same scale as Seconds: 250 ms asked
// for at 2.0 s is due at 2.25.
void LineDevice::After(int ms, std::function<void()> fn) {
    m_timers.emplace(Seconds() + ms / 1000.0, std::move(fn));
}

// Returns when stop says so or when neither callbacks nor timers are left. Waiting results go
// before timers, even overdue ones, and stop is asked again before each callback and each sleep.
void LineDevice::Run(const std::function<bool()>& stop) {
    while (!(stop && stop())) {
        if (!m_due.empty()) {
            // Taken out of the queue before it is called, because the callback may queue more work
            // or call Drop, which would destroy a function still held in the queue.
            auto fn = std::move(m_due.front());
            m_due.erase(m_due.begin());
            fn();
            continue;
        }
        if (m_timers.empty()) return;
        const double wait = m_timers.begin()->first - Seconds();
        if (wait > 0) {
            // In short steps, so that an interrupt is seen within a moment.
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.05)));
            continue;
        }
        auto fn = std::move(m_timers.begin()->second);
        m_timers.erase(m_timers.begin());
        fn();
    }
}

// ---- the journal -----------------------------------------------------------------------------------

void FileJournal::Track(const std::string& id) {
    m_version = records::kNotSaved;
    if (!m_store) return;
    cal::Session stored;
    records::SessionVersion version = records::kNotSaved;
    if (m_store->Load(QString::fromStdString(id), stored, version)) m_version = version;
}

// Without a store there is nothing to save and this counts as success. The reason is filled in
// only on failure.
bool FileJournal::Commit(const cal::Session& session, std::string* why) {
    if (!m_store) return true;
    // Save works on a copy, so a failed save leaves m_version at the last version known to be
    // stored.
    records::SessionVersion version = m_version;
    const records::Status saved = m_store->Save(session, version);
    if (saved) m_version = version;
    if (!saved) *why = saved.message.toStdString();
    return saved.ok();
}

// An empty file name means no copy is wanted, which counts as success.
bool FileJournal::Copy(const cal::Session& session, std::string* why) {
    if (m_file.empty()) return true;
    const records::Status written = records::WriteSessionFile(QString::fromStdString(m_file), session);
    if (!written) *why = written.message.toStdString();
    return written.ok();
}

// ---- one step ----------------------------------------------------------------------------------------

Driven::Driven(Session* line, int station, records::Store* store, const std::string& file)
    : device(line, station), journal(store, file), runner(device, device, journal) {
    runner.onReport = [this](const cal::Report& r) { reports.push_back(r); };
    runner.onSample = [this] {
        // Tested at each sample, so onSample may be set or cleared after construction.
        if (onSample) onSample();
    };
}

cal::Refusal Driven::Take(const cal::Session& session) {
    // Has to come before the runner takes the session, so that a later Commit saves against the
    // stored version of this session.
    journal.Track(session.id);
    return runner.Take(session, true);  // each step has read the unit's ID first
}

void Driven::Run() {
    device.Run([] { return Interrupted(); });
    // An interrupt that comes after the step has finished must not mark it as interrupted, hence
    // the test for Busy.
    if (Interrupted() && runner.Busy()) runner.Interrupt(cal::Interruption::ByTechnician);
}

// Gives the first report of that event, or null. The pointer leads into reports, so do not keep it
// while the runner may add more.
const cal::Report* Driven::Told(cal::Event event) const {
    for (const cal::Report& r : reports)
        if (r.event == event) return &r;
    return nullptr;
}

// Channel 2's offset and channel 3's B value give "CH2 offset, CH3 B value".
std::string WrittenText(const std::vector<cal::WriteTrace>& written) {
    std::string out;
    for (const cal::WriteTrace& w : written)
        out += (out.empty() ? "" : ", ") + ("CH" + std::to_string(w.channel)) +
               (w.bValue ? " B value" : " offset");
    return out;
}

// Goes through the reports in the order they came and returns at the first that means failure.
// Applied and Restored do not end the search: they collect what was written, so that a later
// failure can tell the user which registers have changed. No value means that no report told of a
// failure.
std::optional<Failure> Driven::FailureOf(const std::string& file) const {
    std::vector<cal::WriteTrace> written;  // by this step, before what failed
    for (const cal::Report& r : reports) {
        const Failure exchange = device.LastFailure().value_or(
            Failure{kExitBadReply, "bad reply", "the reply does not fit the request"});
        switch (r.event) {
            case cal::Event::StartFailed: {
                Failure f = device.LastFailure().value_or(
                    Failure{kExitBadReply, "bad reply",
                            std::string("the transmitter's ") + QuantityName(r.quantity) + " is missing"});
                return f;
            }
            case cal::Event::PointAbandoned: {
                Failure f = exchange;
                f.message = "the point was not taken: " + f.message;
                return f;
            }
            case cal::Event::Interrupted:
                return Failure{
                    kExitFailure, "interrupted",
                    "interrupted: the step was not finished; " + file +
                        " and the records keep the session as interrupted, and its next step resumes "
                        "it" +
                        (written.empty() ? std::string()
                                         : "; written before it: " + WrittenText(written) +
                                               " (cal restore SESSION puts back the as-found values)")};
            case cal::Event::OtherUnit:
                return Failure{kExitSession, "session file error",
                               file + " is not a session of the transmitter on the line (ID " + r.hardwareId +
                                   "): nothing measured or written"};
            case cal::Event::UnitChanged:
                return Failure{kExitSession, "session file error",
                               r.asLeft
                                   ? file + ": the registers of " + Channels(r.channels) +
                                         " no longer hold what apply wrote; run cal restore SESSION or "
                                         "start a new session (nothing measured)"
                                   : file + ": the registers of " + Channels(r.channels) +
                                         " are no longer as found; run cal restore SESSION or start a new "
                                         "session (nothing written)"};
            case cal::Event::WriteStopped: {
                Failure f = exchange;
                // With no register written, the exchange's own exit code stands. Once at least one
                // was written, the code becomes partial write and the exchange's outcome is
                // carried along.
                if (r.written.empty()) {
                    f.message += "; nothing was written";
                    return f;
                }
                return Failure{kExitPartial, "partial write",
                               (r.restore ? "restore stopped: " : "apply stopped: ") + f.message +
                                   "; written before it: " + WrittenText(r.written) +
                                   (r.restore ? "" : " (cal restore SESSION puts back the as-found values)"),
                               f.outcome};
            }
            case cal::Event::Applied:
            case cal::Event::Restored:
                written.insert(written.end(), r.written.begin(), r.written.end());
                break;
            case cal::Event::NotKept: {
                const std::string what =
                    r.copy ? "the SESSION file was not written: " : "the records were not written: ";
                // The transmitter already holds the new values although the session could not be
                // saved, so this counts as a partial write rather than a file or database error.
                if (!written.empty())
                    return Failure{
                        kExitPartial, "partial write",
                        "written and read back: " + WrittenText(written) + ", but " + what + r.message};
                return r.copy ? Failure{kExitSession, "session file error", r.message}
                              : Failure{kExitDatabase, "database error", r.message};
            }
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace cli
