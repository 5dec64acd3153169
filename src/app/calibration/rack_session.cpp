/*
 * Calibrates several units on one request channel unattended, taking a temperature source through
 * the planned points. Start checks the whole order and opens the instruments; callbacks then lead
 * from identifying these, through starting each unit that has no session yet, to building the run
 * object. From there Pump asks that object for its next step, carries it out and is called again
 * when the answer is in, while m_inFlight holds back a second step. Sessions go through each
 * unit's journal and the run's state to run.json, which resuming depends on. A station scan uses
 * the same channel in a state of its own.
 */
#include "calibration/rack_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "core_texts.h"
#include "outcome_lines.h"
#include "records/certificate.h"
#include "records/connection.h"
#include "records/session_file.h"
#include "records/store.h"
#include "transmitter/device_access.h"
#include "transmitter/reply_decoder.h"

namespace calwin {

namespace {

// Stands in a trend sample for a value that was not read. Test for it with isnan, since NaN
// compares unequal even to itself.
constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();
// Counted in polls, not in time: at one poll every 2 seconds, 600 samples would hold the last 20
// minutes. Older samples are dropped from the front.
constexpr std::size_t kTrendLength = 600;

QString Tr(const char* text) {
    return QCoreApplication::translate("calwin::RackSession", text);
}

// Why the run stopped early, in the window's words.
struct FaultWords {
    cal::RackFault fault;
    const char* text;
};
constexpr FaultWords kRackFaultWords[] = {
    {cal::RackFault::None, ""},
    {cal::RackFault::Source, QT_TRANSLATE_NOOP("calwin::RackSession", "温度源故障")},
    {cal::RackFault::Reference, QT_TRANSLATE_NOOP("calwin::RackSession", "参考温度计故障")},
    {cal::RackFault::UnitsNeverStable,
     QT_TRANSLATE_NOOP("calwin::RackSession", "温度源和参考已稳定，但有设备的通道在稳定时限内未稳定")},
    {cal::RackFault::NoUnitsLeft, QT_TRANSLATE_NOOP("calwin::RackSession", "所有设备均已退出")},
    {cal::RackFault::LineLost,
     QT_TRANSLATE_NOOP("calwin::RackSession", "设备的串口已断开；各设备的会话已保留，连接恢复后按“继续”")},
    {cal::RackFault::Stopped, QT_TRANSLATE_NOOP("calwin::RackSession", "已按“停止”")},
};

struct InstrumentWords {
    ins::Fault fault;
    const char* text;
};
constexpr InstrumentWords kInstrumentWords[] = {
    {ins::Fault::None, ""},
    {ins::Fault::Silent, QT_TRANSLATE_NOOP("calwin::RackSession", "仪器无应答")},
    {ins::Fault::Garbage, QT_TRANSLATE_NOOP("calwin::RackSession", "仪器应答无法识别")},
    {ins::Fault::OutOfLimits, QT_TRANSLATE_NOOP("calwin::RackSession", "设定温度超出温度源的范围")},
    {ins::Fault::NotSupported, QT_TRANSLATE_NOOP("calwin::RackSession", "仪器的配置没有此命令")},
    {ins::Fault::NotSettled, QT_TRANSLATE_NOOP("calwin::RackSession", "温度源在稳定时限内未达到设定温度")},
    {ins::Fault::NeverStable,
     QT_TRANSLATE_NOOP("calwin::RackSession", "参考温度在稳定时限内未在设定温度附近稳定")},
    {ins::Fault::PortFailed, QT_TRANSLATE_NOOP("calwin::RackSession", "仪器的串口无法打开或已断开")},
};

// A fault that has no row in the table falls back to its key, so a newly added one still shows
// something, though untranslated.
QString InstrumentText(ins::Fault fault) {
    for (const InstrumentWords& w : kInstrumentWords)
        if (w.fault == fault) return Tr(w.text);
    return QString::fromLatin1(ins::FaultKey(fault));
}

// The instrument's own fault is appended when there is one: Source with Silent reads
// "温度源故障：仪器无应答", while NoUnitsLeft with no instrument fault stays as the table has it.
QString RackFaultText(cal::RackFault fault, ins::Fault instrument) {
    QString text;
    for (const FaultWords& w : kRackFaultWords)
        if (w.fault == fault) text = Tr(w.text);
    if (instrument != ins::Fault::None)
        text += Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "：")) + InstrumentText(instrument);
    return text;
}

// The plan's refusals, where the setup's own are CalibrationRun's words.
struct PlanWords {
    cal::RackRefusal refusal;
    const char* text;
};
constexpr PlanWords kPlanWords[] = {
    {cal::RackRefusal::NoStations, QT_TRANSLATE_NOOP("calwin::RackSession", "请填写或扫描站地址")},
    {cal::RackRefusal::StationOutOfRange, QT_TRANSLATE_NOOP("calwin::RackSession", "站地址须为1到247")},
    {cal::RackRefusal::StationTwice, QT_TRANSLATE_NOOP("calwin::RackSession", "站地址重复")},
    {cal::RackRefusal::NoPoints, QT_TRANSLATE_NOOP("calwin::RackSession", "请填写温度点")},
    {cal::RackRefusal::PointsTooFew,
     QT_TRANSLATE_NOOP("calwin::RackSession", "温度点少于所选方法需要的点数")},
    {cal::RackRefusal::BadPoint, QT_TRANSLATE_NOOP("calwin::RackSession", "温度点无效")},
    {cal::RackRefusal::BadTimeout, QT_TRANSLATE_NOOP("calwin::RackSession", "稳定时限须为正的秒数")},
    {cal::RackRefusal::BadBand, QT_TRANSLATE_NOOP("calwin::RackSession", "温度源的稳定范围须为正数")},
    {cal::RackRefusal::BadPark, QT_TRANSLATE_NOOP("calwin::RackSession", "停放温度无效")},
    {cal::RackRefusal::BadPoll, QT_TRANSLATE_NOOP("calwin::RackSession", "读数间隔过短")},
};

