#include "serial/comm.h"

#include <QSerialPort>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "serial/line_tables.h"
#include "serial/tick_source.h"

namespace {

// The write time-out left on an open line: three bit times, never below 100 ms.
constexpr double kLineWriteBits = 3.0;
constexpr std::uint32_t kMinLineWriteTimeoutMs = 100;
// During SendData: time for 256 bits, twice over.
constexpr double kSendWriteBits = 256.0 * 2.0;
constexpr int kHwFlowMode = 3;
constexpr int kSwFlowMode = 12;
constexpr int kDataBits = 8;
constexpr std::int16_t kOddParityCode = 8;
constexpr std::int16_t kEvenParityCode = 24;
constexpr std::int16_t kTwoStopBitsCode = 4;

}  // namespace

cComm::cComm(QObject* parent) : QObject(parent) {
    ktr::InitLineTables();
    m_ReadChunk.assign(kReadChunkSize, 0);
    m_RecvBuffer.assign(kRecvBufferSize, 0);
}

cComm::~cComm() {
    QObject::disconnect(m_arrivalConnection);
    if (m_PollTimer) m_PollTimer->stop();
    QObject::disconnect(m_PollConnection);
    cComm::CloseComm();  // this class's own: a subclass is already gone here
}

void cComm::InitObject(QTimer* timer) {
    QObject::disconnect(m_PollConnection);
    m_PollTimer = timer;
    if (!timer) return;
    timer->stop();
    timer->setInterval(kPollIntervalMs);
    m_PollConnection = connect(timer, &QTimer::timeout, this, &cComm::Poll);
}

int cComm::GetComPortList(std::vector<std::int32_t>& outComPortList) {
    outComPortList.assign(kPortProbeCount, 0);
    int count = 0;
    const ktr::SioListing listing;
    for (int port = 1; port <= kPortProbeCount; ++port) {
        if (ktr::sio_open(port) == ktr::SIO_OK) outComPortList[count++] = port;
        ktr::sio_close(port);
    }
    return count;
}

int cComm::OpenComm(int ComPort, int Baudrate, int StopBit, int Parity) {
    if (m_PortOpen) return kOpenAlreadyOpen;
    m_PortNumber = ComPort;
    m_BaudCode = ktr::BaudToCode(Baudrate);
    m_DataBitsCode = 3;
    if (StopBit == 0)
        m_StopBitsCode = 0;
    else if (StopBit == 1)
        m_StopBitsCode = 4;
    if (Parity == 0)
        m_ParityCode = 0;
    else if (Parity == 1)
        m_ParityCode = 8;
    else if (Parity == 2)
        m_ParityCode = 24;
    if (m_BaudCode == -1) return kOpenRateRefused;

    if (m_PollTimer) m_PollTimer->stop();
    SetReadOnArrival(false);
    // Bytes and a half-framed burst from before belong to another line or rate: a new line starts clean.
    m_DataLen = 0;
    m_RecvIdle = true;
    if (ktr::sio_open(m_PortNumber) == ktr::SIO_OK) {
        m_LastOpenError = ktr::SioOpenError::None;
        if (ApplyLineSettings()) {
            m_PortOpen = true;
            if (m_PollTimer) m_PollTimer->start();
            return kOpenDone;
        }
        m_LastOpenError = ktr::SioOpenError::Other;
    } else {
        m_LastOpenError = ktr::sio_lastOpenError(m_PortNumber);
    }
    ktr::sio_close(m_PortNumber);
    return kOpenFailed;
}

bool cComm::ApplyLineSettings() {
    if (ktr::sio_ioctl(m_PortNumber, m_BaudCode, m_ParityCode | m_DataBitsCode | m_StopBitsCode) != 0)
        return false;
    int flowMode = 0;
    if (m_HwFlowControl == 1) flowMode |= kHwFlowMode;
    if (m_SwFlowControl == 1) flowMode |= kSwFlowMode;
    if (ktr::sio_flowctrl(m_PortNumber, flowMode) != 0) return false;
    if (ktr::sio_DTR(m_PortNumber, m_DtrState) != 0) return false;
    if (m_HwFlowControl == 0 && ktr::sio_RTS(m_PortNumber, m_RtsState) != 0) return false;

    const int baud = ktr::sio_getbaud(m_PortNumber);
    double t = baud > 0 ? std::nearbyint(1000.0 / baud) : 1.0;
    if (t < 1.0) t = 1.0;
    t *= kLineWriteBits;
    const std::uint32_t timeout = std::max(kMinLineWriteTimeoutMs, static_cast<std::uint32_t>(t));
    ktr::sio_SetWriteTimeouts(m_PortNumber, timeout);
    return true;
}

