/*
 * Runs the main window: it builds the form, owns the serial port object and turns button presses
 * into requests and monitor lines. The constructor lays out the form, indexes its widgets by name,
 * wires the buttons and then creates the port objects, because the later steps use the earlier
 * ones. A press is composed from what the controls show, then refused with a message or handed to
 * SendRequest(). While m_detecting is set, presses send nothing. Form_Unload() takes the channel
 * down once, on closing or destruction, and leaves oComm null, so code that can run afterwards
 * tests it first.
 */
#include "frm_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "accessible_names.h"
#include "bus/bus_view.h"
#include "calibration/calibration_window.h"
#include "core_texts.h"
#include "form_fonts.h"
#include "language.h"
#include "live/live_panel.h"
#include "live/stale_field.h"
#include "message_box.h"
#include "monitor_menu.h"
#include "saved_settings.h"
#include "serial/comm.h"
#include "serial/port_map.h"
#include "serial/port_watch.h"
#include "text_fit.h"
#include "transmitter/reply_decoder.h"
#include "ui_frm_main.h"

namespace {

constexpr char kComPortKey[] = "ComPort";
constexpr char kBaudrateKey[] = "Baudrate";
constexpr char kPortPrefix[] = "COM";

// Accepts a saved position only if the list still has it: with 3 entries, 0 to 2 pass, while 3, a
// negative number or no saved value makes the caller use its fallback.
bool IsPosition(const std::optional<int>& position, const QComboBox* list) {
    return position && *position >= 0 && *position < list->count();
}

}  // namespace

// A free function has no tr() of its own, so the "frmMain" context is named here. Only the product
// part is translated; the address and version are the same in every language.
QString MainWindowCaption() {
    return QCoreApplication::translate("frmMain", "KTR5160 热敏电阻变送器 调试软件 ") +
           QString::fromLatin1(kMakerWebAddress).toUpper() + QStringLiteral(" V1.2");
}

frmMain::frmMain(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::frmMain>()) {
    // The window's own tick handler comes first: a scanner connected later relies on running after it.
    Timer1 = new QTimer(this);
    Timer1->setInterval(kSettleMs);
    connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer, Qt::DirectConnection);
    timerPCComm = new QTimer(this);
    // Coarse timers may fire 5 % late: 15 ms on every settle, a drifting phase on every poll.
    Timer1->setTimerType(Qt::PreciseTimer);
    timerPCComm->setTimerType(Qt::PreciseTimer);

    ui->setupUi(this);
    // The exact sizes go on before the fitting calls below, so that fitting starts from the final
    // fonts and not from the form's integer sizes.
    ApplyMainFormFonts(this);
    for (QLineEdit* edit : findChildren<QLineEdit*>()) KeepFitting(edit);
    // The form's captions were drawn for its Chinese; another language's are fitted to their buttons.
    if (ktr::CurrentLanguage() != ktr::Language::Chinese) {
        for (QAbstractButton* button : findChildren<QAbstractButton*>()) FitCaption(button);
    }
    // Control() looks names up in this table only. It is filled once, the first widget of a
    // duplicate name wins, and widgets made later, such as the "标定…" and "总线…" buttons, are not in
    // it. WireCommands() depends on it, so it must be filled first.
    for (QWidget* w : findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (!name.isEmpty() && !m_controls.contains(name)) m_controls.insert(name, w);
    }

    setWindowTitle(MainWindowCaption());
    // CustomizeWindowHint drops the default title bar buttons, so only those listed appear: a
    // title and a close button, with no minimise or maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The size is fixed before centring, because the alignment below works from size().
    setFixedSize(kClientWidth, kClientHeight);
    if (QScreen* s = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));

    ui->txtMonitor->setMaximumBlockCount(kMonitorMaxLines);
    // The monitor is read only: Tab moves on instead of holding the keyboard in it.
    ui->txtMonitor->setTabChangesFocus(true);
    AddMonitorMenu(ui->txtMonitor);
    ui->Command23->raise();  // "CLR" lies over the monitor and must stay clickable

    WireCommands();
    // Creates oComm, m_portWatch and m_requests. CreateLivePanel() copies these pointers into its
    // link at once, so it must come after; the calibration and bus links are filled only when
    // their window is first opened.
    Form_Load();
    CreateLivePanel();
    CreateCalibrationButton();
    CreateBusButton();
    // Names and tab order are set after the extra buttons are made, so that these exist by then.
    ktr::NameControls(*this);
    ktr::OrderTabs(*this);
    ktr::AddLanguageMenu(*this);
}