QString PlanText(cal::RackRefusal refusal, cal::Refusal setup) {
    // Setup means that the calibration setup itself was refused; the reason is then in the second
    // argument, which the other refusals don't use.
    if (refusal == cal::RackRefusal::Setup) return CalibrationRun::RefusalText(setup);
    for (const PlanWords& w : kPlanWords)
        if (w.refusal == refusal) return Tr(w.text);
    return QString::fromLatin1(cal::RackRefusalKey(refusal));
}

// Points count from 0 inside and from 1 on screen: point 0 at 25 ℃ before adjustment reads "点1 调整前
// 25.00 ℃". Any phase but AsLeft is worded as before adjustment.
QString PointText(int point, cal::Phase phase, double c) {
    return Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "点%1 %2 %3 ℃"))
        .arg(point + 1)
        .arg(phase == cal::Phase::AsLeft ? Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "调整后"))
                                         : Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "调整前")))
        .arg(c, 0, 'f', 2);
}

// The device adapter below reports a step that was not sent as Cancelled, so here that outcome
// gets words saying that the request could not go out.
QString WordsOf(ktr::Outcome outcome) {
    if (outcome == ktr::Outcome::Cancelled)
        return Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "请求未能发送"));
    return OutcomeWord(outcome);
}

}  // namespace

// ---- a unit over the request channel ----------------------------------------------------------

class RackSession::StationDevice : public cal::Device {
  public:
    StationDevice(DeviceSteps& steps, int station) : m_steps(steps), m_station(station) {}
    void Read(ktr::Quantity quantity, std::function<void(const cal::ReadEnd&)> done) override {
        m_steps.Read(quantity, m_station,
                     Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "无人值守 站%1 读取")).arg(m_station),
                     [done](const StepEnd& end) {
                         cal::ReadEnd r;
                         // The outcome of an unsent step says nothing about the unit, so it is
                         // replaced by Cancelled. The driver then sees one plain outcome and needs
                         // no knowledge of the sent flag.
                         r.outcome = end.sent ? end.outcome : ktr::Outcome::Cancelled;
                         r.readings = end.readings;
                         done(r);
                     });
    }
    void Write(const cal::RegisterWrite& w, std::function<void(const cal::WriteEnd&)> done) override {
        // Any quantity other than BValues is written as an offset. The two go to PlanWrite as text
        // in different forms: the B value as the plain integer, the offset through ScaledText with
        // a factor of 100.
        const bool b = w.quantity == ktr::Quantity::BValues;
        const auto plan = b ? ktr::PlanWrite(ktr::WriteTarget::BValue, w.channel, {std::to_string(w.value)},
                                             m_station, m_station)
                            : ktr::PlanWrite(ktr::WriteTarget::Offset, w.channel,
                                             {ktr::ScaledText(w.value, 100)}, m_station, m_station);
        const auto* p = std::get_if<ktr::WritePlan>(&plan);
        if (!p) {
            // PlanWrite returned something other than a plan, so nothing is sent. The answer is
            // still put off to the event loop: the caller gets its callback after Write has
            // returned, as with a real exchange, and not in the middle of its own step. With
            // m_steps as context the call lapses if that object is gone.
            QTimer::singleShot(0, &m_steps, [done] { done(cal::WriteEnd{ktr::Outcome::Cancelled}); });
            return;
        }
        const QString name = Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "无人值守 站%1 写入CH%2%3"))
                                 .arg(m_station)
                                 .arg(w.channel)
                                 .arg(b ? Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "B值"))
                                        : Tr(QT_TRANSLATE_NOOP("calwin::RackSession", "偏移值")));
        m_steps.Write(*p, name, [done](const StepEnd& end) {
            cal::WriteEnd r;
            // Good is reported for a verified write alone. A write that was answered well but did
            // not verify becomes NotKept, so the driver can tell a register that didn't hold its
            // value from a unit that failed to answer; other failures pass through unchanged.
            r.outcome = !end.sent ? ktr::Outcome::Cancelled
                        : end.verified
                            ? ktr::Outcome::Good
                            : (end.outcome == ktr::Outcome::Good ? ktr::Outcome::NotKept : end.outcome);
            done(r);
        });
    }
    void Drop() override { m_steps.Drop(); }

  private:
    // One object shared by the devices of all stations; the station number goes with each request
    // instead. It belongs to the session, so a device must not outlive it.
    DeviceSteps& m_steps;
    int m_station;
};

// A unit of the run: its session, from its file or started here by the calibration driver.
struct RackSession::Unit {
    int station = 0;
    // The order of these members matters: they are destroyed from the last to the first, and both
    // runners are built over the device and the journal, so the runners have to go before them.
    std::unique_ptr<StationDevice> device;
    std::unique_ptr<records::FolderJournal> journal;
    std::unique_ptr<cal::Runner> starter;
    std::unique_ptr<cal::Runner> applier;  // the unit's apply, once its as-found points are taken
    // Empty until the unit's file or its starter supplies it. A unit where it stays empty takes no
    // part in the run or the trend. During the run the live session is the one inside the run
    // object, and this copy is not updated.
    std::optional<cal::Session> session;
};

// ---- the session ------------------------------------------------------------------------------

RackSession::RackSession(Link link, QObject* parent)
    : QObject(parent), m_link(std::move(link)), m_steps(m_link.requests, this) {
    // The drivers are given the switch and not the clock behind it, so the clock can be exchanged
    // in one place for the session and its drivers together.
    m_clockSwitch.current = &m_qtClock;
    if (m_link.requests) {
        // The end of an exchange is handled at once, inside the queue's signal, so the handler
        // must not start new work directly and defers it. Idle comes queued instead, so ProbeNext
        // runs after the queue has left its signal and can take a new request.
        connect(m_link.requests, &RequestQueue::ExchangeEnded, this, &RackSession::OnExchangeEnded,
                Qt::DirectConnection);
        connect(m_link.requests, &RequestQueue::Idle, this, &RackSession::ProbeNext, Qt::QueuedConnection);
    }
}

RackSession::~RackSession() {
    // The callbacks hold a bare pointer to this object. They are cleared first, so that nothing
    // reported while the members are being destroyed can reach a half-destroyed session.
    for (auto& u : m_units)
        for (cal::Runner* r : {u->starter.get(), u->applier.get()})
            if (r) r->onReport = nullptr;
    if (m_run) m_run->onEvent = nullptr;
}

