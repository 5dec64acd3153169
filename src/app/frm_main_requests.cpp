// The window's side of the request channel: requests handed to the queue, the frames on the
// line in the monitor, each exchange's outcome as one monitor line, and replies that fit their
// request applied to the fields.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "frm_main.h"
#include "message_box.h"
#include "serial/comm.h"
#include "serial/port_map.h"
#include "ui_frm_main.h"

namespace {

const QColor kRed(255, 0, 0);

// A frame is shown whole; a lump of noise by its first bytes and its length.
constexpr std::size_t kMaxShownBytes = 64;

QString Hex(const ktr::Bytes& bytes) {
    return QString::fromStdString(ktr::GetHEXString(bytes));
}

QString HexAtMost(const ktr::Bytes& bytes) {
    if (bytes.size() <= kMaxShownBytes) return Hex(bytes);
    const ktr::Bytes head(bytes.begin(), bytes.begin() + kMaxShownBytes);
    return Hex(head) + QStringLiteral(" …(共%1字节)").arg(bytes.size());
}

QString Hex2(unsigned value) {
    return QStringLiteral("%1").arg(value & 0xFFu, 2, 16, QLatin1Char('0')).toUpper();
}

// "实时温度(℃) 读取CH1 01 03 00 28 00 01 04 02": the panel, the button and the frame.
QString Named(const Request& request) {
    const QString frame = Hex(request.frame);
    return request.name.isEmpty() ? frame : request.name + QLatin1Char(' ') + frame;
}

QString DeviceGoneText(int port) {
    const QString device = ktr::PortDevicePath(port);
    const QString where = device.isEmpty() ? QString() : QStringLiteral("(") + device + QLatin1Char(')');
    return QStringLiteral("COM%1%2设备已断开，串口已关闭，请检查连接后重新打开").arg(port).arg(where);
}

}  // namespace

void frmMain::WireRequests() {
    connect(m_requests, &RequestQueue::FrameSent, this, &frmMain::oRequests_FrameSent, Qt::DirectConnection);
    connect(m_requests, &RequestQueue::ExchangeEnded, this, &frmMain::DecodeReply, Qt::DirectConnection);
    connect(m_requests, &RequestQueue::StrayBytes, this, &frmMain::oRequests_StrayBytes,
            Qt::DirectConnection);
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
        AppendMonitor(QStringLiteral("请求文本无效，未发送: ") + QString::fromStdString(text));
        return false;
    }
    Request request;
    request.code = PendingCode;
    request.frame = ktr::CloseFrame(*bytes);
    request.read = read;
    request.write = write;
    if (read) request.name = RequestName(read->control);
    if (write) request.name = RequestName(write->control);

    if (m_detecting) {
        AppendMonitor(QStringLiteral("自动查找进行中，未发送: ") + Named(request));
        return false;
    }
    if (!m_requests || !oComm || !oComm->PortOpen()) {
        ShowMessage(this, QStringLiteral("串口未打开!"), QString(), MsgIcon::Information);
        return false;
    }
    const QString name = Named(request);
    switch (m_requests->Enqueue(std::move(request))) {
        case RequestQueue::Admission::Sent:
        case RequestQueue::Admission::Queued:
            return true;
        case RequestQueue::Admission::QueueFull:
            AppendMonitor(QStringLiteral("请求队列已满，未发送: ") + name);
            return false;
        case RequestQueue::Admission::PortClosed:
            ShowMessage(this, QStringLiteral("串口未打开!"), QString(), MsgIcon::Information);
            return false;
    }
    return false;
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
    if (AllowMonitor) AppendMonitor(QStringLiteral("发送: \r\n") + Hex(request.frame));
}

void frmMain::oRequests_StrayBytes(const ktr::Bytes& bytes) {
    AppendMonitor(QStringLiteral("无对应请求的数据，未解码: ") + HexAtMost(bytes));
}

void frmMain::DecodeReply(const Request& request, const ExchangeEnd& end) {
    if (!end.reply.empty()) RecvFrame = end.reply;
    const bool isWrite = request.write != nullptr;
    const ktr::ReplyCheck& check = end.check;
    const bool framed = end.outcome == ExchangeOutcome::Good || end.outcome == ExchangeOutcome::Exception ||
                        end.outcome == ExchangeOutcome::Mismatch;
    if (framed && end.outcome == ExchangeOutcome::Good)
        ApplyFieldUpdates(
            ktr::FieldUpdatesOf(ktr::DecodeReply(request.code, end.reply, ui->temp_High->isChecked())));
    if (framed && AllowMonitor) AppendMonitor(QStringLiteral("接收: \r\n") + Hex(end.reply));

    switch (end.outcome) {
        case ExchangeOutcome::Good:
            if (isWrite) AppendMonitor(QStringLiteral("写入成功: ") + Named(request));
            break;
        case ExchangeOutcome::NoReply:
            AppendMonitor(QStringLiteral("无应答: %1，%2 ms内没有收到应答%3")
                              .arg(Named(request))
                              .arg(end.waitedMs)
                              .arg(isWrite ? QStringLiteral("，写入失败") : QString()));
            break;
        case ExchangeOutcome::CrcError:
            AppendMonitor(QStringLiteral("校验错误: ") + HexAtMost(end.reply) +
                          (isWrite ? QStringLiteral("，写入未确认") : QString()));
            break;
        case ExchangeOutcome::Exception:
            AppendMonitor(QStringLiteral("异常应答: 功能码%1，异常码%2 %3%4")
                              .arg(Hex2(check.function), Hex2(check.exceptionCode),
                                   QString::fromStdString(ktr::ExceptionName(check.exceptionCode)),
                                   isWrite ? QStringLiteral("，写入失败") : QString()));
            break;
        case ExchangeOutcome::Mismatch:
            AppendMonitor(QStringLiteral("应答与请求不符: ") + QString::fromStdString(check.reason) +
                          (isWrite ? QStringLiteral("，写入未确认") : QString()));
            break;
        case ExchangeOutcome::Cancelled:
            AppendMonitor(QStringLiteral("已取消: ") + Named(request));
            break;
    }
}

void frmMain::ApplyFieldUpdates(const std::vector<ktr::FieldUpdate>& updates) {
    for (const ktr::FieldUpdate& update : updates) {
        QWidget* field = Control(QString::fromStdString(update.field));
        switch (update.kind) {
            case ktr::FieldUpdate::Kind::Text:
                if (auto* edit = qobject_cast<QLineEdit*>(field))
                    edit->setText(QString::fromStdString(update.text));
                break;
            case ktr::FieldUpdate::Kind::Selection:
                // An index the list lacks leaves it as it was.
                if (auto* list = qobject_cast<QComboBox*>(field);
                    list && update.selection >= 0 && update.selection < list->count())
                    list->setCurrentIndex(update.selection);
                break;
            case ktr::FieldUpdate::Kind::Colour:
                if (auto* edit = qobject_cast<QLineEdit*>(field)) {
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

void frmMain::DeviceGone() {
    // The device is gone for good: the port panel shows the port closed, so a later press says so.
    oComm->CloseComm();
    AppendMonitor(DeviceGoneText(oComm->PortNumber()));
    if (m_requests) m_requests->CancelAll();
    SetButtonState();
    ui->Command1->setEnabled(true);
}
