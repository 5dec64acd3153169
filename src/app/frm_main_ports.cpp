// The port list that follows the machine: ports come and go in it while the window runs, each with
// its adapter's identity in the tip; the saved port is found again by that identity after a replug
// gave it another COMn, and a port that went and came back is chosen again where it now is.
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "frm_main.h"
#include "saved_settings.h"
#include "serial/comm.h"
#include "serial/port_map.h"
#include "serial/port_watch.h"
#include "text_fit.h"
#include "ui_frm_main.h"

namespace {

constexpr char kPortIdentityKey[] = "PortIdentity";
constexpr char kPortNameKey[] = "PortName";

QString PortName(int port) {
    return QStringLiteral("COM%1").arg(port);
}

}  // namespace

void frmMain::WirePortWatch() {
    connect(m_portWatch, &ktr::PortWatch::PortsChanged, this, &frmMain::RefreshPortList);
    connect(m_portWatch, &ktr::PortWatch::PortLost, this, &frmMain::oPorts_PortLost);
    connect(m_portWatch, &ktr::PortWatch::PortBack, this, &frmMain::oPorts_PortBack);
}

// "COMn", its tip the device, what the system says of it, and the adapter's serial number and
// by-id name where known.
void frmMain::AddPortEntry(int port) {
    ui->ComboPort->addItem(PortName(port));
    const QString description = ktr::PortDescription(port);
    QString tip = ktr::PortDevicePath(port);
    if (!description.isEmpty()) tip += QStringLiteral(" (") + description + QLatin1Char(')');
    const auto entry = m_portWatch ? m_portWatch->Entry(port) : std::nullopt;
    const QString identity = entry ? entry->identity.Tip() : QString();
    if (!identity.isEmpty()) tip += QLatin1Char('\n') + identity;
    ui->ComboPort->setItemData(ui->ComboPort->count() - 1, tip, Qt::ToolTipRole);
}

// The ports that open now, probed as at load but only among those present, and never the one this
// window holds; the choice stays where it still exists.
void frmMain::RefreshPortList() {
    if (m_unloaded || !oComm || !m_portWatch) return;
    if (m_detecting) {
        // The scanner opens and closes ports through oComm: the list is looked at after its run.
        if (!m_portListPending) {
            m_portListPending = true;
            QTimer::singleShot(ktr::PortWatch::kRescanMs, this, [this] {
                m_portListPending = false;
                RefreshPortList();
            });
        }
        return;
    }
    std::vector<int> present;
    for (const ktr::PortEntry& e : m_portWatch->Ports()) present.push_back(e.port);
    const int held = oComm->PortOpen() ? oComm->PortNumber() : 0;
    const std::vector<int> found = ktr::OpenablePorts(present, held);

    QComboBox* list = ui->ComboPort;
    const QString current = list->currentText();
    const QSignalBlocker block(list);
    list->clear();
    for (int port : found) AddPortEntry(port);
    list->setCurrentIndex(current.isEmpty() ? -1 : list->findText(current, Qt::MatchExactly));
    FitListEntries(list);
}

void frmMain::SelectPort(int port) {
    const int index = ui->ComboPort->findText(PortName(port), Qt::MatchExactly);
    if (index >= 0) ui->ComboPort->setCurrentIndex(index);
}

// The adapter last opened, where it is now: after a replug that renumbered its node the saved
// position may point at another port or none.
void frmMain::PreferSavedAdapter() {
    SavedSettings saved;
    const ktr::PortIdentity identity = ktr::PortIdentity::FromKey(saved.Text(kPortIdentityKey));
    const auto port = m_portWatch ? m_portWatch->Find(identity) : std::nullopt;
    if (!port) return;
    const int index = ui->ComboPort->findText(PortName(*port), Qt::MatchExactly);
    if (index < 0 || index == ui->ComboPort->currentIndex()) return;
    ui->ComboPort->setCurrentIndex(index);
    const QString was = saved.Text(kPortNameKey);
    if (!was.isEmpty() && was != PortName(*port))
        AppendMonitor(tr("上次使用的适配器(原%1)现为%2").arg(was, PortName(*port)));
}

// The port last opened is gone and its position chose nothing: the first port there is, rather than an
// empty list that "打开" cannot open. Without a port ever opened the saved positions decide alone.
void frmMain::PreferAPresentPort() {
    if (ui->ComboPort->currentIndex() >= 0 || ui->ComboPort->count() == 0) return;
    const QString was = SavedSettings().Text(kPortNameKey);
    if (was.isEmpty()) return;
    ui->ComboPort->setCurrentIndex(0);
    AppendMonitor(tr("上次使用的%1已不存在，已选择%2").arg(was, ui->ComboPort->currentText()));
}

// Beside the saved position: the adapter's identity (none for a port without one) and its COMn.
void frmMain::SaveAdapter(int port) {
    SavedSettings saved;
    saved.SetText(kPortIdentityKey, ktr::IdentityOfDevice(ktr::PortDevicePath(port)).Key());
    saved.SetText(kPortNameKey, PortName(port));
}

void frmMain::oPorts_PortLost(int port) {
    if (oComm && oComm->PortOpen() && oComm->PortNumber() == port) DeviceGone();
}

void frmMain::oPorts_PortBack(int lostPort, int port) {
    if (!oComm || oComm->PortOpen()) return;
    SelectPort(port);
    if (m_portBackTold) return;
    // After whoever waits for it has had the chance to reopen it: then their line says where it is.
    QTimer::singleShot(0, this, [this, lostPort, port] {
        if (m_portBackTold || !oComm || oComm->PortOpen()) return;
        m_portBackTold = true;
        AppendMonitor(lostPort == port
                          ? tr("%1的适配器已重新连接").arg(PortName(port))
                          : tr("%1的适配器已重新连接，现为%2").arg(PortName(lostPort), PortName(port)));
    });
}

bool frmMain::ReopenPort(int port) {
    if (m_unloaded || !oComm || m_detecting) return false;
    if (oComm->PortOpen()) return oComm->PortNumber() == port;
    if (m_lastOpen.baud <= 0) return false;
    oComm->OpenComm(port, m_lastOpen.baud, m_lastOpen.stopBit, m_lastOpen.parity);
    SetButtonState();
    if (!oComm->PortOpen()) return false;
    SelectPort(port);
    ui->Command1->setEnabled(false);
    m_portWatch->Follow(port);
    m_portBackTold = true;
    return true;
}