void RackSession::SetState(State state) {
    m_state = state;
    emit StateChanged();
}

double RackSession::SecondsLeft() {
    return m_run && m_state == State::Running ? m_run->SecondsLeft(Now()) : 0.0;
}

QString RackSession::Doing() const {
    return m_doing;
}

// The order here is the order of the values in each trend sample, and Poll calls this too. It
// stays the same through a run, since m_units and the presence of its sessions are settled before
// the run begins. Units beyond the first kTrendStations are polled as usual but not drawn.
std::vector<int> RackSession::TrendStations() const {
    std::vector<int> stations;
    for (const auto& u : m_units) {
        if (!u->session) continue;
        if (static_cast<int>(stations.size()) >= kTrendStations) break;
        stations.push_back(u->station);
    }
    return stations;
}

// ---- scan -------------------------------------------------------------------------------------

bool RackSession::StartScan(int first, int last, QString* why) {
    if (Busy()) {
        *why = tr("无人值守标定进行中");
        return false;
    }
    if (!m_link.portOpen || !m_link.portOpen()) {
        *why = tr("串口未打开!");
        return false;
    }
    // Both ends are included, and equal ends scan a single station: 5 to 5 probes station 5, while
    // 10 to 5 is refused.
    if (first < ktr::bus::kFirstStation || last > ktr::bus::kLastStation || first > last) {
        *why = tr("扫描范围须在1到247之间，起点不大于终点");
        return false;
    }
    ktr::bus::ScanPlan plan;
    for (int a = first; a <= last; ++a) plan.addresses.push_back(a);
    // The scan object holds the progress; its being empty means no scan, which the handlers check
    // along with the state. The first probe is asked for directly, since a queue that is already
    // idle may give no signal to start it.
    m_scan.emplace(std::move(plan));
    m_found.clear();
    SetState(State::Scanning);
    ProbeNext();
    return true;
}

void RackSession::StopScan() {
    if (m_state != State::Scanning) return;
    m_scan.reset();
    // Forgetting the id makes a late answer to the last probe match nothing, so it can't be
    // recorded in a scan started afterwards.
    m_probeId = 0;
    SetState(State::Idle);
    emit ScanEnded(tr("扫描已停止: 找到%1个站").arg(m_found.size()));
}

// A probe only on a free line: a button pressed in the main window goes first.
void RackSession::ProbeNext() {
    // Called from the start, after each answer and whenever the queue falls idle, so calls can
    // overlap. The probe id lets one probe be out at a time and turns the extra calls into no-ops.
    if (m_state != State::Scanning || !m_scan || m_probeId != 0) return;
    if (!m_link.requests || !m_link.requests->IsIdle()) return;  // Idle brings us back
    const std::optional<ktr::bus::Probe> probe = m_scan->Next();
    if (!probe) return;
    Request request;
    request.frame = probe->request;
    request.read = ktr::FindReadRow(ktr::Quantity::HardwareId, 0);
    request.name = tr("无人值守 扫描 站%1").arg(probe->address);
    request.completion = Request::Completion::ByLength;
    // A probe's answer is for the scan alone and must not overwrite the values the main window
    // shows. The scan also brings its own answer time and its own pause after silence.
    request.fillsFields = false;
    request.answerMs = ktr::bus::kDefaultAnswerAllowanceMs;
    request.quietAfterNoReplyMs = ktr::bus::kQuietAfterNoAnswerMs;
    std::uint64_t id = 0;
    const RequestQueue::Admission admitted = m_link.requests->Enqueue(std::move(request), &id);
    // Neither sent nor queued means that no end of exchange will come for this probe. Waiting for
    // one would leave the scan hanging, so it stops here.
    if (admitted != RequestQueue::Admission::Sent && admitted != RequestQueue::Admission::Queued) {
        StopScan();
        return;
    }
    m_probeId = id;
}

void RackSession::OnExchangeEnded(const Request& request, const ExchangeEnd& end) {
    // The queue reports everybody's exchanges, including those from the main window; only the one
    // with the probe's id counts.
    if (m_state != State::Scanning || m_probeId == 0 || request.id != m_probeId || !m_scan) return;
    m_probeId = 0;
    // These two outcomes say nothing about the station, so they are not recorded as an absence;
    // the scan ends instead. Other outcomes, such as no answer, are findings and go to Record.
    if (end.outcome == ktr::Outcome::Cancelled || end.outcome == ktr::Outcome::LineLost) {
        QTimer::singleShot(0, this, &RackSession::StopScan);
        return;
    }
    m_scan->Record(end.verdict, end.reply);
    if (!m_scan->Done()) {
        QTimer::singleShot(0, this, &RackSession::ProbeNext);
        return;
    }
    // The found list is filled only when the last address has been dealt with, and sorted so that
    // the text made from it runs in ascending order.
    for (const ktr::bus::StationFinding& f : m_scan->Findings())
        if (ktr::bus::UnitThere(f.finding)) m_found.push_back(f.address);
    std::sort(m_found.begin(), m_found.end());
    // Until the timer fires the state is still Scanning. With the scan emptied here, an Idle
    // signal arriving in between finds nothing to probe.
    m_scan.reset();
    QTimer::singleShot(0, this, [this] {
        SetState(State::Idle);
        emit ScanEnded(m_found.empty()
                           ? tr("扫描结束: 未找到设备")
                           : tr("扫描结束: 找到%1个站: %2")
                                 .arg(m_found.size())
                                 .arg(QString::fromStdString(ktr::bus::StationListText(m_found))));
    });
}

// ---- starting ---------------------------------------------------------------------------------