void frmMain::CreateLivePanel() {
    // The "连续测量" panel in the free corner; it uses the request channel.
    LivePanel::Link link;
    link.requests = m_requests;
    link.comm = oComm;
    link.portPoll = timerPCComm;
    link.sendRead = [this](const ktr::ReadCommand& row, bool tempHigh) { return SendRead(row, tempHigh); };
    link.tempHigh = [this] { return ui->temp_High->isChecked(); };
    link.monitor = [this](const QString& line) { AppendMonitor(line); };
    link.timestamps = [this](bool on) { MonitorTimestamps = on; };
    link.stale = [this](const ktr::ReadCommand& row) { ShowStale(row); };
    link.ports = m_portWatch;
    link.reopen = [this](int port) { return ReopenPort(port); };
    auto* panel = new LivePanel(*this, std::move(link));
    // Connected after WireCommands() has connected cmdClosePort_Click. Slots run in the order of
    // connection, so the panel's WatchPort finds the port already closed.
    connect(ui->cmdClosePort, &QPushButton::clicked, panel, &LivePanel::WatchPort);
}

void frmMain::CreateCalibrationButton() {
    // In the free stretch right of "地址", at its height; the space to its right is kept for a second
    // window's button.
    constexpr int kTwipsPerPixel = 15;
    auto* button = new QPushButton(tr("标定…"), this);
    button->setObjectName(QStringLiteral("CalibrationOpen"));
    button->setToolTip(tr("标定: 对照参考温度测量、计算并写入偏移值和B值"));
    QFont f = font();
    // ApplyMainFormFonts() has already run and this button does not carry the size property, so
    // its exact size is set by hand.
    f.setPointSizeF(10.5);
    button->setFont(f);
    // Twips divided by 15 give pixels: x 592, y 78, width 75, height 28. The right edge is thus at
    // 667, and the bus button starts at 10125 / 15 = 675, a gap of 8 pixels.
    button->setGeometry(8880 / kTwipsPerPixel, 1170 / kTwipsPerPixel, 1125 / kTwipsPerPixel,
                        420 / kTwipsPerPixel);
    if (ktr::CurrentLanguage() != ktr::Language::Chinese) FitCaption(button);
    connect(button, &QPushButton::clicked, this, &frmMain::OpenCalibration);
}

// The window is made at the first call and reused afterwards. m_calibration is a QPointer, so if
// the window is ever deleted it reads as null and the next call builds a new one.
calwin::CalibrationWindow* frmMain::OpenCalibration() {
    if (!m_calibration) {
        calwin::Link link;
        link.requests = m_requests;
        // A detect run counts as a closed port here, so calibration does not see the line as
        // available while the run is using it. The oComm test covers the time after Form_Unload().
        link.portOpen = [this] { return oComm && oComm->PortOpen() && !m_detecting; };
        link.stationText = [this] { return ui->Slaveaddr->text(); };
        link.monitor = [this](const QString& line) { AppendMonitor(line); };
        m_calibration = new calwin::CalibrationWindow(std::move(link), this);
        if (Ports())
            connect(Ports(), &ktr::PortWatch::PortLost, &m_calibration->Run(),
                    &calwin::CalibrationRun::PortLost);
    }
    m_calibration->show();
    m_calibration->raise();
    m_calibration->activateWindow();
    return m_calibration;
}

void frmMain::CreateBusButton() {
    // "总线…" opens the window of several stations on the line; it stands right of "标定…", as wide and
    // as high, in the free stretch right of "地址".
    constexpr int kTwipsPerPixel = 15;
    auto* button = new QPushButton(tr("总线…"), this);
    button->setObjectName(QStringLiteral("BusButton"));
    QFont f = font();
    f.setPointSizeF(10.5);
    button->setFont(f);
    button->setToolTip(tr("总线: 一条线上的多个站，扫描站地址、轮询、记录"));
    button->setGeometry(10125 / kTwipsPerPixel, 1170 / kTwipsPerPixel, 1125 / kTwipsPerPixel,
                        420 / kTwipsPerPixel);
    if (ktr::CurrentLanguage() != ktr::Language::Chinese) FitCaption(button);
    connect(button, &QPushButton::clicked, this, &frmMain::ShowBusView);
}

