// The main window's run of the auto-detect scanner: the probe, the monitor lines of every try and
// the port and rate that answered, selected in the port panel.
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "autodetect/auto_comm.h"
#include "frm_main.h"
#include "ui_frm_main.h"

namespace {

QString TryText(int port, int rate) {
    return QCoreApplication::translate("frmMain", "COM-%1, 波特率 = %2").arg(port).arg(rate);
}

}  // namespace

void frmMain::CreateFirstScanner() {
    oAC = new cAutoComm(this);
    connect(oAC, &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect, Qt::DirectConnection);
    connect(oAC, &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect, Qt::DirectConnection);
    connect(oAC, &cAutoComm::RecvData, this, &frmMain::oAC_RecvData, Qt::DirectConnection);
    connect(oAC, &cAutoComm::AllOK, this, &frmMain::oAC_AllOK, Qt::DirectConnection);
}

void frmMain::ReleaseScanner() {
    if (m_detecting) {
        // The scanner leaves Timer1 at its own last wait; the request channel settles at 300 ms.
        m_detecting = false;
        Timer1->stop();
        Timer1->setInterval(kSettleMs);
    }
    if (!oAC) return;
    cAutoComm* old = oAC;
    oAC = nullptr;
    disconnect(old, nullptr, this, nullptr);
    old->DropBorrowed();
    // The scanner may be inside its own tick (AllOK, or the window closed while a try let events
    // run): it goes once that has returned.
    old->deleteLater();
}

void frmMain::Command1_Click() {
    ui->CH1->setText(QStringLiteral(" "));
    ui->bt->setCurrentIndex(0);
    ui->just1->setText(QStringLiteral(" "));
    ui->fhGPRSaddr->setText(QStringLiteral(" "));
    const ktr::Bytes probe =
        ktr::CloseFrame(ktr::GetByteArrForHexString(ktr::ProbeRequestText(), " ").value_or(ktr::Bytes{}));
    ui->Command1->setEnabled(false);
    PendingCode = -1;

    ReleaseScanner();
    m_detecting = true;
    // The run closes the port: nothing of the request channel outlives it, and no press gets in.
    if (m_requests) m_requests->CancelAll();
    CreateFirstScanner();
    oAC->InitComm(oComm, Timer1, probe);
    oAC->StartAutoDetect();
}

void frmMain::oAC_StartDetect(int CurCommPort, int CurBaudrate) {
    AppendMonitor(tr("开始检测: ") + TryText(CurCommPort, CurBaudrate));
}

void frmMain::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK) {
    AppendMonitor(tr("完成检测: ") + TryText(CurCommPort, CurBaudrate) + QStringLiteral(", ") +
                  (isOK ? tr("通讯正常") : tr("通讯超时")));
}

void frmMain::oAC_RecvData(ktr::Bytes& outData, bool& isContinue) {
    AppendMonitor(tr("收到: \r\n    ") + QString::fromStdString(ktr::GetHEXString(outData)));
    isContinue = false;
    if (!oAC) return;

    // A port that appeared after the list was built has no entry: the selection stays.
    const int portEntry =
        ui->ComboPort->findText(QStringLiteral("COM%1").arg(oAC->ComPort()), Qt::MatchExactly);
    if (portEntry >= 0) ui->ComboPort->setCurrentIndex(portEntry);
    for (int i = 0; i < ui->Combt->count(); ++i) {
        bool ok = false;
        if (ui->Combt->itemText(i).toInt(&ok) == oAC->Baudrate() && ok) {
            ui->Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK() {
    AppendMonitor(tr("检测完成!"));
    ReleaseScanner();
    ui->Command1->setEnabled(true);
}