std::optional<RackOrder> RackSession::OrderOf(const QString& folder, QString* why) {
    if (folder.isEmpty()) {
        *why = tr("请选择运行文件夹");
        return std::nullopt;
    }
    records::RunFile file;
    if (const records::Status s = records::ReadRunFile(folder, file); !s) {
        *why = tr("无法继续: %1").arg(s.message);
        return std::nullopt;
    }
    RackOrder order;
    order.folder = folder;
    order.source = QString::fromStdString(file.source);
    order.reference = QString::fromStdString(file.reference);
    if (file.plan) {
        order.plan = *file.plan;
        return order;
    }
    // A run.json that holds no plan of its own: the points from it, the setup from a unit's session.
    order.plan.pointsC = file.pointsC;
    order.plan.parkC = file.parkC;
    bool setupFound = false;
    // Every station is collected, but the setup is taken from the first session file that can be
    // read; later files are not opened. With stations 3, 5 and 7 and no readable file for 3, the
    // setup comes from 5 and the list still holds all three.
    for (const records::RunFileUnit& u : file.units) {
        order.plan.stations.push_back(u.station);
        cal::Session s;
        if (!setupFound && records::ReadSessionFile(records::StationFilePath(folder, u.station), s)) {
            order.plan.setup = s.setup;
            setupFound = true;
        }
    }
    if (!setupFound) {
        *why = tr("无法继续: %1 中没有设备的会话文件").arg(QDir::toNativeSeparators(folder));
        return std::nullopt;
    }
    // The procedure recorded for the run takes precedence over the one in the borrowed session's
    // setup.
    order.plan.setup.procedure = *cal::ParseProcedure(file.procedure);
    return order;
}

