// The tool's working window: port panel, the read and write buttons of every panel, the request
// channel to the transmitter and the monitor log of the frames on the line.
#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls.h"
#include "field_view.h"
#include "modbus/frame_codec.h"
#include "request_queue.h"
#include "transmitter/read_commands.h"
#include "transmitter/write_commands.h"

namespace Ui {
class frmMain;
}
class cComm;
class cAutoComm;
class QTimer;
namespace ktr {
class PortWatch;
}
namespace calwin {
class CalibrationWindow;
}
class BusViewWindow;

// The maker's web address, shown by the splash and, in capitals, in the main window's caption.
inline constexpr char kMakerWebAddress[] = "www.lumira.example";

// The window's caption: product, the web address in capitals, version.
QString MainWindowCaption();

class frmMain : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kClientWidth = 883;
    static constexpr int kClientHeight = 683;
    static constexpr int kSettleMs = 300;  // Timer1: quiet time before a reply is decoded
    // Past this the oldest monitor lines go: about 11 MiB of text box, some 40 minutes of a live run
    // at 1 s, or 5,000 presses; a longer record is the CSV log's job.
    static constexpr int kMonitorMaxLines = 20000;

    // Builds the form and runs the load work: port object, port list, saved choices.
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;  // runs the unload work unless closing the window already did

    // Adds one entry to the monitor at its end; a text with line breaks adds several lines.
    void AppendMonitor(const QString& text);
    // Frames the request text with its CRC and hands it to the request queue under PendingCode,
    // or tells the user why it cannot go out (port closed, queue full, auto-detect running).
    void SendCommand(const std::string& text);
    // The end of one exchange: logs the reply and its outcome, and for a reply that fits its
    // request applies it to the fields by the request's own code.
    void DecodeReply(const Request& request, const ExchangeEnd& end);
    // A read row pressed exactly as its button would be; false when nothing went out or queued.
    bool PressRead(const ktr::ReadCommand& row);
    // A read row's request sent without a press: no field is cleared and PendingCode stays, so a
    // field keeps its value until a good reply brings the new one; it ends when the reply is whole
    // by its length. tempHigh: the "0.01度" resolution to read in. The request's id, or 0 when
    // nothing went out or queued (told as for a press).
    std::uint64_t SendRead(const ktr::ReadCommand& row, bool tempHigh);
    // The request channel: one exchange at a time, each ending in an outcome.
    RequestQueue* Requests() const { return m_requests; }
    // True from a press of "自动查找" until its run ends; presses meanwhile are refused.
    bool DetectRunning() const { return m_detecting; }
    // The one place that enables and disables the port controls.
    void SetButtonState();
    void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B);
    void oComm_OnComm();

    // Opens (or raises) the "标定" window, as its button "标定…" does.
    calwin::CalibrationWindow* OpenCalibration();
    // The "总线" window, made at the first press of "总线…" and shown (raised when open).
    BusViewWindow* ShowBusView();

    // The ports there are and the adapter behind the open one (frm_main_ports.cpp): the port list
    // follows it, and a run that pauses while the port is away hears PortLost and PortBack from it.
    ktr::PortWatch* Ports() const { return m_portWatch; }
    // Opens COMn again with the line settings of the last "打开" (a run resuming after its adapter
    // came back, perhaps under another COMn); true when the port is open on it.
    bool ReopenPort(int port);

    // The widget of a control by its name ("CH1", "bt"); nullptr for an unknown name.
    QWidget* Control(const QString& name) const;

    // Auto-detect run (frm_main_autodetect.cpp). Command1 is hidden; tests call its handler.
    void Command1_Click();
    void oAC_StartDetect(int CurCommPort, int CurBaudrate);
    void oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void oAC_RecvData(ktr::Bytes& outData, bool& isContinue);
    void oAC_AllOK();

    cComm* oComm = nullptr;
    QPointer<cAutoComm> oAC;
    bool AllowMonitor = false;
    bool MonitorTimestamps = false;  // "时间戳" of the live panel: each monitor line begins hh:mm:ss.zzz
    std::int32_t PendingCode = 0;
    ktr::Bytes RecvFrame;
    QTimer* Timer1 = nullptr;
    QTimer* timerPCComm = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Form_Load();
    void Form_Unload();
    void CreateFirstScanner();
    void CreateLivePanel();
    void CreateCalibrationButton();
    void CreateBusButton();
    void ReleaseScanner();
    void WireCommands();
    void LoadPortList();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command23_Click();
    void Timer1_Timer();
    void WriteButton_Click(const ktr::WriteCommand& command);
    // The request channel's side of the window (frm_main_requests.cpp).
    void WireRequests();
    bool SendRequest(const std::string& text, const ktr::ReadCommand* read, const ktr::WriteCommand* write);
    std::uint64_t Admit(Request request);
    QString RequestName(const std::string& control) const;
    void oRequests_FrameSent(const Request& request);
    void oRequests_StrayBytes(const ktr::Bytes& bytes);
    void ApplyFieldUpdates(const std::vector<ktr::FieldUpdate>& updates);
    // The fields a read fills read greyed until a value is written to them (the live run's failed reads).
    void ShowStale(const ktr::ReadCommand& row);
    void DeviceGone();
    // The port list that follows the machine (frm_main_ports.cpp).
    void WirePortWatch();
    void AddPortEntry(int port);
    void RefreshPortList();
    void PreferSavedAdapter();
    void PreferAPresentPort();
    void SaveAdapter(int port);
    void SelectPort(int port);
    void oPorts_PortLost(int port);
    void oPorts_PortBack(int lostPort, int port);
    void bt_ApplyRule();
    void ClearField(const ktr::FieldRef& field, ktr::ClearTo clearTo);
    QString OpenFailureText(int port, int result) const;

    std::unique_ptr<Ui::frmMain> ui;
    QHash<QString, QWidget*> m_controls;
    RequestQueue* m_requests = nullptr;
    QPointer<BusViewWindow> m_busView;
    bool m_detecting = false;
    bool m_unloaded = false;
    QPointer<calwin::CalibrationWindow> m_calibration;
    ktr::PortWatch* m_portWatch = nullptr;
    bool m_portListPending = false;  // a change seen while auto-detect ran
    bool m_portBackTold = false;     // since the loss, the monitor has told where the adapter is
    struct OpenArgs {
        int baud = 0;
        int stopBit = 0;
        int parity = 0;
    } m_lastOpen;  // of the last "打开", for a reopen after a replug
};
