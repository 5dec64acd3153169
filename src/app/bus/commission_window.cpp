/*
 * Drives a commissioning run from a window: the core in m_run decides which step is due, and this
 * code turns that step into a prompt for the technician or a request on the link. LoadPlan()
 * starts a run, and Step() carries out the current step. The end of a request comes back through
 * OnExchangeEnded() to Ended(), which hands the result to the core and calls Step() again.
 * m_waiting says what the run is held up by, and m_awaited holds the id of the one request in
 * flight, 0 for none. Finish() and Record() close the run, which stays in m_run so that
 * SaveFiles() can still write it.
 */
#include "bus/commission_window.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <variant>

#include "message_box.h"
#include "modbus/frame_codec.h"
#include "modbus/read_back.h"
#include "records/commission_files.h"
#include "records/connection.h"
#include "records/store.h"
#include "records/whole_file.h"
#include "serial/comm.h"
#include "transmitter/device_access.h"

namespace {

// Turns space-separated hex text into bytes and passes them through CloseFrame(). Text that does
// not parse gives an empty frame instead of an error.
ktr::Bytes FrameOfText(const std::string& text) {
    const std::optional<ktr::Bytes> bytes = ktr::GetByteArrForHexString(text, " ");
    return bytes ? ktr::CloseFrame(*bytes) : ktr::Bytes();
}

// A plan is a few hundred bytes; anything beyond this is not a plan.
constexpr qint64 kMaxPlanBytes = 1024 * 1024;

// A plan to begin from: three units from the factory address, each row explained.
ktr::bus::CommissionPlan TemplatePlan() {
    ktr::bus::CommissionPlan plan;
    plan.factoryAddress = 1;
    for (int a = 1; a <= 20; ++a) plan.check.push_back(a);  // "check,1-20"
    // Each station lies inside the check range, 11 to 13 within 1 to 20, because a station outside
    // it ends the run with a NotChecked problem.
    plan.stations = {11, 12, 13};
    return plan;
}

}  // namespace

// The explanations go in front as "# " lines and the rows come from PlanCsv(), the same function
// that writes the plan in SaveFiles(), so the template and a saved plan share one format.
QString CommissionWindow::PlanTemplate() {
    const QStringList comments{
        tr("逐台调试计划: 每行一项“键,值”；# 之后为注释"),
        tr("factory: 新设备出厂时的站地址"),
        tr("check: 最后检查总线时扫描的站地址，须包含全部 station"),
        tr("station: 每台设备要设的站地址，按连接顺序每行一个"),
        tr("baud、parity、stop、profile 须用 ktr5160-cli commission，此窗口只设站地址"),
    };
    QString text;
    for (const QString& c : comments) text += QStringLiteral("# ") + c + QStringLiteral("\r\n");
    return text + QString::fromStdString(ktr::bus::PlanCsv(TemplatePlan()));
}

// A failed write is told in a message box and returns false. Saving a template touches neither the
// run nor m_planPath, so it can be done while a run is going on.
bool CommissionWindow::SavePlanTemplate(const QString& path) {
    if (const records::Status written = records::WriteWhole(path, PlanTemplate().toUtf8()); !written) {
        ShowMessage(this, tr("无法写入 %1: %2").arg(path, written.message), QString(), MsgIcon::Warning);
        return false;
    }
    Say(tr("调试计划模板已保存: %1；编辑后按“计划…”选择它").arg(path));
    return true;
}

