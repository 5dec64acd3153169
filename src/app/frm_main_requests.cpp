// The window's side of the request channel: requests handed to the queue, the frames on the
// line in the monitor, each exchange's outcome as one monitor line, and replies that fit their
// request applied to the fields.
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "core_texts.h"
#include "frm_main.h"
#include "live/stale_field.h"
#include "message_box.h"
#include "outcome_lines.h"
#include "serial/comm.h"
#include "serial/port_map.h"
#include "serial/port_watch.h"
#include "ui_frm_main.h"
#include "write_confirm.h"

namespace {

const QColor kRed(255, 0, 0);

QString DeviceGoneText(int port) {
    const QString device = ktr::PortDevicePath(port);
    const QString where = device.isEmpty() ? QString() : QStringLiteral("(") + device + QLatin1Char(')');
    return QCoreApplication::translate("frmMain", "COM%1%2设备已断开，串口已关闭，请检查连接后重新打开")
        .arg(port)
        .arg(where);
}

}  // namespace

void frmMain::WireRequests() {
    connect(m_requests, &RequestQueue::FrameSent, this, &frmMain::oRequests_FrameSent, Qt::DirectConnection);
    connect(m_requests, &RequestQueue::ExchangeEnded, this, &frmMain::DecodeReply, Qt::DirectConnection);
    connect(m_requests, &RequestQueue::StrayBytes, this, &frmMain::oRequests_StrayBytes,
            Qt::DirectConnection);
    // After DecodeReply, so that a write's echo is logged before its read-back goes out.
    new WriteConfirmation(
        m_requests, [this](const QString& line) { AppendMonitor(line); }, this);
}

QString frmMain::RequestName(const std::string& control) const {
    const auto* button = qobject_cast<QPushButton*>(Control(QString::fromStdString(control)));
    if (!button) return QString();
    for (QWidget* w = button->parentWidget(); w; w = w->parentWidget())
        if (auto* panel = qobject_cast<QGroupBox*>(w))
            return panel->title() + QLatin1Char(' ') + button->text();
    return button->text();
}

void frmMain::SendCommand(const std::string& text) {
    SendRequest(text, nullptr, nullptr);
}

bool frmMain::SendRequest(const std::string& text, const ktr::ReadCommand* read,
                          const ktr::WriteCommand* write) {
    const std::optional<ktr::Bytes> bytes = ktr::GetByteArrForHexString(text, " ");
    if (!bytes) {
        AppendMonitor(tr("请求文本无效，未发送: ") + QString::fromStdString(text));
        return false;
    }
    Request request;
    request.code = PendingCode;
    request.frame = ktr::CloseFrame(*bytes);
    request.read = read;
    request.write = write;
    if (read) request.name = RequestName(ktr::ButtonOf(*read));
    if (write) request.name = RequestName(ktr::ButtonOf(*write));
    return Admit(std::move(request)) != 0;
}

std::uint64_t frmMain::SendRead(const ktr::ReadCommand& row, bool tempHigh) {
    const auto composed =
        ktr::ComposeRead(row, tempHigh, ui->H_RES->isChecked(), ui->Slaveaddr->text().toStdString());
    if (const auto* error = std::get_if<ktr::FieldError>(&composed)) {
        ShowMessage(this, ktr::FieldErrorText(*error), QString(), MsgIcon::Warning);
        return 0;
    }
    const auto& read = std::get<ktr::ReadRequest>(composed);
    const std::optional<ktr::Bytes> bytes = ktr::GetByteArrForHexString(read.text, " ");
    if (!bytes) {
        AppendMonitor(tr("请求文本无效，未发送: ") + QString::fromStdString(read.text));
        return 0;
    }
    Request request;
    request.code = read.code;
    request.frame = ktr::CloseFrame(*bytes);
    request.read = &row;
    request.name = RequestName(ktr::ButtonOf(row));
    request.completion = Request::Completion::ByLength;
    return Admit(std::move(request));
}

