#include "autodetect/auto_comm.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

constexpr char kBaudListText[] = "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200";

constexpr int kStepIdle = 0;
constexpr int kStepNextTry = 1;
constexpr int kStepAwaitAnswer = 2;
constexpr int kStepAnswerIn = 3;

// A try waits for 4.5 times the request's time on the line at 10 bits per byte:
// n bytes x 10 bits x 4.5 x 1000 ms / rate. Integer arithmetic, so halves are exact.
constexpr long long kWaitMsRatePerByte = 45000;
constexpr int kMinLineWaitMs = 100;

}  // namespace

cAutoComm::cAutoComm(QObject* parent) : QObject(parent) {
    for (const QString& piece : QString::fromLatin1(kBaudListText).split(QLatin1Char(',')))
        m_BaudList.push_back(piece.toInt());
}

cAutoComm::~cAutoComm() {
    DropBorrowed();
}

void cAutoComm::DropBorrowed() {
    // From here no tick or port event reaches the scanner.
    disconnect(m_commConnection);
    disconnect(m_timerConnection);
    m_oComm = nullptr;
    m_oTimer = nullptr;
}

void cAutoComm::InitComm(cComm* oFrmComm, QTimer* oFrmTimer, const ktr::Bytes& arrSendBuff) {
    if (oFrmComm) oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(kStartIntervalMs);
    }

    DropBorrowed();
    m_oComm = oFrmComm;
    m_oTimer = oFrmTimer;
    // Direct connections: the window's own handlers were connected first and run first, so the
    // scanner's re-enabling of the timer is the last word on every tick.
    if (oFrmComm)
        m_commConnection =
            connect(oFrmComm, &cComm::OnComm, this, &cAutoComm::OnPortComm, Qt::DirectConnection);
    if (oFrmTimer)
        m_timerConnection =
            connect(oFrmTimer, &QTimer::timeout, this, &cAutoComm::OnTimerTick, Qt::DirectConnection);

    m_SendBuff = arrSendBuff;
    m_DetectStep = kStepIdle;
    m_ComPort = 0;
    m_BaudIndex = -1;
}

void cAutoComm::StartAutoDetect() {
    m_DetectStep = kStepNextTry;
    m_ComPort = 0;
    m_BaudIndex = -1;
    if (m_oTimer) m_oTimer->start();
}

std::int32_t cAutoComm::Baudrate() const {
    if (m_ComPort == 0 || m_BaudIndex < 0 || m_BaudIndex >= static_cast<std::int32_t>(m_BaudList.size()))
        return 0;
    return m_BaudList[static_cast<std::size_t>(m_BaudIndex)];
}

int cAutoComm::AnswerWaitMs(std::int32_t rate) const {
    int lineMs = kMinLineWaitMs;
    if (rate > 0) {
        const long long num = static_cast<long long>(m_SendBuff.size()) * kWaitMsRatePerByte;
        long long q = num / rate;
        const long long twiceRest = 2 * (num % rate);
        if (twiceRest > rate || (twiceRest == rate && (q & 1))) ++q;
        if (q > kMinLineWaitMs) lineMs = static_cast<int>(q);
    }
    // The port reports an answer only after its idle gap, noticed on a poll tick; the wait covers
    // both, so an answer is reported while its own try still waits.
    return lineMs + cComm::kIdleTimeoutMs + 2 * cComm::kPollIntervalMs;
}

void cAutoComm::GetCRC(const ktr::Bytes& Data, std::int16_t Nums, std::uint8_t& crcL,
                       std::uint8_t& crcH) const {
    ktr::GetCRC(Data, Nums, crcL, crcH);
}

bool cAutoComm::CheckCRC(const ktr::Bytes& Data, std::int16_t Nums) const {
    return ktr::CheckCRC(Data, Nums);
}

std::string cAutoComm::GetHEXString(const ktr::Bytes& bData) const {
    return ktr::GetHEXString(bData);
}

std::optional<ktr::Bytes> cAutoComm::GetByteArrForHexString(const std::string& inHexString,
                                                            const std::string& Delimiter) const {
    return ktr::GetByteArrForHexString(inHexString, Delimiter);
}