CommissionWindow::CommissionWindow(QWidget* parent, BusViewWindow::Link link, int answerMs, int scanAnswerMs)
    : QWidget(parent, Qt::Window),
      m_link(std::move(link)),
      m_answerMs(answerMs),
      m_scanAnswerMs(scanAnswerMs) {
    setObjectName(QStringLiteral("Commission"));
    setWindowTitle(tr("逐台调试"));
    m_plan = new QLabel(tr("未选择调试计划(可按“模板…”保存一个计划模板)"), this);
    m_plan->setObjectName(QStringLiteral("CommissionPlan"));
    m_template = new QPushButton(tr("模板…"), this);
    m_template->setObjectName(QStringLiteral("CommissionTemplate"));
    m_template->setToolTip(tr("保存一个调试计划模板，编辑后用“计划…”选择"));
    m_prompt = new QLabel(this);
    m_prompt->setObjectName(QStringLiteral("CommissionPrompt"));
    m_prompt->setWordWrap(true);
    m_open = new QPushButton(tr("计划…"), this);
    m_open->setObjectName(QStringLiteral("CommissionOpen"));
    m_next = new QPushButton(tr("下一步"), this);
    m_next->setObjectName(QStringLiteral("CommissionNext"));
    m_cancel = new QPushButton(tr("停止"), this);
    m_cancel->setObjectName(QStringLiteral("CommissionCancel"));
    m_save = new QPushButton(tr("保存…"), this);
    m_save->setObjectName(QStringLiteral("CommissionSave"));
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("CommissionLog"));
    m_log->setReadOnly(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addWidget(m_plan, 1);
    buttons->addWidget(m_template);
    buttons->addWidget(m_next);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_prompt);
    layout->addWidget(m_log, 1);
    resize(720, 420);
    // A separate window does not take over its parent's font by itself, so it is copied here. The
    // loop has to follow the creation of the widgets, since findChildren() sees just those that
    // exist by then.
    if (parent) {
        const QFont f = parent->font();
        setFont(f);
        for (QWidget* w : findChildren<QWidget*>()) w->setFont(f);
    }
    connect(m_open, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, tr("调试计划"), QString(), QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty()) LoadPlanFile(path);
    });
    connect(m_template, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, tr("保存调试计划模板"), QStringLiteral("plan.csv"), QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty()) SavePlanTemplate(path);
    });
    connect(m_next, &QPushButton::clicked, this, &CommissionWindow::Next);
    connect(m_cancel, &QPushButton::clicked, this, &CommissionWindow::Cancel);
    connect(m_save, &QPushButton::clicked, this, [this] {
        // For a plan loaded from a file the suggestion lies beside it: plan.csv in some folder
        // gives plan-result in that folder. A plan given as text has only a name, so the
        // suggestion has no folder.
        QString suggested = QFileInfo(m_planPath).completeBaseName() + QStringLiteral("-result");
        if (QFileInfo(m_planPath).isAbsolute()) suggested = QFileInfo(m_planPath).dir().filePath(suggested);
        QString path = QFileDialog::getSaveFileName(this, tr("保存调试结果"), suggested,
                                                    QStringLiteral("CSV, JSON (*.csv *.json)"));
        if (path.isEmpty()) return;
        // The name chosen is the prefix of the three files, whichever of their endings it was given.
        for (const QString& end :
             {QStringLiteral("-plan.csv"), QStringLiteral(".csv"), QStringLiteral(".json")})
            if (path.endsWith(end, Qt::CaseInsensitive)) {
                path.chop(end.size());
                break;
            }
        SaveFiles(path);
    });
    // The direct connection runs the handler inside the queue's signal, which is why
    // OnExchangeEnded() does no more there than match the id and put off the rest.
    if (m_link.requests)
        connect(m_link.requests, &RequestQueue::ExchangeEnded, this, &CommissionWindow::OnExchangeEnded,
                Qt::DirectConnection);
    // Nothing can be continued, stopped or saved before a plan is loaded. Step() then governs the
    // first two buttons, and Record() enables saving once a run has ended.
    m_next->setEnabled(false);
    m_cancel->setEnabled(false);
    m_save->setEnabled(false);
}

// Read whole or refused unopened: a pipe or a device chosen here would hold the window.
bool CommissionWindow::LoadPlanFile(const QString& path) {
    QByteArray bytes;
    if (const records::Status read = records::ReadWhole(path, kMaxPlanBytes, QStringLiteral("plan"), bytes);
        !read) {
        ShowMessage(this, tr("无法读取调试计划 %1: %2").arg(path, read.message), QString(), MsgIcon::Warning);
        return false;
    }
    // LoadPlan() puts the bare file name in m_planPath, so the full path has to be set after it. A
    // refused plan returns before that and leaves the path of the earlier run in place. Record()
    // and the save dialog tell a file from plain text by whether this path is absolute.
    if (!LoadPlan(QString::fromUtf8(bytes), QFileInfo(path).fileName())) return false;
    m_planPath = QFileInfo(path).absoluteFilePath();
    return true;
}

