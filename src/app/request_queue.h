// The window's request channel: one Modbus exchange on the line at a time, each reply judged by the
// exchange core under the request it answers, and every exchange ended by an outcome.
//
// One exchange: Enqueue() -> (waits its turn, and until the line may be used again) -> FrameSent
// -> cComm gathers the reply, which ends the exchange in one of two ways the request names:
// - Settle (a button press): each OnComm restarts the settle timer (Timer1, 300 ms); at its tick the
//   bytes are taken and judged;
// - ByLength (the live panel's cycles): the port is read as bytes arrive, and the exchange ends the
//   moment the bytes are whole by their own length (or, short of that, when the line falls quiet).
// Either way ktr::Judge gives the verdict -> ExchangeEnded. With no bytes by the time-out (TimeoutMs)
// the exchange ends as NoReply. Then ktr::QuietPolicy says when the next waiting request may go out:
// after no reply the line stays quiet for the device's answer time, so a late reply is stray.
//
// Time-outs and the quiet line are measured on ktr::GetTickCount; the queue's timers only wake it,
// so a test that steps the tick source calls CheckClock() instead of waiting.
//
// Users other than the window: Enqueue a Request of their own (frmMain::SendRead builds one for a
// read row), listen to ExchangeEnded (direct connection: the arguments are references valid during
// the call) and use IsIdle() / Idle to pace themselves.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <optional>

#include "modbus/exchange_core.h"
#include "modbus/frame_codec.h"
#include "modbus/line_timing.h"
#include "transmitter/read_commands.h"
#include "transmitter/write_commands.h"

class cComm;

struct Request {
    // How the exchange ends once bytes come.
    enum class Completion {
        Settle,    // the line quiet, then Timer1's settle: a button press, as the window always did
        ByLength,  // the moment the reply is whole by its own length
    };

    std::int32_t code = 0;                     // PendingCode its reply is decoded under (0 for a write)
    ktr::Bytes frame;                          // as written, CRC included
    const ktr::ReadCommand* read = nullptr;    // the read row, if any
    const ktr::WriteCommand* write = nullptr;  // the write row pressed, if any
    QString name;                              // how the monitor names it ("实时温度(℃) 读取CH1")
    Completion completion = Completion::Settle;
    bool fillsFields = true;  // a good reply is applied to the window's fields under `code`
    // An answer allowance of its own, in ms (a bus poll, a station scan's probe): the device's answer
    // time in the time-out, and the quiet line after no reply; 0 takes kDeviceAnswerMs. Only for a
    // request ended ByLength, whose reply is read as it arrives: its time-out is its line times and the
    // allowance alone, with no slack for a poll to notice the bytes.
    int answerMs = 0;
    // How long the line stays quiet after this request got no reply, in ms; -1: its answer time (the
    // allowance, or kDeviceAnswerMs). A bus sets its own rule here.
    int quietAfterNoReplyMs = -1;
    std::uint64_t id = 0;  // rises by one per request admitted

    // Set on the read that confirms a write: the write as it was sent and named.
    struct WriteShown {
        ktr::Bytes frame;
        QString title;  // "偏移值设置 设置CH1 01 06 01 F4 00 0A 09 C3"
        const ktr::WriteCommand* row = nullptr;
    };
    std::optional<WriteShown> readBackOf;
};

struct ExchangeEnd {
    ktr::Outcome outcome = ktr::Outcome::NoReply;
    ktr::Verdict verdict;  // the judge's details: frame length, stray bytes, exception, mismatch
    ktr::Bytes reply;      // the bytes taken (at most ktr::kMaxKeptBytes); empty for NoReply and Cancelled
    std::size_t received = 0;  // every byte that came, those beyond the kept ones included
    int waitedMs = 0;          // from the write to the end

    // The frame that answered (Good, Exception, Mismatch), without what came after it.
    ktr::Bytes Frame() const;
    // What came after that frame (a copy of the reply, noise); all of it when no frame answered.
    ktr::Bytes Stray() const;
};

