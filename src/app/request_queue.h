// The window's request channel: one Modbus exchange on the line at a time, each reply judged and
// decoded under the request it answers, and every exchange ended by an outcome.
//
// One exchange: Enqueue() -> (waits its turn behind the one on the line) -> FrameSent -> cComm
// gathers the reply; each OnComm restarts the settle timer (Timer1, 300 ms); at its tick the bytes
// are taken and judged against the request frame -> ExchangeEnded. With no bytes by the time-out
// (TimeoutMs) the exchange ends as NoReply. Then the next waiting request goes out.
//
// Users other than the window (the live panel): press a read row exactly as its button would with
// frmMain::PressRead(row), listen to ExchangeEnded (direct connection: the arguments are references
// valid during the call) and use IsIdle() / Idle to pace themselves.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <optional>

#include "modbus/frame_codec.h"
#include "modbus/reply_check.h"
#include "transmitter/read_commands.h"
#include "transmitter/write_commands.h"

class cComm;

// How an exchange ended.
enum class ExchangeOutcome {
    Good,       // the reply fits the request (a read decoded, a write echoed)
    NoReply,    // no byte by the time-out
    CrcError,   // bytes came, but too few to be a frame or with a failing CRC
    Exception,  // a Modbus exception reply
    Mismatch,   // a good frame that does not answer this request
    Cancelled,  // never finished: the port was closed, the device vanished, a scan began
};

struct Request {
    std::int32_t code = 0;                     // PendingCode its reply is decoded under (0 for a write)
    ktr::Bytes frame;                          // as written, CRC included
    const ktr::ReadCommand* read = nullptr;    // the read row pressed, if any
    const ktr::WriteCommand* write = nullptr;  // the write row pressed, if any
    QString name;                              // how the monitor names it ("实时温度(℃) 读取CH1")
    std::uint64_t id = 0;                      // rises by one per request admitted
};

struct ExchangeEnd {
    ExchangeOutcome outcome = ExchangeOutcome::NoReply;
    ktr::Bytes reply;       // the bytes taken; empty for NoReply and Cancelled
    ktr::ReplyCheck check;  // the judgement's details (exception code, what did not fit)
    int waitedMs = 0;       // from the write to the end
};

class RequestQueue : public QObject {
    Q_OBJECT
  public:
    // Presses beyond this many waiting requests are refused.
    static constexpr int kMaxWaiting = 8;
    // What a device may take between the end of a request and its reply's first byte.
    static constexpr int kDeviceAnswerMs = 1500;
    // A reply still arriving at the time-out gets this many more time-outs to finish.
    static constexpr int kMaxExtensions = 4;
    // After an exchange with no reply the line stays quiet this long before the next request, so
    // that a reply coming late is taken as stray instead of as the next request's answer.
    static constexpr int kLateReplyGuardMs = kDeviceAnswerMs;

    enum class Admission { Sent, Queued, QueueFull, PortClosed };

    // comm and settleTimer are the window's; the queue never owns them.
    RequestQueue(cComm* comm, QTimer* settleTimer, QObject* parent = nullptr);

    // Sends the request now when the line is free, else queues it. PortClosed and QueueFull
    // leave everything as it was; the caller tells the user.
    Admission Enqueue(Request request);

    // Nothing on the line, none waiting, and no late reply still awaited.
    bool IsIdle() const { return !m_current && m_waiting.empty() && !m_lateReplyGuard.isActive(); }
    int Waiting() const { return static_cast<int>(m_waiting.size()); }
    bool Full() const { return Waiting() >= kMaxWaiting; }  // a press now would be refused
    const Request* Current() const { return m_current ? &*m_current : nullptr; }

    // Ends the exchange on the line and every waiting one as Cancelled (port closed, device gone).
    void CancelAll();

    // The window's handlers of cComm::OnComm and of Timer1's tick forward here (not during a scan).
    void OnComm();
    void SettleTick();

    // The time-out of a request on the current line: its own time on the line, the device's answer
    // time, the longest reply it can draw, the idle gap and the two polls that notice it.
    int TimeoutMs(const ktr::Bytes& frame) const;
    static int ExchangeTimeoutMs(std::size_t requestBytes, std::size_t replyBytes, int baud, int bitsPerChar);

  signals:
    void FrameSent(const Request& request);
    void ExchangeEnded(const Request& request, const ExchangeEnd& end);
    // Bytes that came while no exchange was on the line (a reply after its time-out, noise).
    void StrayBytes(const ktr::Bytes& bytes);
    // The last exchange has ended and none waits.
    void Idle();

  private:
    void SendNext();
    void LateReplyGuardOver();
    void OnTimeout();
    void Finish(ExchangeOutcome outcome, ktr::Bytes reply, const ktr::ReplyCheck& check);
    int BitsPerChar() const;

    QPointer<cComm> m_comm;
    QPointer<QTimer> m_settle;
    QTimer m_timeout;
    QTimer m_lateReplyGuard;
    std::optional<Request> m_current;
    std::deque<Request> m_waiting;
    std::uint64_t m_nextId = 1;
    std::uint32_t m_sentTick = 0;
    int m_extensions = 0;
};