void cAutoComm::OnPortComm() {
    // Only an answer to the try that is waiting counts; anything else would be reported with
    // another try's port or rate.
    if (m_DetectStep != kStepAwaitAnswer || !m_oTimer) return;
    m_oTimer->stop();
    m_oTimer->setInterval(kStartIntervalMs);
    m_oTimer->start();
    m_DetectStep = kStepAnswerIn;
}

bool cAutoComm::LetEventsRun() {
    QPointer<cAutoComm> self(this);
    QCoreApplication::processEvents();
    if (!self) return false;
    if (!m_oComm || !m_oTimer) {
        // The window that lent them is going away: the scan ends without a word.
        if (m_oTimer) m_oTimer->stop();
        m_DetectStep = kStepIdle;
        return false;
    }
    return true;
}

void cAutoComm::ScheduleNextTry() {
    m_oTimer->setInterval(kNextTryIntervalMs);
    m_oTimer->start();
    m_DetectStep = kStepNextTry;
}

void cAutoComm::OnTimerTick() {
    if (!m_oTimer) return;
    m_oTimer->stop();
    if (!m_oComm) {
        m_DetectStep = kStepIdle;
        return;
    }
    switch (m_DetectStep) {
        case kStepNextTry:
            NextTry();
            break;
        case kStepAwaitAnswer:
            AnswerTimedOut();
            break;
        case kStepAnswerIn:
            AnswerIn();
            break;
        default:
            break;
    }
}

void cAutoComm::NextTry() {
    const auto lastIndex = static_cast<std::int32_t>(m_BaudList.size()) - 1;
    if (m_BaudIndex >= lastIndex || m_ComPort == 0) {
        m_BaudIndex = -1;
        ++m_ComPort;
        if (m_ComPort > kLastPort) {
            emit AllOK();
            return;
        }
    }
    ++m_BaudIndex;
    const int port = m_ComPort;
    const int rate = Baudrate();

    QPointer<cAutoComm> self(this);
    emit StartDetect(port, rate);
    if (!self || !m_oComm || !m_oTimer) return;

    m_oComm->CloseComm();
    if (!LetEventsRun()) return;
    const int opened = m_oComm->OpenComm(port, rate, 0, 0);

    if (m_oComm->PortOpen()) {
        m_oComm->SendData(m_SendBuff);
        if (!LetEventsRun()) return;
        m_DetectStep = kStepAwaitAnswer;
        m_extensions = 0;
        m_oTimer->setInterval(AnswerWaitMs(rate));
        m_oTimer->start();
        return;
    }

    // A rate the line tables lack costs only that rate; any other failure ends the port's tries.
    emit EndDetect(port, rate, false);
    if (!self) return;
    if (opened != cComm::kOpenRateRefused) m_BaudIndex = lastIndex;
    if (m_oTimer) ScheduleNextTry();
}

void cAutoComm::AnswerTimedOut() {
    // An answer already coming in (the try started clean, so it is this try's) is waited for: a
    // device that answers late is found at its own port and rate rather than timed out.
    if ((m_oComm->DataLen() > 0 || !m_oComm->RecvIdle()) && m_extensions < kMaxAnswerExtensions) {
        ++m_extensions;
        m_oTimer->setInterval(AnswerWaitMs(Baudrate()));
        m_oTimer->start();
        return;
    }
    m_oComm->CloseComm();
    ScheduleNextTry();
    emit EndDetect(m_ComPort, Baudrate(), false);
}

void cAutoComm::AnswerIn() {
    m_RecvBuff = m_oComm->GetData();
    m_ContinueScan = false;
    m_oComm->CloseComm();
    const int port = m_ComPort;
    const int rate = Baudrate();

    QPointer<cAutoComm> self(this);
    emit RecvData(m_RecvBuff, m_ContinueScan);
    if (!self) return;
    emit EndDetect(port, rate, true);
    if (!self) return;
    if (!m_ContinueScan) {
        emit AllOK();
        return;
    }
    if (m_oTimer) ScheduleNextTry();
}