bool CommissionWindow::LoadPlan(const QString& text, const QString& name) {
    // A running plan is not replaced, since its request may still be on the line. A run that has
    // reached Done does not count as running, so the next plan can be loaded straight after it.
    if (Running()) {
        ShowMessage(this, tr("调试进行中，请先停止"), QString(), MsgIcon::Information);
        return false;
    }
    ktr::bus::CommissionPlan plan;
    std::vector<std::string> problems;
    QStringList told;
    // The plan is parsed into a local, and the window's state changes only once it has passed. A
    // refused plan therefore leaves an earlier finished run intact and still able to be saved.
    // Parse problems are listed together; the two checks after them apply only to a plan that
    // parsed.
    if (!ktr::bus::ParsePlan(text.toStdString(), plan, problems)) {
        for (const std::string& p : problems) told << QString::fromStdString(p);
    } else if (plan.HasLineSettings() || !plan.profile.empty()) {
        told << tr("此窗口只设置站地址；计划中的波特率、校验、停止位或配置文件请用 ktr5160-cli commission");
    } else if (plan.stations.empty()) {
        told << tr("计划中没有站地址(station)");
    }
    if (!told.isEmpty()) {
        ShowMessage(this, tr("调试计划%1无效:\n").arg(name) + told.join(QLatin1Char('\n')), QString(),
                    MsgIcon::Warning);
        return false;
    }
    m_run = std::make_unique<ktr::bus::Commissioning>(plan);
    m_planPath = name;
    m_startedMs = QDateTime::currentMSecsSinceEpoch();
    // An empty m_result is how SaveFiles() knows that there is no finished run, so the earlier
    // result must go as soon as a new run begins.
    m_result = QJsonObject();
    m_recordLocation.clear();
    m_save->setEnabled(false);
    m_log->clear();
    m_plan->setText(
        tr("%1: %2台，出厂站地址%3").arg(name).arg(plan.stations.size()).arg(plan.factoryAddress));
    Say(tr("逐台调试开始: %1，%2台").arg(name).arg(plan.stations.size()));
    Step();
    return true;
}

QString CommissionWindow::Prompt() const {
    return m_prompt->text();
}

// Adds the line to the window's log and, when the link has a monitor, to that too, so the run's
// messages stand among the monitor's other lines.
void CommissionWindow::Say(const QString& line) {
    m_log->appendPlainText(line);
    if (m_link.monitor) m_link.monitor(line);
}

void CommissionWindow::Next() {
    // Has an effect only while the run waits for the technician; a call during a find, a write or
    // a scan is ignored.
    if (!m_run || m_waiting != Waiting::Operator) return;
    // With the port closed m_waiting stays at Operator, so the same press works again once the
    // port is open and the unit need not be prompted for anew.
    if (!m_link.comm || !m_link.comm->PortOpen()) {
        ShowMessage(this, tr("串口未打开!"), QString(), MsgIcon::Information);
        return;
    }
    m_waiting = Waiting::Nothing;
    m_run->Connected();
    Step();
}

// Drops the run without recording it. Ended() also calls this when a probe was cancelled or the
// line was lost, and must return right after, because m_run and m_scan are gone by then.
void CommissionWindow::Cancel() {
    if (!Running()) return;
    m_run = nullptr;
    m_waiting = Waiting::Nothing;
    // With no id awaited, OnExchangeEnded() ignores the end of a request that was still out when
    // the run was stopped. An end already put off by the timer finds m_run null in Ended() and is
    // dropped there.
    m_awaited = 0;
    m_scan.reset();
    m_prompt->setText(tr("已停止"));
    Say(tr("逐台调试已停止"));
    m_next->setEnabled(false);
    m_cancel->setEnabled(false);
}