// Everything is checked and opened in local variables, and the members change only after the last
// refusal. A refused start therefore leaves the previous run's state as it was; the one thing it
// may leave behind is the folder it created. A true result means that opening has begun, not that
// the run has: later failures arrive through Told and the state.
bool RackSession::Start(const RackOrder& order, bool resume, QString* why) {
    if (Busy()) {
        *why = tr("无人值守标定进行中");
        return false;
    }
    cal::RackPlan plan = order.plan;
    // The plan's poll interval is derived from the setup here, whatever the order carried, and
    // before CheckPlan judges it. A period of 2000 ms becomes 2.0 seconds.
    plan.pollSeconds = cal::PollPeriodMs(plan.setup) / 1000.0;
    cal::Refusal setupRefusal = cal::Refusal::None;
    if (const cal::RackRefusal r = cal::CheckPlan(plan, &setupRefusal); r != cal::RackRefusal::None) {
        *why = PlanText(r, setupRefusal);
        return false;
    }
    std::string error;
    const auto sourceTarget = ins::ParseInstrumentTarget(order.source.trimmed().toStdString(), error);
    if (!sourceTarget) {
        *why = tr("温度源: %1").arg(QString::fromStdString(error));
        return false;
    }
    const auto sourceProfile = ktr::LoadProfile(*sourceTarget, ins::Kind::Source, error);
    if (!sourceProfile) {
        *why = tr("温度源: %1").arg(QString::fromStdString(error));
        return false;
    }
    // The reference is a readout of its own, or (left empty) the source's reference input.
    std::optional<ins::InstrumentTarget> referenceTarget;
    std::optional<ins::Profile> referenceProfile;
    if (!order.reference.trimmed().isEmpty()) {
        referenceTarget = ins::ParseInstrumentTarget(order.reference.trimmed().toStdString(), error);
        if (referenceTarget)
            referenceProfile = ktr::LoadProfile(*referenceTarget, ins::Kind::Reference, error);
        if (!referenceProfile) {
            *why = tr("参考温度计: %1").arg(QString::fromStdString(error));
            return false;
        }
    } else if (!sourceProfile->readReference) {
        *why = tr("请填写参考温度计：温度源的配置没有参考输入");
        return false;
    }
    // The park temperature is tested with the points, because the source is sent there at the end.
    // Compose serves as a trial: the requests it builds land in a scratch list and are not sent. A
    // point out of range is thus refused now and not hours into the run.
    std::vector<double> sets = plan.pointsC;
    sets.push_back(plan.parkC);
    for (double c : sets) {
        std::vector<ins::Request> none;
        if (ins::Compose(*sourceProfile, ins::Action::Set, c, none) == ins::Fault::OutOfLimits) {
            *why = tr("%1 ℃ 超出温度源的范围").arg(c);
            return false;
        }
    }
    const QString folder = order.folder.trimmed();
    if (folder.isEmpty()) {
        *why = tr("请选择运行文件夹");
        return false;
    }
    const bool held = QFileInfo::exists(records::RunFilePath(folder));
    // Both mismatches are refused: resuming where no run.json exists, and starting anew where one
    // does. The second keeps a new run from writing over the record of one that could still be
    // continued.
    if (resume != held) {
        *why = resume ? tr("%1 中没有可继续的运行(run.json)").arg(QDir::toNativeSeparators(folder))
                      : tr("%1 中已有一次运行：请按“继续”").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (!QDir().mkpath(folder)) {
        *why = tr("无法创建文件夹 %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (!m_link.portOpen || !m_link.portOpen()) {
        *why = tr("串口未打开!");
        return false;
    }
    records::Connection connection;
    records::Status status = records::DefaultConnection(connection);
    auto store = std::make_unique<records::Store>();
    if (status) status = store->Open(connection);
    if (!status) {
        *why = tr("记录无法打开: %1").arg(status.message);
        return false;
    }
    // Each unit's session from its file, before anything is sent: a file that cannot be read stops here.
    std::vector<std::unique_ptr<Unit>> units;
    for (const int station : plan.stations) {
        auto u = std::make_unique<Unit>();
        u->station = station;
        u->device = std::make_unique<StationDevice>(m_steps, station);
        const QString file = records::StationFilePath(folder, station);
        u->journal = std::make_unique<records::FolderJournal>(store.get(), file);
        // Asked for new runs as well as resumed ones: a session file without a run.json is taken
        // up too, and its unit is not started again. One unreadable file refuses the whole start,
        // so the unit can't be begun afresh over a session that it already has.
        if (QFileInfo::exists(file)) {
            cal::Session s;
            if (const records::Status read = records::ReadSessionFile(file, s); !read) {
                *why = tr("会话文件无法读取: %1").arg(read.message);
                return false;
            }
            u->journal->Track(s.id);
            u->session = s;
        }
        units.push_back(std::move(u));
    }
    // The ports are opened last, when all other checks have passed. If the reference's port fails,
    // the source object goes out of scope on return. A null reference is a valid setting and means
    // that the source's own reference input is read.
    auto source = std::make_unique<ktr::InstrumentLine>(*sourceProfile);
    auto reference = referenceProfile ? std::make_unique<ktr::InstrumentLine>(*referenceProfile) : nullptr;
    if (!source->Open(sourceTarget->port, error)) {
        *why = tr("温度源: %1").arg(QString::fromStdString(error));
        return false;
    }
    if (reference && !reference->Open(referenceTarget->port, error)) {
        *why = tr("参考温度计: %1").arg(QString::fromStdString(error));
        return false;
    }

    m_order = order;
    // The checked plan replaces the one in the order, because it carries the poll interval filled
    // in above.
    m_order.plan = plan;
    m_order.folder = folder;
    m_order.source = order.source.trimmed();
    m_order.reference = order.reference.trimmed();
    m_store = std::move(store);
    m_units = std::move(units);
    m_source = std::move(source);
    m_reference = std::move(reference);
    // The old run goes before the new state is announced, so that Fail, which looks at m_run,
    // doesn't take an opening that fails for a run that has ended.
    m_run.reset();
    m_trend.clear();
    m_inFlight = false;
    m_pointShown = -1;
    m_doing = tr("询问温度源和参考温度计…");
    SetState(State::Opening);
    Identify(m_source.get(), [this] {
        if (m_reference)
            Identify(m_reference.get(), [this] { StartUnits(0); });
        else
            StartUnits(0);
    });
    return true;
}

// Both instruments must answer before anything is set or written.
void RackSession::Identify(ktr::InstrumentLine* line, std::function<void()> next) {
    // The next stage is called on a fault-free answer only. On a fault the chain ends in Fail,
    // which lets go of both instruments, so an order with a silent reference stops after the
    // source has answered and before any unit is touched.
    line->Do(ins::Action::Identity, 0.0, [this, line, next = std::move(next)](const ins::Answer& a) {
        if (a.fault != ins::Fault::None) {
            Fail(tr("%1: %2，未设定、未写入任何值")
                     .arg(line == m_source.get() ? tr("温度源") : tr("参考温度计"), InstrumentText(a.fault)));
            return;
        }
        emit Told(tr("%1: %2").arg(line == m_source.get() ? tr("温度源") : tr("参考温度计"),
                                   QString::fromStdString(a.text).trimmed()),
                  false);
        next();
    });
}

void RackSession::StartUnits(std::size_t from) {
    // Reached again through a timer for every unit; a call that arrives after the state has moved
    // on does nothing.
    if (m_state != State::Opening && m_state != State::Starting) return;
    if (m_state != State::Starting) SetState(State::Starting);
    for (std::size_t i = from; i < m_units.size(); ++i) {
        Unit& u = *m_units[i];
        // This unit's session came from its file, with the original register values in it.
        // Starting it again would lose that earlier work, so it is passed over.
        if (u.session) continue;
        m_doing = tr("读取站%1的设备ID和原有偏移值、B值…").arg(u.station);
        emit StateChanged();
        u.starter = std::make_unique<cal::Runner>(*u.device, m_clockSwitch, *u.journal);
        // Three kinds of report matter. NotKept is told and the start goes on; Started hands the
        // session over; StartFailed leaves the session empty, which drops this unit without
        // stopping the others. Anything else is progress and is ignored, so that the next unit is
        // not started too early.
        u.starter->onReport = [this, i](const cal::Report& r) {
            Unit& unit = *m_units[i];
            if (r.event == cal::Event::NotKept) {
                emit Told(tr("站%1: 记录未保存: %2").arg(unit.station).arg(QString::fromStdString(r.message)),
                          true);
                return;
            }
            if (r.event == cal::Event::Started) {
                unit.session = unit.starter->session();
            } else if (r.event == cal::Event::StartFailed) {
                emit Told(tr("站%1 未能开始(%2)，不参加本次运行")
                              .arg(unit.station)
                              .arg(r.refusal != cal::Refusal::None ? CalibrationRun::RefusalText(r.refusal)
                                                                   : WordsOf(r.outcome)),
                          true);
            } else {
                return;
            }
            // Deferred so that the driver finishes its own report first. Starting with i + 1 moves
            // on past this unit whether it started or failed.
            QTimer::singleShot(0, this, [this, i] { StartUnits(i + 1); });
        };
        const cal::Refusal refused = u.starter->Start(
            QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), m_order.plan.setup);
        // A refusal at this point concerns the setup, which is the same for all units, so the
        // whole opening fails. A unit that doesn't answer comes through the report above instead.
        if (refused != cal::Refusal::None) {
            Fail(CalibrationRun::RefusalText(refused));
            return;
        }
        return;  // its report goes on with the next
    }
    BeginRun();
}

void RackSession::BeginRun() {
    std::vector<cal::RackRun::Unit> units;
    std::vector<int> stations;
    for (const auto& u : m_units) {
        if (!u->session) continue;
        units.push_back({u->station, cal::Calibration(*u->session)});
        stations.push_back(u->station);
    }
    if (units.empty()) {
        Fail(tr("没有设备应答，未设定、未写入任何值"));
        return;
    }
    cal::RackPlan plan = m_order.plan;
    // The run is given just the stations that have a session: of 3, 5 and 7 with 5 silent it gets
    // 3 and 7. The plan in m_order keeps all three, and that is the one passed on when the run
    // file is written.
    plan.stations = stations;
    m_run = std::make_unique<cal::RackRun>(plan, std::move(units));
    m_run->onEvent = [this](const cal::RackEvent& e) { Event(e); };
    // Written before the first step, so that a run broken off during its first point already has a
    // file to resume from.
    WriteRunFile();
    SetState(State::Running);
    Pump();
}

void RackSession::Fail(const QString& why) {
    // Pending unit requests are dropped before the failure is announced. The state goes back to
    // Idle while no run object exists, and to Ended once there is one.
    m_steps.Drop();
    m_doing = why;
    emit Told(why, true);
    LetGo(m_run ? State::Ended : State::Idle);
}

// The instruments' ports are closed once the step that ended the run has returned, never from inside
// an instrument's own answer; the state follows.
void RackSession::LetGo(State state) {
    // Holds Pump back until the timer has fired. The members are empty from here on, and the
    // timer's function owns the instruments. It destroys them before it sets the state, so that a
    // listener which starts a new run at once finds the ports closed.
    m_ending = true;
    std::shared_ptr<ktr::InstrumentLine> source(m_source.release());
    std::shared_ptr<ktr::InstrumentLine> reference(m_reference.release());
    for (const auto& line : {source, reference})
        if (line) line->Drop();
    QTimer::singleShot(0, this, [this, source, reference, state]() mutable {
        source.reset();
        reference.reset();
        m_ending = false;
        SetState(state);
    });
}

// ---- the run's steps --------------------------------------------------------------------------

void RackSession::Pump() {
    // The single way into the run's next step. Each step's completion clears m_inFlight and calls
    // this again; calls that come while a step is out, or while the instruments are being let go,
    // are ignored.
    if (!m_run || m_inFlight || m_ending || m_state != State::Running) return;
    const cal::RackStep step = m_run->Next(Now());
    switch (step.kind) {
        case cal::RackStep::Kind::SetSource:
        case cal::RackStep::Kind::Park: {
            // Set before the request, since its answer clears it. Setting and parking send the
            // same command and differ in what the run is told afterwards: parking reports the
            // fault alone, setting also the time, which the run gets from the moment of the
            // answer.
            m_inFlight = true;
            const bool park = step.kind == cal::RackStep::Kind::Park;
            if (park) {
                m_doing = tr("停放温度源于 %1 ℃…").arg(step.valueC, 0, 'f', 2);
                emit StateChanged();
            }
            m_source->Do(ins::Action::Set, step.valueC, [this, park](const ins::Answer& a) {
                m_inFlight = false;
                if (park)
                    m_run->Parked(a.fault);
                else
                    m_run->SourceSet(Now(), a.fault);
                Pump();
            });
            return;
        }
        case cal::RackStep::Kind::Wait: {
            // Each wait has its own number, and a timer whose number is no longer the latest does
            // nothing. That is how Stop cuts a wait short without having to cancel the timer.
            const std::uint64_t id = ++m_waitId;
            // Rounded up, so that the timer doesn't fire just before the moment and cause another
            // tiny wait: 2.3404 seconds becomes 2341 ms. A moment already past gives 0 and not a
            // negative delay.
            const int ms = static_cast<int>(std::ceil(std::max(0.0, step.untilSeconds - Now()) * 1000.0));
            // A clock of a test's own may outlive this run.
            m_clockSwitch.After(ms, [self = QPointer<RackSession>(this), id] {
                if (self && id == self->m_waitId) self->Pump();
            });
            return;
        }
        case cal::RackStep::Kind::Poll:
            Poll(Now());
            return;
        case cal::RackStep::Kind::Write:
            Write(step);
            return;
        case cal::RackStep::Kind::Done:
            Finish();
            return;
    }
}

// The source, the reference and every live unit at once: the instruments on their lines, the units one
// after another on the request channel.
void RackSession::Poll(double seconds) {
    m_inFlight = true;
    auto poll = std::make_shared<cal::RackPoll>();
    poll->seconds = seconds;
    poll->wallMs = m_clockSwitch.WallMs();
    const std::vector<int> stations = m_run->Polling();
    // One entry for each station, made before any request goes out. The callbacks find theirs by
    // index, so the list must not grow or change order while the poll is under way.
    for (int s : stations) poll->units.push_back({s, ktr::Outcome::Good, {}});
    // Counts the answers still to come: one for the source's chain, one for the reference and one
    // for each station. Three units with a separate reference make 5. When the source supplies the
    // reference there is no separate answer, and the count is lowered to 4 below.
    auto pending = std::make_shared<int>(2 + static_cast<int>(stations.size()));
    auto done = [this, poll, pending] {
        if (--*pending > 0) return;
        m_inFlight = false;
        TrendSample t;
        t.wallMs = poll->wallMs;
        t.referenceC = poll->reference.fault == ins::Fault::None ? poll->reference.valueC : kNoNumber;
        // The trend follows the first channel of each drawn station. A station that isn't in this
        // poll, failed to answer or has a faulty first channel gets a gap, so the columns keep
        // their places.
        for (int station : TrendStations()) {
            double c = kNoNumber;
            for (const cal::UnitReading& r : poll->units)
                if (r.station == station && r.outcome == ktr::Outcome::Good &&
                    r.sample.channels[0].fault == cal::ChannelFault::None)
                    c = r.sample.channels[0].temperatureC;
            t.channelsC.push_back(c);
        }
        m_trend.push_back(std::move(t));
        if (m_trend.size() > kTrendLength) m_trend.erase(m_trend.begin());
        // The run judges the poll after the trend has been extended and before listeners hear of
        // it, so they see both up to date. Pump comes last, because it may begin the next step at
        // once.
        m_run->Polled(*poll);
        emit Polled();
        Pump();
    };
    // One action at a time on a line: the source's temperature, then its stability word where its
    // profile has one, then its reference input when it is the reference.
    ktr::InstrumentLine* source = m_source.get();
    const bool referenceOfSource = !m_reference;
    source->Do(ins::Action::ReadTemperature, 0.0,
               [poll, done, source, referenceOfSource](const ins::Answer& a) {
                   poll->source = a;
                   // Passed along the chain so that the poll finishes once, whichever readings the
                   // source has to give. An answer with a fault doesn't break the chain: it is
                   // stored as it came and the run judges it.
                   auto reference = [poll, done, source, referenceOfSource] {
                       if (!referenceOfSource) return done();
                       source->Do(ins::Action::ReadReference, 0.0, [poll, done](const ins::Answer& r) {
                           poll->reference = r;
                           done();
                       });
                   };
                   if (!source->profile().stability) return reference();
                   source->Do(ins::Action::Stability, 0.0, [poll, reference](const ins::Answer& w) {
                       poll->sourceStability = w;
                       reference();
                   });
               });
    if (m_reference)
        m_reference->Do(ins::Action::ReadReference, 0.0, [poll, done](const ins::Answer& a) {
            poll->reference = a;
            done();
        });
    else
        --*pending;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        auto readings = std::make_shared<std::vector<ktr::Reading>>();
        const int station = stations[i];
        // Runs once for each station, on every path out of the reads below, or the count would not
        // reach zero. After a failure the sample is built from whatever was read, and the outcome
        // stored beside it tells that it is incomplete.
        auto finish = [poll, i, readings, done, seconds](ktr::Outcome outcome) {
            cal::UnitReading& r = poll->units[i];
            r.outcome = outcome;
            r.sample = cal::SampleFrom(seconds, poll->wallMs, *readings);
            done();
        };
        m_steps.Read(ktr::Quantity::Temperatures, station, tr("无人值守 站%1 读取温度").arg(station),
                     [this, station, readings, finish](const StepEnd& t) {
                         if (!t.sent || t.outcome != ktr::Outcome::Good)
                             return finish(t.sent ? t.outcome : ktr::Outcome::Cancelled);
                         readings->insert(readings->end(), t.readings.begin(), t.readings.end());
                         m_steps.Read(
                             ktr::Quantity::Resistances, station, tr("无人值守 站%1 读取阻值").arg(station),
                             [readings, finish](const StepEnd& r) {
                                 readings->insert(readings->end(), r.readings.begin(), r.readings.end());
                                 finish(r.sent ? r.outcome : ktr::Outcome::Cancelled);
                             });
                     });
    }
}