void cComm::CloseComm() {
    SetReadOnArrival(false);
    ktr::sio_close(m_PortNumber);
    m_PortOpen = false;
}

void cComm::SendData(const ktr::Bytes& arrData) {
    std::uint32_t saved = 0;
    ktr::sio_GetWriteTimeouts(m_PortNumber, saved);
    const int baud = ktr::sio_getbaud(m_PortNumber);
    double bitMs = baud > 0 ? 1000.0 / baud : 1.0;
    if (bitMs < 1.0) bitMs = 1.0;
    ktr::sio_SetWriteTimeouts(m_PortNumber,
                              static_cast<std::uint32_t>(std::nearbyint(bitMs * kSendWriteBits)));
    ktr::sio_write(m_PortNumber, arrData.data(), static_cast<int>(arrData.size()));
    ktr::sio_SetWriteTimeouts(m_PortNumber, saved);
    emit OnSend(arrData);
}

void cComm::Poll() {
    // A read within a read (the port's notification raised while the port is being read) is left
    // to the outer one, which takes everything the port holds.
    if (m_reading) return;
    const int taken = ReadPort();
    if (taken > 0) emit BytesIn();
    // Unsigned difference: the 32-bit tick count wraps after 49.7 days.
    if (!m_RecvIdle && static_cast<std::uint32_t>(ktr::GetTickCount() - m_LastRecvTick) >
                           static_cast<std::uint32_t>(m_IdleTimeoutMs)) {
        m_RecvIdle = true;
        emit OnComm();
    }
}

int cComm::ReadPort() {
    // Everything the port holds, so that the end of a flood is the end of its backlog; the cap only
    // stops a peer that writes faster than we read from keeping one poll going for ever.
    m_reading = true;
    int taken = 0;
    while (taken < kMaxPollBytes) {
        const int count = ktr::sio_read(m_PortNumber, m_ReadChunk.data(), kReadChunkSize);
        if (count <= 0) break;
        taken += count;
        Receive(m_ReadChunk.data(), count);
    }
    m_reading = false;
    return taken;
}

void cComm::Receive(const std::uint8_t* data, int count) {
    if (count <= 0) return;
    // A full buffer drops its oldest bytes: a reply after a burst of noise stays whole.
    if (count >= kRecvBufferSize) {
        data += count - kRecvBufferSize;
        count = kRecvBufferSize;
        m_DataLen = 0;
    }
    const int overflow = m_DataLen + count - kRecvBufferSize;
    if (overflow > 0) {
        std::memmove(m_RecvBuffer.data(), m_RecvBuffer.data() + overflow, m_DataLen - overflow);
        m_DataLen -= overflow;
    }
    std::memcpy(m_RecvBuffer.data() + m_DataLen, data, count);
    m_DataLen += count;
    m_RecvIdle = false;
    m_LastRecvTick = ktr::GetTickCount();
}

void cComm::SetReadOnArrival(bool on) {
    if (on == m_readOnArrival && (!on || m_arrivalConnection)) return;
    QObject::disconnect(m_arrivalConnection);
    m_arrivalConnection = {};
    m_readOnArrival = on;
    if (!on) return;
    // A port without a QSerialPort (a stand-in) is read on the poll alone.
    if (QSerialPort* port = ktr::sio_serialPort(m_PortNumber))
        m_arrivalConnection = connect(port, &QSerialPort::readyRead, this, &cComm::Poll);
}

ktr::Bytes cComm::GetData() {
    ktr::Bytes data;
    if (m_DataLen == 0)
        data.assign(m_RecvBuffer.begin(), m_RecvBuffer.begin() + 1);
    else
        data.assign(m_RecvBuffer.begin(), m_RecvBuffer.begin() + m_DataLen);
    m_DataLen = 0;
    return data;
}

bool cComm::DeviceGone() const {
    return m_PortOpen && ktr::sio_deviceGone(m_PortNumber);
}

ktr::LineTiming cComm::Line() const {
    ktr::LineTiming line;
    const std::int32_t baud = ktr::CodeToBaud(m_BaudCode);
    line.baud = baud > 0 ? baud : ktr::kDefaultBaud;
    line.dataBits = kDataBits;
    if (m_ParityCode == kOddParityCode)
        line.parity = ktr::LineParity::Odd;
    else if (m_ParityCode == kEvenParityCode)
        line.parity = ktr::LineParity::Even;
    else
        line.parity = ktr::LineParity::None;
    line.stopBits = m_StopBitsCode == kTwoStopBitsCode ? 2 : 1;
    return line;
}