BusViewWindow* frmMain::ShowBusView() {
    if (!m_busView) {
        BusViewWindow::Link link;
        link.requests = m_requests;
        link.comm = oComm;
        link.portPoll = timerPCComm;
        // Sending goes through this window's Admit(), whereas the calibration link is given only
        // the queue itself.
        link.send = [this](Request request) { return Admit(std::move(request)); };
        link.tempHigh = [this] { return ui->temp_High->isChecked(); };
        link.monitor = [this](const QString& line) { AppendMonitor(line); };
        link.ports = m_portWatch;
        link.reopen = [this](int port) { return ReopenPort(port); };
        m_busView = new BusViewWindow(this, std::move(link));
        // Made once together with the window, not at each press, or WatchPort would run several
        // times for one click. As with the live panel, the port is closed before it runs.
        connect(ui->cmdClosePort, &QPushButton::clicked, m_busView, &BusViewWindow::WatchPort);
    }
    m_busView->show();
    m_busView->raise();
    m_busView->activateWindow();
    return m_busView;
}

// Runs while ui and the other members still exist. If closing the window has already unloaded it,
// the call returns at once.
frmMain::~frmMain() {
    Form_Unload();
}

void frmMain::WireCommands() {
    connect(ui->cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui->cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui->Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
    connect(ui->Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);

    for (const ktr::ReadCommand& command : ktr::ReadCommands()) {
        const std::string control = ktr::ButtonOf(command);
        auto* button = qobject_cast<QPushButton*>(Control(QString::fromStdString(control)));
        // A row without its button is logged and skipped, so one wrong name does not stop the
        // remaining buttons from being wired.
        if (!button) {
            qWarning("read button %s is not on the form", control.c_str());
            continue;
        }
        // The lambda keeps a reference to the row, not a copy, so the list behind ReadCommands()
        // must outlive the button. The same holds for the write rows below.
        connect(button, &QPushButton::clicked, this, [this, &command] { PressRead(command); });
    }
    for (const ktr::WriteCommand& command : ktr::WriteCommands()) {
        const std::string control = ktr::ButtonOf(command);
        auto* button = qobject_cast<QPushButton*>(Control(QString::fromStdString(control)));
        if (!button) {
            qWarning("write button %s is not on the form", control.c_str());
            continue;
        }
        connect(button, &QPushButton::clicked, this, [this, &command] { WriteButton_Click(command); });
    }

    // The baud list never rests on "43000": on every change and when the focus leaves it.
    connect(ui->bt, qOverload<int>(&QComboBox::currentIndexChanged), this, &frmMain::bt_ApplyRule);
    ui->bt->installEventFilter(this);
}

QWidget* frmMain::Control(const QString& name) const {
    return m_controls.value(name, nullptr);
}

// ---- load and unload -------------------------------------------------------------------------

void frmMain::Form_Load() {
    AllowMonitor = true;
    CreateFirstScanner();
    oComm = new cComm(this);
    connect(oComm, &cComm::OnComm, this, &frmMain::oComm_OnComm, Qt::DirectConnection);
    oComm->InitObject(timerPCComm);
    m_portWatch = new ktr::PortWatch(this);
    WirePortWatch();
    // Needs oComm and Timer1, which it is given here. Form_Unload() therefore cancels its requests
    // before it deletes oComm.
    m_requests = new RequestQueue(oComm, Timer1, this);
    WireRequests();
    // After cComm's own poll on the same tick: a vanished device (adapter pulled) closes the port.
    connect(timerPCComm, &QTimer::timeout, this, [this] {
        // timerPCComm is a child of the window and outlives oComm, so a tick after Form_Unload()
        // must find the null pointer and do nothing.
        if (oComm && oComm->DeviceGone()) DeviceGone();
    });
    ui->StopBit->setCurrentIndex(0);
    ui->Parity->setCurrentIndex(0);
    SetButtonState();
    LoadPortList();
}

// Fills the port list and restores the saved choices. The port falls back to no selection and the
// baud rate to its first entry; if no port gets chosen, cmdOpenPort_Click() asks the user to pick
// one.
void frmMain::LoadPortList() {
    std::vector<std::int32_t> ports;
    const int count = oComm->GetComPortList(ports);
    SavedSettings saved;
    if (count <= 0) {
        // Shown once the load is over, parentless: the box's own event loop may then run anything,
        // even the window's end, without the load half done or the box owned by a deleted window.
        QTimer::singleShot(0, this,
                           [] { ShowMessage(nullptr, tr("未发现串口!"), tr("警告"), MsgIcon::Information); });
    } else {
        ui->ComboPort->clear();
        for (int i = 0; i < count && i < static_cast<int>(ports.size()); ++i)
            AddPortEntry(ports[static_cast<std::size_t>(i)]);
        const std::optional<int> p = saved.Position(kComPortKey);
        // Only a first choice from the saved position; the two calls below run after it and work
        // on the filled list.
        ui->ComboPort->setCurrentIndex(IsPosition(p, ui->ComboPort) ? *p : -1);
        PreferSavedAdapter();
        PreferAPresentPort();
    }
    const std::optional<int> b = saved.Position(kBaudrateKey);
    ui->Combt->setCurrentIndex(IsPosition(b, ui->Combt) ? *b : 0);
    // Comes last, when the port entries are in their list and can be fitted too.
    for (QComboBox* list : findChildren<QComboBox*>()) FitListEntries(list);
}

// The order matters: the timer stops, the queue loses its listeners and is cancelled, the port
// watch falls silent, and only then is the port closed and deleted. m_unloaded makes a second call
// harmless, since both closeEvent() and the destructor come here.
void frmMain::Form_Unload() {
    if (m_unloaded) return;
    m_unloaded = true;
    Timer1->stop();
    if (m_requests) {
        // Nobody is told: the window and its listeners are going.
        m_requests->disconnect();
        m_requests->CancelAll();
    }
    // The watch lives on as a child of the window; blocking its signals keeps a late port change
    // from reaching handlers that expect a live oComm.
    if (m_portWatch) m_portWatch->blockSignals(true);
    if (oComm) oComm->CloseComm();
    ReleaseScanner();
    delete oComm;
    oComm = nullptr;
}

void frmMain::closeEvent(QCloseEvent* event) {
    Form_Unload();
    QWidget::closeEvent(event);
}

// ---- port panel ------------------------------------------------------------------------------

void frmMain::SetButtonState() {
    // A missing oComm counts as closed. Callers run this after each attempt to open or close, so
    // the buttons follow the real state of the port and not the press.
    const bool open = oComm && oComm->PortOpen();
    ui->ComboPort->setEnabled(!open);
    ui->cmdOpenPort->setEnabled(!open);
    ui->cmdClosePort->setEnabled(open);
}

void frmMain::cmdOpenPort_Click() {
    const QString entry = ui->ComboPort->currentText();
    if (!oComm) return;
    if (entry.isEmpty()) {
        // Nothing is opened or saved; the user is told why nothing happened.
        AppendMonitor(ui->ComboPort->count() == 0 ? tr("未发现串口，无法打开") : tr("请先选择串口"));
        return;
    }
    bool ok = false;
    // Skips the three letters of the prefix: "COM12" leaves "12" and gives 12. Other text after
    // the digits makes toInt() fail, and the press ends without opening anything.
    const int port = entry.mid(static_cast<int>(qstrlen(kPortPrefix))).toInt(&ok);
    if (!ok) return;
    const int baud = ui->Combt->currentText().toInt();
    // Stored before the attempt, so it holds the last choice even if opening fails. The rate is
    // the number itself, while stop bit and parity are list positions, as OpenComm() takes them.
    m_lastOpen = {baud, ui->StopBit->currentIndex(), ui->Parity->currentIndex()};
    const int result = oComm->OpenComm(port, baud, m_lastOpen.stopBit, m_lastOpen.parity);
    SetButtonState();
    SavedSettings saved;
    saved.SetPosition(kComPortKey, ui->ComboPort->currentIndex());
    saved.SetPosition(kBaudrateKey, ui->Combt->currentIndex());
    SaveAdapter(port);
    ui->Command1->setEnabled(false);
    // PortOpen() decides whether the attempt worked; result only helps to word the failure. A port
    // that did not open is not followed.
    if (!oComm->PortOpen()) AppendMonitor(OpenFailureText(port, result));
    if (oComm->PortOpen() && m_portWatch) m_portWatch->Follow(port);
}

// A refused rate is recognised by the result code; other failures are worded from LastOpenError(),
// so call this right after OpenComm(), before another attempt. The switch has no default, which
// lets the compiler warn if an error kind is added without a text.
QString frmMain::OpenFailureText(int port, int result) const {
    QString reason;
    if (result == cComm::kOpenRateRefused) {
        reason = tr("不支持%1波特率").arg(ui->Combt->currentText());
    } else {
        switch (oComm->LastOpenError()) {
            case ktr::SioOpenError::NoDevice:
                reason = tr("设备不存在");
                break;
            case ktr::SioOpenError::Busy:
                reason = tr("串口被其他程序占用");
                break;
            case ktr::SioOpenError::Permission:
                reason = QStringLiteral(
                    "没有访问权限，请把当前用户加入dialout组(sudo usermod -aG dialout $USER)后重新登录");
                break;
            case ktr::SioOpenError::None:
            case ktr::SioOpenError::Other:
                reason = tr("无法打开或设置串口");
                break;
        }
    }
    // Without a known device path the bracket is left out altogether, so the message reads
    // "打开COM3失败: " followed by the reason.
    const QString device = ktr::PortDevicePath(port);
    const QString where = device.isEmpty() ? QString() : QStringLiteral("(") + device + QLatin1Char(')');
    return tr("打开COM%1失败%2: %3").arg(port).arg(where, reason);
}

void frmMain::cmdClosePort_Click() {
    // Closed on purpose: no run waits for this adapter to come back.
    if (m_portWatch) m_portWatch->StopFollowing();
    if (oComm) oComm->CloseComm();
    // Cancelled after the port is closed, so whoever hears of a cancelled request finds the port
    // closed already.
    if (m_requests) m_requests->CancelAll();
    SetButtonState();
    ui->Command1->setEnabled(true);
}

// ---- monitor ---------------------------------------------------------------------------------

void frmMain::AppendMonitor(const QString& text) {
    QPlainTextEdit* monitor = ui->txtMonitor;
    QString line = text;
    // The pair goes first. If lone "\r" were replaced before it, each "\r\n" would turn into two
    // line breaks and the log would gain blank lines.
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // One stamp is taken per call and put before each line of the text, so "A\nB" gives two lines
    // with the same time.
    if (MonitorTimestamps) {
        const QString stamp = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz "));
        line.replace(QLatin1Char('\n'), QLatin1Char('\n') + stamp);
        line.prepend(stamp);
    }
    line += QLatin1Char('\n');
    // Insert at the end of the document, so an append costs the same however long the log is.
    QTextCursor cursor(monitor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line);
    // The insertion used a separate cursor. Giving it to the widget moves the visible cursor to
    // the end and drops any selection in the log; the scroll bar is then set to the newest line.
    monitor->setTextCursor(cursor);
    monitor->ensureCursorVisible();
    monitor->verticalScrollBar()->setValue(monitor->verticalScrollBar()->maximum());
}

void frmMain::Command23_Click() {
    // Leaves one space, not an empty document, so the next entry continues on that first line.
    ui->txtMonitor->setPlainText(QStringLiteral(" "));
}

void frmMain::byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    ktr::byte_to_Integer(Nums, a, B);
}