// Carries out the core's current step, or waits for the technician.
void CommissionWindow::Step() {
    if (!m_run) return;
    const ktr::bus::Step step = m_run->Current();
    const ktr::bus::CommissionPlan& plan = m_run->Plan();
    m_cancel->setEnabled(step.action != ktr::bus::Action::Done);
    // Off for every step except Connect and ConnectAll, which turn it on again below: these are
    // the two that need the technician.
    m_next->setEnabled(false);
    switch (step.action) {
        case ktr::bus::Action::Connect:
            m_waiting = Waiting::Operator;
            // step.unit counts from 0 and the prompt from 1, so unit 0 of the template plan reads
            // as unit 1 of 3, to be set to 11.
            m_prompt->setText(tr("请只连接第%1台（共%2台，将设为站地址%3），然后按“下一步”")
                                  .arg(step.unit + 1)
                                  .arg(plan.stations.size())
                                  .arg(m_run->Records()[step.unit].address));
            m_next->setEnabled(true);
            return;
        case ktr::bus::Action::ConnectAll:
            m_waiting = Waiting::Operator;
            m_prompt->setText(tr("请连接全部%1台，然后按“下一步”检查总线").arg(plan.stations.size()));
            m_next->setEnabled(true);
            return;
        case ktr::bus::Action::Find:
            m_prompt->setText(tr("查找站地址%1的设备…").arg(plan.factoryAddress));
            StartFind(false);
            return;
        case ktr::bus::Action::WriteAddress: {
            const int address = m_run->Records()[step.unit].address;
            m_prompt->setText(tr("写入站地址%1…").arg(address));
            // The write sent at the address the unit answers at now, read back at its new one.
            const auto planned = ktr::PlanWrite(ktr::WriteTarget::StationAddress, 0,
                                                {std::to_string(address)}, step.address, address);
            const auto* write = std::get_if<ktr::WritePlan>(&planned);
            // Both frames are made now because the write plan is a local. m_write is also kept for
            // comparison with the read-back. For a unit found at 1 and planned for 11, the write
            // goes to 1 and the read-back asks 11.
            m_write = write ? FrameOfText(write->text) : ktr::Bytes();
            m_readBack = write ? FrameOfText(write->readBack.text) : ktr::Bytes();
            // Set before Send(), which puts m_waiting back to Nothing when the request is not
            // accepted; setting it afterwards would undo that.
            m_waiting = Waiting::Write;
            Send(m_write, tr("逐台调试 写入站地址%1").arg(address), m_answerMs);
            return;
        }
        case ktr::bus::Action::CheckBus: {
            ktr::bus::ScanPlan scan;
            scan.addresses = m_run->CheckAddresses();
            scan.answerAllowanceMs = m_scanAnswerMs;
            m_scan.emplace(std::move(scan));
            m_prompt->setText(tr("检查总线…"));
            m_waiting = Waiting::Scan;
            SendNextProbe();
            return;
        }
        case ktr::bus::Action::ReadId:  // the ID came with the probe that found the unit
        case ktr::bus::Action::WriteLine:
        case ktr::bus::Action::ApplyProfile:  // refused with the plan
            return;
        case ktr::bus::Action::Done:
            Finish();
            return;
    }
}

// Queues one frame and notes its id in m_awaited. When the request is not accepted, m_run is
// already gone on return, so callers must return at once and not touch the run or a reference into
// it.
void CommissionWindow::Send(const ktr::Bytes& frame, const QString& name, int answerMs) {
    Request request;
    request.frame = frame;
    request.name = name;
    request.completion = Request::Completion::ByLength;
    request.fillsFields = false;
    request.answerMs = answerMs;
    request.quietAfterNoReplyMs = ktr::bus::kQuietAfterNoAnswerMs;
    // An id of 0 stands for a request that was not taken, also when the link has no send function.
    // No end would ever arrive for it, so the run is dropped instead of being left waiting.
    m_awaited = m_link.send ? m_link.send(std::move(request)) : 0;
    if (m_awaited == 0) {
        // Told by the main window (port closed, queue full): the technician tries again.
        Say(tr("请求未能发送，逐台调试已停止"));
        m_run = nullptr;
        m_waiting = Waiting::Nothing;
        m_prompt->setText(tr("请求未能发送"));
        m_next->setEnabled(false);
        m_cancel->setEnabled(false);
    }
}

// Shared by the find and the final check, with m_waiting choosing the name shown for the request.
// Nothing is sent when the scan has no further probe.
void CommissionWindow::SendNextProbe() {
    if (!m_scan) return;
    if (const std::optional<ktr::bus::Probe> probe = m_scan->Next())
        Send(probe->request,
             m_waiting == Waiting::Find ? tr("逐台调试 查找 站%1").arg(probe->address)
                                        : tr("逐台调试 检查 站%1").arg(probe->address),
             m_scanAnswerMs);
}

// The core's find: the factory address, then, when no unit was heard there, the short scan.
void CommissionWindow::StartFind(bool shortScan) {
    ktr::bus::ScanPlan find;
    // FindAddresses() is asked of the core, so which addresses each of the two scans covers is
    // decided there and not in the window.
    find.addresses = m_run->FindAddresses(shortScan);
    find.answerAllowanceMs = m_scanAnswerMs;
    m_scan.emplace(std::move(find));
    m_shortScan = shortScan;
    // Has to be set before SendNextProbe(), which reads it for the request's name, and before
    // Ended() handles the answer.
    m_waiting = Waiting::Find;
    SendNextProbe();
}

