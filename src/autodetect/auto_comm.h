// cAutoComm tries COM1..COM16 at each rate of BaudList with one fixed request, on a borrowed
// port object and a borrowed timer; any bytes that come back count as an answer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modbus/frame_codec.h"
#include "serial/comm.h"

class cAutoComm : public QObject {
    Q_OBJECT
  public:
    static constexpr int kLastPort = 16;
    static constexpr int kStartIntervalMs = 300;
    static constexpr int kNextTryIntervalMs = 10;
    // Answer waits added to a try whose answer is still coming in when its wait ends.
    static constexpr int kMaxAnswerExtensions = 2;

    explicit cAutoComm(QObject* parent = nullptr);
    ~cAutoComm() override;  // drops the borrowed objects; leaves port and timer as they are

    void InitComm(cComm* oFrmComm, QTimer* oFrmTimer, const ktr::Bytes& arrSendBuff);
    void StartAutoDetect();
    // Stops listening to the borrowed port and timer and forgets them; both are left as they are.
    void DropBorrowed();

    std::int32_t ComPort() const { return m_ComPort; }
    std::int32_t Baudrate() const;  // BaudList[BaudIndex]; 0 before the first try
    std::int32_t BaudIndex() const { return m_BaudIndex; }
    std::int32_t DetectStep() const { return m_DetectStep; }
    const std::vector<std::int32_t>& BaudList() const { return m_BaudList; }
    // Milliseconds a try waits for its answer at the given rate with the current request.
    int AnswerWaitMs(std::int32_t rate) const;

    // The frame codec, offered under the scanner's own names.
    void GetCRC(const ktr::Bytes& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) const;
    bool CheckCRC(const ktr::Bytes& Data, std::int16_t Nums) const;
    std::string GetHEXString(const ktr::Bytes& bData) const;
    std::optional<ktr::Bytes> GetByteArrForHexString(const std::string& inHexString,
                                                     const std::string& Delimiter) const;

  signals:
    void RecvData(ktr::Bytes& outData, bool& isContinue);
    void StartDetect(int CurCommPort, int CurBaudrate);
    void EndDetect(int CurCommPort, int CurBaudrate, bool isOK);
    void AllOK();

  private:
    friend class AutoCommTestAccess;  // steps the machine without the timer's private signal

    void OnTimerTick();
    void OnPortComm();
    void NextTry();         // step 1
    void AnswerTimedOut();  // step 2
    void AnswerIn();        // step 3
    void ScheduleNextTry();
    // Lets pending window events run; false when the scanner or a borrowed object went meanwhile.
    bool LetEventsRun();

    std::vector<std::int32_t> m_BaudList;
    std::int32_t m_ComPort = 0;
    std::int32_t m_BaudIndex = 0;
    std::int32_t m_DetectStep = 0;
    ktr::Bytes m_SendBuff;
    ktr::Bytes m_RecvBuff;
    bool m_ContinueScan = false;
    int m_extensions = 0;
    QPointer<cComm> m_oComm;
    QPointer<QTimer> m_oTimer;
    QMetaObject::Connection m_commConnection, m_timerConnection;
};