// A unit's apply is the calibration driver's, as in the calibration window: its session taken up
// (the unit's ID read first), the registers checked, only those that differ written and each read
// back, every write traced in the session; the report it ends in goes back to the run.
void RackSession::Write(const cal::RackStep& step) {
    m_inFlight = true;
    m_doing = tr("写入站%1的偏移值和B值…").arg(step.station);
    emit StateChanged();
    Unit* unit = nullptr;
    // The station is looked up in two places: m_units has the device and the journal, while the
    // run's own list has the session with the points taken so far.
    for (auto& u : m_units)
        if (u->station == step.station) unit = u.get();
    const cal::RackRun::Unit* held = nullptr;
    for (const cal::RackRun::Unit& u : m_run->Units())
        if (u.station == step.station) held = &u;
    if (!unit || !held) {
        m_inFlight = false;
        return;
    }
    const int station = step.station;
    unit->applier = std::make_unique<cal::Runner>(*unit->device, m_clockSwitch, *unit->journal);
    cal::Runner* runner = unit->applier.get();
    // Shared by the report and the refusal path below, so that the step ends once, whichever comes
    // first. A second ending would give the run two results for one write.
    auto end = std::make_shared<bool>(false);
    runner->onReport = [this, station, runner, end](const cal::Report& r) {
        // A failure to save is told but doesn't end the step: the apply is still going on and will
        // send its closing report.
        if (r.event == cal::Event::NotKept) {
            emit Told(tr("站%1: 记录未保存: %2").arg(station).arg(QString::fromStdString(r.message)), true);
            return;
        }
        if (*end) return;
        *end = true;
        // Not from inside the driver's own report: it finishes its step first.
        QTimer::singleShot(0, this, [this, station, runner, r] {
            m_inFlight = false;
            // The driver worked on a session of its own, so the result is handed back together
            // with the report; without it the run would go on with a session that lacks the
            // writes.
            m_run->Applied(station, runner->session(), r);
            Pump();
        });
    };
    // Made by hand for the case where the driver turns the work down and may send no report
    // itself; the refusal is the part that carries the reason. Apply is tried only if Take
    // accepted the session.
    cal::Report refused;
    refused.event = cal::Event::NotKept;
    // The session must come from the run and not from the unit's own copy, which dates from the
    // start and has none of the points taken since.
    refused.refusal = runner->Take(held->session.session(), false);
    if (refused.refusal == cal::Refusal::None) refused.refusal = runner->Apply();
    if (refused.refusal != cal::Refusal::None && !*end) {
        *end = true;
        QTimer::singleShot(0, this, [this, station, runner, refused] {
            m_inFlight = false;
            m_run->Applied(station, runner->session(), refused);
            Pump();
        });
    }
}