void CommissionWindow::OnExchangeEnded(const Request& request, const ExchangeEnd& end) {
    // The queue reports the end of other requests here too, so only the id this window waits for
    // goes further.
    if (!m_run || m_awaited == 0 || request.id != m_awaited) return;
    m_awaited = 0;
    // Not from inside the queue's own signal: the queue first sends what waits.
    const ExchangeEnd copy = end;
    QTimer::singleShot(0, this, [this, copy] { Ended(copy); });
}

// Hands the result of one exchange to the core. A branch that leaves by break has completed a step
// and goes on to Step(); one that returns has sent another request, has stopped the run or had
// nothing to handle.
void CommissionWindow::Ended(const ExchangeEnd& end) {
    if (!m_run) return;
    const ktr::bus::Step step = m_run->Current();
    const bool good = end.outcome == ktr::Outcome::Good;
    switch (m_waiting) {
        case Waiting::Find: {
            // These two outcomes say nothing about whether a unit is there, so the run is stopped
            // instead of recording the address as silent.
            if (end.outcome == ktr::Outcome::Cancelled || end.outcome == ktr::Outcome::LineLost) {
                Cancel();
                return;
            }
            m_scan->Record(end.verdict, end.reply);
            // Each scan of the find ends at the first clean answer.
            if (!good && !m_scan->Done()) {
                SendNextProbe();
                return;
            }
            const std::vector<ktr::bus::StationFinding> findings = m_scan->Findings();
            const std::optional<int> at = ktr::bus::Commissioning::LoneUnit(findings);
            const int factory = m_run->Plan().factoryAddress;
            // The short scan runs at most once for a unit: m_shortScan is true when its own
            // findings arrive here, so the search cannot start over. The findings are a copy,
            // since StartFind() replaces m_scan.
            if (!at && !m_shortScan && ktr::bus::Commissioning::ShortScanNeeded(findings)) {
                m_prompt->setText(tr("站地址%1无应答，在其他站地址查找…").arg(factory));
                StartFind(true);
                return;
            }
            m_scan.reset();
            m_waiting = Waiting::Nothing;
            // The number of warnings before the core is told, so that SayWarnings() reports just
            // those added by this find and does not repeat those of earlier units.
            const std::size_t warned = m_run->Warnings().size();
            if (!at) {
                // The core decides how to go on without a unit; Step() below then carries out
                // whatever it has made current.
                m_run->Found(std::nullopt);
                SayWarnings(warned);
                break;
            }
            std::optional<std::uint16_t> id;
            for (const ktr::bus::StationFinding& f : findings)
                if (f.address == *at) id = f.id;
            if (*at != factory)
                Say(tr("第%1台: 在站地址%2找到（不在出厂站地址%3）")
                        .arg(step.unit + 1)
                        .arg(*at)
                        .arg(factory));
            m_run->Found(*at);
            // Given right after Found() because Step() does nothing for ReadId: a run left at that
            // step would have no request in flight and no prompt to answer. The id may be empty
            // when the probe brought none.
            m_run->IdRead(id);  // the ID came with the probe that found the unit
            SayWarnings(warned);
            break;
        }
        case Waiting::Write:
            // Unlike in the find, a cancelled exchange or a lost line counts as a failed write
            // here. The core is told of the failure, where Cancel() would drop the run without a
            // record.
            if (!good) {
                m_waiting = Waiting::Nothing;
                // m_failure has to be set before the Step() below, since Finish() puts it into the
                // closing message.
                m_failure = tr("写入站地址%1无应答或应答有误（设备是否已断开？）")
                                .arg(m_run->Records()[step.unit].address);
                m_run->Written(false, "no echo");
                break;
            }
            // Read back at the new address: a unit that took it answers there.
            m_waiting = Waiting::ReadBack;
            Send(m_readBack, tr("逐台调试 回读"), m_answerMs);
            return;
        case Waiting::ReadBack: {
            m_waiting = Waiting::Nothing;
            // The reply is compared only after a good exchange; otherwise the address counts as
            // not kept without looking at the frame.
            const bool kept = good && ktr::CompareReadBack(m_write, end.Frame()).kept;
            if (!kept)
                m_failure =
                    tr("在新站地址%1回读不一致或无应答，写入未保持").arg(m_run->Records()[step.unit].address);
            m_run->Written(kept, kept ? "" : "no read-back at the new address");
            if (kept)
                Say(tr("第%1台: ID %2 → 站地址%3，回读一致")
                        .arg(step.unit + 1)
                        .arg(m_run->Records()[step.unit].id.value_or(0))
                        .arg(m_run->Records()[step.unit].address));
            break;
        }
        case Waiting::Scan:
            if (end.outcome == ktr::Outcome::Cancelled || end.outcome == ktr::Outcome::LineLost) {
                Cancel();
                return;
            }
            m_scan->Record(end.verdict, end.reply);
            // The final check goes through all its probes, whereas the find stops at the first
            // good answer, because the core needs a finding for the checked addresses to compare
            // with the plan.
            if (!m_scan->Done()) {
                SendNextProbe();
                return;
            }
            m_waiting = Waiting::Nothing;
            m_run->Checked(m_scan->Findings());
            m_scan.reset();
            break;
        case Waiting::Nothing:
        case Waiting::Operator:
            // No exchange is expected in these states, so an end that arrives late must not reach
            // Step() and move the run.
            return;
    }
    Step();
}