class RequestQueue : public QObject {
    Q_OBJECT
  public:
    // Requests beyond this many waiting are refused.
    static constexpr int kMaxWaiting = 8;
    // What a device may take between the end of a request and its reply's first byte; after an
    // exchange with no reply the line also stays quiet this long (ktr::QuietPolicy).
    static constexpr int kDeviceAnswerMs = ktr::kDeviceAnswerMs;
    // A reply still arriving at the time-out gets this many more time-outs to finish.
    static constexpr int kMaxExtensions = 4;

    enum class Admission { Sent, Queued, QueueFull, PortClosed };

    // comm and settleTimer are the window's; the queue never owns them.
    RequestQueue(cComm* comm, QTimer* settleTimer, QObject* parent = nullptr);

    // Sends the request now when the line is free, else queues it; id (if given) gets the id it
    // was admitted under. PortClosed and QueueFull leave everything as it was; the caller tells the user.
    Admission Enqueue(Request request, std::uint64_t* id = nullptr);
    // As Enqueue, but ahead of every waiting request and beyond the waiting limit: the second half of
    // an exchange already admitted (the read that confirms a write).
    Admission EnqueueNext(Request request);

    // Nothing on the line, none waiting, and the line free to use (no late reply still awaited).
    bool IsIdle() const;
    int Waiting() const { return static_cast<int>(m_waiting.size()); }
    bool Full() const { return Waiting() >= kMaxWaiting; }  // a request now would be refused
    const Request* Current() const { return m_current ? &*m_current : nullptr; }

    // Ends the exchange on the line and every waiting one as Cancelled (port closed, device gone).
    void CancelAll();

    // The window's handlers of cComm::OnComm and of Timer1's tick forward here (not during a scan).
    void OnComm();
    void SettleTick();
    // Ends what is due by the tick count: the exchange's time-out, the quiet line after one.
    void CheckClock();

    // The time-out of a request on the open line: its own time on the line, the device's answer
    // time, the longest reply it can draw, the idle gap and the two polls that notice it.
    int TimeoutMs(const ktr::Bytes& frame) const;
    // The same for a request with an answer allowance of its own (Request::answerMs; 0 as above).
    int TimeoutMs(const ktr::Bytes& frame, int answerMs) const;
    static int ExchangeTimeoutMs(const ktr::LineTiming& line, std::size_t requestBytes,
                                 std::size_t replyBytes);

  signals:
    void FrameSent(const Request& request);
    void ExchangeEnded(const Request& request, const ExchangeEnd& end);
    // Bytes that came while no exchange was on the line (a reply after its time-out, noise).
    void StrayBytes(const ktr::Bytes& bytes);
    // The last exchange has ended, none waits, and the line may be used.
    void Idle();

  private:
    void SendNext();
    void OnBytesIn();
    void TakeReceived();
    void OnTimeout();
    void Judged();
    void Finish(ktr::Outcome outcome, const ktr::Verdict& verdict);
    void WakeWhenQuiet();
    void QuietOver();
    long long NowUs() const;

    QPointer<cComm> m_comm;
    QPointer<QTimer> m_settle;
    QTimer m_timeout;
    QTimer m_quietWake;
    ktr::QuietPolicy m_quiet{kDeviceAnswerMs};
    ktr::ReplyAssembler m_assembler;
    std::optional<Request> m_current;
    std::deque<Request> m_waiting;
    std::uint64_t m_nextId = 1;
    std::uint32_t m_sentTick = 0;
    std::uint32_t m_deadlineMs = 0;  // after m_sentTick
    int m_extensions = 0;
    bool m_idleOwed = false;  // an exchange ended (or bytes held the line) since Idle was last told
    bool m_sending = false;   // inside the port's send, which may take in bytes that came meanwhile
    // The tick count widened to 64 bits, for the quiet policy's times.
    mutable std::uint32_t m_lastTick = 0;
    mutable long long m_elapsedMs = 0;
};