void RackSession::Stop() {
    if (m_state == State::Scanning) return StopScan();
    if (m_state == State::Opening || m_state == State::Starting) {
        // Before the run exists there is nothing to park. A starter still at work is interrupted
        // first, then Fail closes the instruments.
        for (auto& u : m_units)
            if (u->starter && u->starter->Busy()) u->starter->Interrupt(cal::Interruption::ByTechnician);
        Fail(tr("已停止: 运行尚未开始，未设定、未写入任何值"));
        return;
    }
    if (m_state != State::Running || !m_run) return;
    // The run is only marked as stopped here; its next step then follows from that. With a step in
    // flight, its answer leads to Pump by itself. With nothing in flight the run is in a wait,
    // which is overtaken so that the stop takes effect now and not when the wait ends.
    m_run->Stop();
    if (!m_inFlight) {
        ++m_waitId;  // the wait under way is overtaken
        Pump();
    }
}

void RackSession::Event(const cal::RackEvent& e) {
    // On from UnitsStable until the point is taken, another begins or the run fails. Other events
    // leave it alone: a unit dropped in the middle of sampling doesn't switch it off for the rest.
    m_sampling = e.kind == cal::RackEvent::Kind::UnitsStable ||
                 (m_sampling && e.kind != cal::RackEvent::Kind::PointTaken &&
                  e.kind != cal::RackEvent::Kind::PointBegun && e.kind != cal::RackEvent::Kind::Failed);
    const cal::RackPlan& plan = m_order.plan;
    // An event's point may lie outside the plan, so the index is checked first. The 0 is a filler
    // that keeps the text below from reading past the list.
    const double c =
        e.point >= 0 && e.point < static_cast<int>(plan.pointsC.size()) ? plan.pointsC[e.point] : 0;
    const QString point = PointText(e.point, e.phase, c);
    switch (e.kind) {
        case cal::RackEvent::Kind::PointBegun:
            m_doing = tr("%1: 等待温度源到达设定温度").arg(point);
            emit Told(tr("%1: 温度源已设定").arg(point), false);
            break;
        case cal::RackEvent::Kind::SourceReached:
            m_doing = tr("%1: 等待参考温度稳定").arg(point);
            break;
        case cal::RackEvent::Kind::ReferenceStable:
            m_doing = tr("%1: 等待各通道稳定").arg(point);
            break;
        case cal::RackEvent::Kind::UnitsStable:
            m_doing = tr("%1: 取点中(平均%2个读数)").arg(point).arg(plan.setup.samples);
            break;
        case cal::RackEvent::Kind::PointTaken:
            // The sessions are saved before the run file, so that run.json doesn't tell of a point
            // that no session has been asked to keep yet. Dropped units are left out; theirs was
            // saved when they dropped.
            for (const cal::RackRun::Unit& u : m_run->Units())
                if (!u.dropped) Keep(u.station);
            WriteRunFile();
            emit Told(tr("%1: 已取点，参考温度 %2 ℃(标准差 %3 ℃)")
                          .arg(point)
                          .arg(e.referenceC, 0, 'f', 3)
                          .arg(e.referenceScatterC, 0, 'f', 3),
                      false);
            break;
        case cal::RackEvent::Kind::UnitDropped:
            Keep(e.station);
            emit Told(
                tr("站%1 已退出本次运行: %2")
                    .arg(e.station)
                    .arg(e.refusal != cal::Refusal::None ? CalibrationRun::RefusalText(e.refusal)
                                                         : tr("设备停止应答(%1)").arg(WordsOf(e.outcome))),
                true);
            break;
        case cal::RackEvent::Kind::UnitDecided:
            Keep(e.station);
            emit Told(tr("站%1 已判定").arg(e.station), false);
            break;
        case cal::RackEvent::Kind::Failed:
            m_doing = RackFaultText(e.fault, e.instrument);
            // Told's second argument marks trouble. A stop by the user is not trouble, so it is
            // told as an ordinary message.
            emit Told(tr("运行停止: %1；停放温度源，不再写入").arg(m_doing),
                      e.fault != cal::RackFault::Stopped);
            break;
        case cal::RackEvent::Kind::Parked:
            emit Told(e.instrument == ins::Fault::None
                          ? tr("温度源已停放于 %1 ℃").arg(plan.parkC, 0, 'f', 2)
                          : tr("温度源未能停放: %1").arg(InstrumentText(e.instrument)),
                      e.instrument != ins::Fault::None);
            break;
    }
    emit StateChanged();
}