// The run's warnings from `from` on, in the window's words.
void CommissionWindow::SayWarnings(std::size_t from) {
    const std::vector<ktr::bus::CommissionWarning>& warnings = m_run->Warnings();
    // With two earlier warnings and one added by the current find, from is 2 and only the third is
    // told. When nothing was added the loop does not run.
    for (std::size_t i = from; i < warnings.size(); ++i) {
        const ktr::bus::CommissionWarning& w = warnings[i];
        switch (w.kind) {
            case ktr::bus::RunWarning::NoneAlone:
                // The window knows which of its scans heard nobody alone.
                Say(m_shortScan ? tr("第%1台: 站地址%2及其他站地址均无应答（是否已连接？），未写入")
                                      .arg(w.unit + 1)
                                      .arg(w.factoryAddress)
                                : tr("第%1台: 站地址%2无应答或应答错乱（是否只连接了一台？），未写入")
                                      .arg(w.unit + 1)
                                      .arg(w.factoryAddress));
                break;
            case ktr::bus::RunWarning::IdAgain:
                Say(tr("第%1台: ID %2已在计划中（站地址%3，同一台设备再次连接），未写入，请连接下一台")
                        .arg(w.unit + 1)
                        .arg(w.id)
                        .arg(w.plannedAt));
                break;
        }
    }
}

// The final check's problems in the window's words.
QStringList CommissionWindow::CheckProblems() const {
    QStringList lines;
    for (const ktr::bus::CheckProblem& p : m_run->Problems()) {
        // Names the address together with the planned ID, or "?" when the problem carries none.
        // NotInPlan builds its own line below, since such an address has no planned unit to name.
        const QString unit = tr("站地址%1(ID %2)")
                                 .arg(p.address)
                                 .arg(p.plannedId ? QString::number(*p.plannedId) : QStringLiteral("?"));
        const QString found = p.foundId ? QString::number(*p.foundId) : QStringLiteral("?");
        switch (p.fault) {
            case ktr::bus::CheckFault::NothingAnswers:
                lines << unit + tr(": 无应答");
                break;
            case ktr::bus::CheckFault::Garbled:
                lines << unit + tr(": 应答错乱，疑似两台设备在同一站地址");
                break;
            case ktr::bus::CheckFault::NoId:
                lines << unit + tr(": 有设备应答但未给出ID");
                break;
            case ktr::bus::CheckFault::OtherId:
                lines << unit + tr(": 应答的是ID %1").arg(found);
                break;
            case ktr::bus::CheckFault::Late:
                lines << unit + tr(": 应答迟于应答时限");
                break;
            case ktr::bus::CheckFault::NotChecked:
                lines << unit + tr(": 不在检查的站地址范围内，未检查");
                break;
            case ktr::bus::CheckFault::NotInPlan:
                lines << tr("站地址%1: 不在计划中%2")
                             .arg(p.address)
                             .arg(p.foundId ? tr("，ID %1").arg(found) : QString());
                break;
        }
    }
    return lines;
}

