// The main window's run of the auto-detect scanner.
#include "autodetect/auto_comm.h"
#include "frm_main.h"

void frmMain::CreateFirstScanner() { oAC = new cAutoComm(this); }

void frmMain::ReleaseScanner() {
    delete oAC;
    oAC = nullptr;
}

void frmMain::Command1_Click() {}

void frmMain::oAC_StartDetect(int CurCommPort, int CurBaudrate) {
    Q_UNUSED(CurCommPort);
    Q_UNUSED(CurBaudrate);
}

void frmMain::oAC_EndDetect(int CurCommPort, int CurBaudrate, bool isOK) {
    Q_UNUSED(CurCommPort);
    Q_UNUSED(CurBaudrate);
    Q_UNUSED(isOK);
}

void frmMain::oAC_RecvData(ktr::Bytes& outData, bool& isContinue) {
    Q_UNUSED(outData);
    Q_UNUSED(isContinue);
}

void frmMain::oAC_AllOK() {}