// ---- read and write buttons ------------------------------------------------------------------

void frmMain::ClearField(const ktr::FieldRef& field, ktr::ClearTo clearTo) {
    QWidget* control = Control(QString::fromStdString(ktr::FieldOf(field)));
    // The type of the widget picks the branch. An unknown name gives a null pointer, both casts
    // fail and nothing changes; so does a clearTo that does not suit the control.
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        if (clearTo == ktr::ClearTo::Space) edit->setText(QStringLiteral(" "));
        if (clearTo == ktr::ClearTo::Empty) edit->clear();
        // A cleared field holds no value to read as stale.
        if (clearTo == ktr::ClearTo::Space || clearTo == ktr::ClearTo::Empty) live::ShowFresh(*edit);
    } else if (auto* list = qobject_cast<QComboBox*>(control)) {
        if (clearTo == ktr::ClearTo::NoSelection) list->setCurrentIndex(-1);
    }
}

// The refusals come before the clearing: a running detect, a full queue or a bad input leaves the
// old values in the fields. Once the request is composed, its fields are cleared, its code is
// stored and it is sent.
bool frmMain::PressRead(const ktr::ReadCommand& command) {
    const QString name = RequestName(ktr::ButtonOf(command));
    if (m_detecting) {
        AppendMonitor(tr("自动查找进行中，未发送: ") + name);
        return false;
    }
    if (m_requests && m_requests->Full()) {
        AppendMonitor(tr("请求队列已满，未发送: ") + name);
        return false;
    }
    const auto composed = ktr::ComposeRead(command, ui->temp_High->isChecked(), ui->H_RES->isChecked(),
                                           ui->Slaveaddr->text().toStdString());
    if (const auto* error = std::get_if<ktr::FieldError>(&composed)) {
        ShowMessage(this, ktr::FieldErrorText(*error), QString(), MsgIcon::Warning);
        return false;
    }
    const auto& request = std::get<ktr::ReadRequest>(composed);
    for (const ktr::FieldRef& field : request.clearFields) ClearField(field, request.clearTo);
    PendingCode = request.code;
    return SendRequest(request.text, &command, nullptr);
}