// Reached from Step() once the core is at Done. m_run is kept, because the save button and a later
// SaveFiles() read the plan and the records from it.
void CommissionWindow::Finish() {
    m_next->setEnabled(false);
    m_cancel->setEnabled(false);
    if (m_run->Succeeded()) {
        m_prompt->setText(tr("调试完成: %1台设备均在其站地址，总线检查无误").arg(m_run->Records().size()));
        Say(m_prompt->text());
        Record();
        return;
    }
    QStringList lines;
    // One m_failure is enough for the whole run, as the first unit that fails ends it and the
    // units after it are not written.
    for (const ktr::bus::UnitRecord& r : m_run->Records())
        if (r.state == ktr::bus::UnitState::Failed)
            lines << tr("站地址%1: 失败，%2，之后的设备未写入").arg(r.address).arg(m_failure);
    if (!m_run->Problems().empty()) lines << CheckProblems();
    m_prompt->setText(tr("调试未完成"));
    Say(tr("调试未完成: ") + lines.join(tr("；")));
    Record();
}

// Keeps the finished run in the records; records that cannot be opened are told, and the run is still
// there to be saved as files.
void CommissionWindow::Record() {
    // Tells a run whose bus check took place from one that stopped before it: a failed write
    // leaves no problems and no success, so checked is false.
    const bool checked = m_run->Succeeded() || !m_run->Problems().empty();
    records::CommissionContext context;
    context.planFile = QFileInfo(m_planPath).isAbsolute() ? m_planPath : QString();
    context.plannedParity = QStringLiteral("none");
    context.startedMs = m_startedMs;
    context.finishedMs = QDateTime::currentMSecsSinceEpoch();
    // The result is built and saving enabled before the records are opened, so a failure there
    // still leaves the run to be saved as files.
    m_result = records::CommissionResultJson(*m_run, checked);
    m_save->setEnabled(true);
    const records::CommissionRun run = records::CommissionRunOf(*m_run, checked, context);
    records::Connection connection;
    records::Status status = records::DefaultConnection(connection);
    records::Store store;
    // Each step runs only if the one before it succeeded, so status ends up holding the first
    // failure and its message.
    if (status) status = store.Open(connection);
    if (status) status = store.SaveCommission(run);
    if (!status) {
        // The JSON file then says itself that the run is not in the records, and why.
        m_result.insert(QStringLiteral("records"), QJsonValue::Null);
        m_result.insert(QStringLiteral("records_warning"), status.message);
        Say(tr("记录: 无法保存 %1").arg(status.message));
        ShowMessage(this, tr("调试结果未存入记录: %1\n可用“保存…”另存为文件").arg(status.message), QString(),
                    MsgIcon::Warning);
        return;
    }
    // Set only after the run was stored. LoadPlan() cleared it, so after a failure it stays empty
    // and does not show an earlier run's location.
    m_recordLocation = store.location();
    m_result.insert(QStringLiteral("records"), QJsonObject{{QStringLiteral("location"), m_recordLocation},
                                                           {QStringLiteral("run"), run.id}});
    Say(tr("记录: %1，调试编号 %2").arg(m_recordLocation, run.id));
}

bool CommissionWindow::SaveFiles(const QString& prefix) {
    // Returns false without a message when no run has finished, also after a stop, which drops
    // m_run.
    if (!m_run || m_result.isEmpty()) return false;
    const std::pair<QString, QByteArray> files[] = {
        {prefix + QStringLiteral("-plan.csv"), QByteArray::fromStdString(ktr::bus::PlanCsv(m_run->Plan()))},
        {prefix + QStringLiteral(".csv"), QByteArray::fromStdString(records::CommissionResultCsv(*m_run))},
        {prefix + QStringLiteral(".json"), QJsonDocument(m_result).toJson(QJsonDocument::Indented)}};
    // Written in order up to the first failure; files already written stay. The prefix line1 gives
    // line1-plan.csv, line1.csv and line1.json.
    for (const auto& [path, bytes] : files) {
        if (const records::Status written = records::WriteWhole(path, bytes); !written) {
            ShowMessage(this, tr("无法写入 %1: %2").arg(path, written.message), QString(), MsgIcon::Warning);
            return false;
        }
    }
    Say(tr("调试结果已保存: %1.csv, %1.json").arg(prefix));
    return true;
}