// Saves the session as the run holds it at this moment. If the commit fails the copy is not
// attempted, and the message carries the reason of the step that failed. The run goes on either
// way, and the next point brings another attempt.
void RackSession::Keep(int station) {
    if (!m_run) return;
    for (const cal::RackRun::Unit& u : m_run->Units()) {
        if (u.station != station) continue;
        for (auto& unit : m_units) {
            if (unit->station != station) continue;
            std::string why;
            if (!unit->journal->Commit(u.session.session(), &why) ||
                !unit->journal->Copy(u.session.session(), &why))
                emit Told(tr("站%1: 记录未保存: %2").arg(station).arg(QString::fromStdString(why)), true);
        }
    }
}

void RackSession::WriteRunFile() {
    if (!m_run) return;
    // Written as a whole from the order and the run's current state, at the start, after each
    // point and at the end. A failure is told and doesn't stop the calibration.
    const records::Status s =
        records::WriteRunFile(m_order.folder, records::RunFileOf(m_order.plan, m_order.source.toStdString(),
                                                                 m_order.reference.toStdString(), *m_run));
    if (!s) emit Told(tr("run.json 未保存: %1").arg(s.message), true);
}

void RackSession::Finish() {
    // Written before the instruments are let go and the state changes, so that a listener which
    // offers to continue on Ended finds the final file.
    WriteRunFile();
    if (m_run->Fault() == cal::RackFault::None) {
        int finished = 0;
        // Units that were dropped or left undecided are not counted: three units with one dropped
        // and two finished read as 2.
        for (const cal::RackRun::Unit& u : m_run->Units())
            if (u.session.session().state == cal::SessionState::Finished) ++finished;
        m_doing = tr("运行结束: %1个设备已完成标定").arg(finished);
    } else {
        m_doing = tr("运行已停止(%1)；可按“继续”接着运行")
                      .arg(RackFaultText(m_run->Fault(), m_run->InstrumentFault()));
    }
    emit Told(m_doing, m_run->Fault() != cal::RackFault::None && m_run->Fault() != cal::RackFault::Stopped);
    LetGo(State::Ended);
}

// ---- certificates -----------------------------------------------------------------------------

int RackSession::WriteCertificates(const QString& folder, QString* why) {
    // Works from the folder and the records, not from the run in memory, so it also serves a
    // folder from an earlier run. Returns the number of units written, or -1 with the reason.
    records::RunFile file;
    if (const records::Status s = records::ReadRunFile(folder, file); !s) {
        *why = s.message;
        return -1;
    }
    // No run has to have been started in this session, so the store may still be missing. Once
    // opened here it is kept for later calls.
    if (!m_store || !m_store->isOpen()) {
        records::Connection connection;
        records::Status status = records::DefaultConnection(connection);
        auto store = std::make_unique<records::Store>();
        if (status) status = store->Open(connection);
        if (!status) {
            *why = tr("记录无法打开: %1").arg(status.message);
            return -1;
        }
        m_store = std::move(store);
    }
    int written = 0;
    for (const records::RunFileUnit& u : file.units) {
        // A unit without a session id has nothing to certify; it is passed over and not counted.
        // Stations 3, 5 and 7 with none for 5 give 2.
        if (u.session.empty()) continue;
        cal::Session s;
        records::Status status = m_store->Load(QString::fromStdString(u.session), s);
        if (status)
            status = records::WriteCertificatePdf(records::StationCertificatePath(folder, u.station), s);
        if (status) status = records::WriteRawReadingsCsv(records::StationReadingsPath(folder, u.station), s);
        // Loading, certificate and readings form a chain in which each step needs the one before.
        // The first failure ends the whole call with -1, while the files already written for
        // earlier stations stay in the folder.
        if (!status) {
            *why = tr("站%1的证书未生成: %2").arg(u.station).arg(status.message);
            return -1;
        }
        ++written;
    }
    return written;
}

}  // namespace calwin