void frmMain::WriteButton_Click(const ktr::WriteCommand& command) {
    // ComposeWritePress() reads the controls through these two callbacks and so needs no Qt. A
    // missing edit reads as an empty string and a missing list as -1, the same as a list with
    // nothing chosen.
    ktr::ControlReader reader;
    reader.text = [this](const std::string& field) {
        auto* edit = qobject_cast<QLineEdit*>(Control(QString::fromStdString(field)));
        return edit ? edit->text().toStdString() : std::string();
    };
    reader.selection = [this](const std::string& list) {
        auto* combo = qobject_cast<QComboBox*>(Control(QString::fromStdString(list)));
        return combo ? combo->currentIndex() : -1;
    };
    const ktr::WriteOutcome outcome =
        ktr::ComposeWritePress(command, reader, ui->Slaveaddr->text().toStdString());
    switch (outcome.action) {
        case ktr::WriteOutcome::Action::AskSelection:
            ShowMessage(this, ktr::AskSelectionText(), QString(), MsgIcon::None);
            break;
        case ktr::WriteOutcome::Action::Refuse:
            ShowMessage(this, ktr::FieldErrorText(outcome.error), QString(), MsgIcon::Warning);
            break;
        // Puts the given texts into their fields and sends nothing.
        case ktr::WriteOutcome::Action::Reset:
            for (const auto& [field, text] : outcome.resets)
                if (auto* edit =
                        qobject_cast<QLineEdit*>(Control(QString::fromStdString(ktr::FieldOf(field)))))
                    edit->setText(QString::fromStdString(text));
            break;
        case ktr::WriteOutcome::Action::Send:
            // Detection is tested only here, so the question for a selection, the input errors and
            // the resets still work while it runs.
            if (m_detecting) {
                AppendMonitor(tr("自动查找进行中，未发送: ") + RequestName(ktr::ButtonOf(command)));
                break;
            }
            PendingCode = 0;
            SendRequest(outcome.text, nullptr, &command);
            break;
    }
}

void frmMain::bt_ApplyRule() {
    const int index = ui->bt->currentIndex();
    const int ruled = ktr::BaudListRule(index);
    // Setting the index emits currentIndexChanged and so calls this method again. That ends only
    // because the ruled index maps to itself; BaudListRule() must keep this property, or the calls
    // would not stop.
    if (ruled != index) ui->bt->setCurrentIndex(ruled);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed: the base class result is returned, not true, so the list still
    // handles its own loss of focus.
    if (watched == ui->bt && event->type() == QEvent::FocusOut) bt_ApplyRule();
    return QWidget::eventFilter(watched, event);
}