std::uint64_t frmMain::Admit(Request request) {
    if (m_detecting) {
        AppendMonitor(tr("自动查找进行中，未发送: ") + RequestTitle(request));
        return 0;
    }
    if (!m_requests || !oComm || !oComm->PortOpen()) {
        ShowMessage(this, tr("串口未打开!"), QString(), MsgIcon::Information);
        return 0;
    }
    const QString name = RequestTitle(request);
    std::uint64_t id = 0;
    switch (m_requests->Enqueue(std::move(request), &id)) {
        case RequestQueue::Admission::Sent:
        case RequestQueue::Admission::Queued:
            return id;
        case RequestQueue::Admission::QueueFull:
            AppendMonitor(tr("请求队列已满，未发送: ") + name);
            return 0;
        case RequestQueue::Admission::PortClosed:
            ShowMessage(this, tr("串口未打开!"), QString(), MsgIcon::Information);
            return 0;
    }
    return 0;
}

void frmMain::oComm_OnComm() {
    if (m_detecting || !m_requests) return;  // the scanner's own answer
    m_requests->OnComm();
}

void frmMain::Timer1_Timer() {
    Timer1->stop();
    if (m_detecting || !m_requests) return;
    m_requests->SettleTick();
}

void frmMain::oRequests_FrameSent(const Request& request) {
    if (AllowMonitor) AppendMonitor(tr("发送: \r\n") + HexText(request.frame));
}

void frmMain::oRequests_StrayBytes(const ktr::Bytes& bytes) {
    AppendMonitor(StrayLine(bytes, bytes.size()));
}

void frmMain::DecodeReply(const Request& request, const ExchangeEnd& end) {
    const bool framed = end.outcome == ktr::Outcome::Good || end.outcome == ktr::Outcome::Exception ||
                        end.outcome == ktr::Outcome::Mismatch;
    // The answering frame alone is decoded and shown as the reply; what came after it is noted.
    const ktr::Bytes frame = framed ? end.Frame() : end.reply;
    if (!frame.empty()) RecvFrame = frame;
    if (end.outcome == ktr::Outcome::Good && request.fillsFields)
        ApplyFieldUpdates(
            ktr::FieldUpdatesOf(ktr::DecodeReply(request.code, frame, ui->temp_High->isChecked())));
    if (framed && AllowMonitor) AppendMonitor(tr("接收: \r\n") + HexText(frame));
    const QString line = OutcomeLine(request, end);
    if (!line.isEmpty()) AppendMonitor(line);
    if (framed && end.verdict.strayBytes > 0)
        AppendMonitor(StrayLine(end.Stray(), end.received - frame.size()));
}

void frmMain::ApplyFieldUpdates(const std::vector<ktr::FieldUpdate>& updates) {
    for (const ktr::FieldUpdate& update : updates) {
        QWidget* field = Control(QString::fromStdString(update.field));
        switch (update.kind) {
            case ktr::FieldUpdate::Kind::Text:
                if (auto* edit = qobject_cast<QLineEdit*>(field)) {
                    edit->setText(ktr::FieldText(update));
                    live::ShowFresh(*edit);  // a new value: its own colour back, before the band's rule
                }
                break;
            case ktr::FieldUpdate::Kind::Selection:
                // An index the list lacks leaves it as it was.
                if (auto* list = qobject_cast<QComboBox*>(field);
                    list && update.selection >= 0 && update.selection < list->count())
                    list->setCurrentIndex(update.selection);
                break;
            case ktr::FieldUpdate::Kind::Colour:
                if (auto* edit = qobject_cast<QLineEdit*>(field)) {
                    live::ShowFresh(*edit);
                    QPalette palette = edit->palette();
                    palette.setColor(QPalette::Text,
                                     update.colour == ktr::TextColour::Red
                                         ? kRed
                                         : QApplication::palette().color(QPalette::ButtonText));
                    edit->setPalette(palette);
                }
                break;
        }
    }
}

void frmMain::ShowStale(const ktr::ReadCommand& row) {
    for (const ktr::FieldRef& field : row.Fields())
        if (auto* edit = qobject_cast<QLineEdit*>(Control(QString::fromStdString(ktr::FieldOf(field)))))
            live::ShowStale(*edit);
}

void frmMain::DeviceGone() {
    // The device is gone for good: the port panel shows the port closed, so a later press says so.
    oComm->CloseComm();
    AppendMonitor(DeviceGoneText(oComm->PortNumber()));
    m_portBackTold = false;
    // Before the queue is emptied: a run that waits for the adapter pauses rather than ends.
    if (m_portWatch) m_portWatch->MarkLost();
    if (m_requests) m_requests->CancelAll();
    SetButtonState();
    ui->Command1->setEnabled(true);
}
