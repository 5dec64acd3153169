// cComm owns one COM port: lists ports, opens one with line settings, writes frames, and polls
// on the owner's timer, framing incoming bytes by an idle gap and raising OnComm at its end.
// BytesIn tells of each read that took bytes; with ReadOnArrival on, the port is also read the
// moment it has bytes, so a reply complete by its length is seen without waiting for the poll.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "modbus/frame_codec.h"
#include "modbus/line_timing.h"
#include "serial/sio.h"

class cComm : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPollIntervalMs = 50;
    static constexpr int kIdleTimeoutMs = 100;
    static constexpr int kReadChunkSize = 1024;
    static constexpr int kRecvBufferSize = 20480;
    // One poll takes at most this much: more than the port's own buffers hold (sio_read), so a
    // backlog is gone in one poll, yet a peer that never pauses cannot hold the poll for ever.
    static constexpr int kMaxPollBytes = 256 * 1024;
    static constexpr int kPortProbeCount = 100;

    explicit cComm(QObject* parent = nullptr);
    ~cComm() override;  // stops the timer, closes the port

    // Stops the timer, sets it to 50 ms, and polls on its ticks from then on.
    void InitObject(QTimer* timer);
    // Probes ports 1..100; outComPortList gets 100 entries, the ports found first, the rest 0.
    int GetComPortList(std::vector<std::int32_t>& outComPortList);
    // OpenComm's results.
    static constexpr int kOpenDone = 0;
    static constexpr int kOpenFailed = 1;  // not opened, or opened but not programmed
    static constexpr int kOpenAlreadyOpen = 2;
    static constexpr int kOpenRateRefused = 3;  // the rate is not in the baud table
    // An attempt to open (results 0 and 1) first drops what was received and not yet taken.
    virtual int OpenComm(int ComPort, int Baudrate, int StopBit, int Parity);
    virtual void CloseComm();
    // Writes all bytes (with the write time-out raised for the duration), then raises OnSend.
    virtual void SendData(const ktr::Bytes& arrData);
    // Takes the received bytes; with none, one element (the buffer's first byte) and DataLen stays 0.
    virtual ktr::Bytes GetData();
    int DataLen() const { return m_DataLen; }
    virtual bool PortOpen() const { return m_PortOpen; }

    // The PollTimer's tick handler; public so that tests can step it on a fake clock.
    void Poll();
    // On: besides the poll, the port is read as soon as it has bytes (its own notification, no
    // extra wake-ups on a silent line). Off again by default and on every open or close.
    void SetReadOnArrival(bool on);
    bool ReadOnArrival() const { return m_readOnArrival; }

    // Line state as last requested, for tests and for the window's explanation of a failed open.
    std::int32_t PortNumber() const { return m_PortNumber; }
    std::int16_t BaudCode() const { return m_BaudCode; }
    std::int16_t ParityCode() const { return m_ParityCode; }
    std::int16_t DataBitsCode() const { return m_DataBitsCode; }
    std::int16_t StopBitsCode() const { return m_StopBitsCode; }
    ktr::SioOpenError LastOpenError() const { return m_LastOpenError; }
    bool RecvIdle() const { return m_RecvIdle; }
    // True while the port is open but its device has vanished (adapter unplugged); polls then read nothing.
    bool DeviceGone() const;
    // The timing of the line as last requested: rate, 8 data bits, its parity and stop bits.
    ktr::LineTiming Line() const;

  signals:
    void OnComm();
    void OnSend(const ktr::Bytes& SendBytes);
    // A read took bytes: DataLen() has grown.
    void BytesIn();

  protected:
    // Bytes from the line into the receive buffer (what a poll read, or a test's stand-in port).
    void Receive(const std::uint8_t* data, int count);

  private:
    bool ApplyLineSettings();
    int ReadPort();

    ktr::Bytes m_ReadChunk;
    std::uint32_t m_LastRecvTick = 0;
    bool m_RecvIdle = true;
    int m_IdleTimeoutMs = kIdleTimeoutMs;
    ktr::Bytes m_RecvBuffer;
    int m_DataLen = 0;
    bool m_PortOpen = false;
    std::int32_t m_PortNumber = 1;
    std::int16_t m_BaudCode = 12;
    std::int16_t m_ParityCode = 0;
    std::int16_t m_DataBitsCode = 3;
    std::int16_t m_StopBitsCode = 0;
    std::int16_t m_HwFlowControl = 0;
    std::int16_t m_SwFlowControl = 0;
    std::int16_t m_DtrState = 1;
    std::int16_t m_RtsState = 1;
    QPointer<QTimer> m_PollTimer;
    QMetaObject::Connection m_PollConnection;
    QMetaObject::Connection m_arrivalConnection;
    bool m_readOnArrival = false;
    bool m_reading = false;
    ktr::SioOpenError m_LastOpenError = ktr::SioOpenError::None;
};
