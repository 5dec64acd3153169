// The one exchange core: how a Modbus RTU reply is framed (by the length its function code and byte
// count give), the one judge of whether the bytes that came answer the request, the one outcome type
// every view maps, the bounds that hold on every path, and the late-reply policy. Pure: no I/O, no
// clock of its own; the window's request queue and the command line's exchange both run on it.
//
// One decision for each edge case, the same on every path:
// - the reply is the frame its own length gives at the start of the bytes; bytes beyond a whole good
//   frame are stray and the frame answers (a reply that comes twice answers once, its copy is stray);
// - a fragment (fewer bytes than the frame's length) or a frame whose CRC fails is a bad frame;
// - a good frame from another station, for another function, with another byte count than the request
//   asks for, or a write reply that does not echo the write, is a mismatch;
// - what waited on the line before a request is dropped, never judged; after an exchange with no
//   reply the line stays quiet for the device's answer time, so a late reply arrives as stray and is
//   never taken for the next request's answer; a reply is never refused for coming quickly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modbus/frame_codec.h"
#include "modbus/line_timing.h"

namespace ktr {

// How an exchange ended, from the judge up: every view (monitor line, live counters, CSV outcome
// column, chart gap, command-line message and exit status) maps this in a table of its own.
enum class Outcome {
    Good,       // a whole frame with a good CRC that answers the request (for a write: the echo)
    NoReply,    // no byte within the time-out
    BadFrame,   // bytes came, but a fragment or a failing CRC
    Exception,  // a Modbus exception reply from the station addressed, to this function
    Mismatch,   // a good frame that does not answer this request
    NotKept,    // a write was echoed, but reading it back shows the device holds something else
    Cancelled,  // never finished: the port was closed, a scan began
    LineLost,   // the port or connection failed during the exchange
};

// A name for diagnostics and test output ("good", "no reply", ...); views have their own texts.
const char* OutcomeName(Outcome outcome);

// What about a good frame does not fit its request.
enum class MismatchKind {
    None,
    Station,    // another station answered than the one addressed
    Function,   // a reply (or an exception) to another function code
    ByteCount,  // a read reply whose byte count is not twice the registers asked for
    Echo,       // a write reply that does not repeat the write
};

// Why bytes that came are no frame (BadFrame).
enum class FrameFault {
    None,
    Fragment,  // fewer bytes than the frame's own length (or than any frame)
    Crc,       // the frame's CRC fails
    Longer,    // a CRC over all the bytes holds, but the byte count gives a shorter frame
};

struct Verdict {
    Outcome outcome = Outcome::NoReply;
    FrameFault fault = FrameFault::None;  // BadFrame only
    std::size_t frameBytes = 0;  // the answering frame at the start of the bytes (Good, Exception, Mismatch)
    std::size_t strayBytes = 0;  // bytes after that frame
    std::uint8_t function = 0;   // the reply's function code byte (Exception, Mismatch)
    std::uint8_t exceptionCode = 0;
    MismatchKind mismatch = MismatchKind::None;
    unsigned got = 0;       // Mismatch: the station, function code or byte count that came
    unsigned expected = 0;  // ...and what the request asked for
    // BadFrame of a request to station 0, which every unit on the line answers from its own address:
    // bytes that are no frame there are most likely the replies of several units at once, garbled
    // into each other (OR-ed where they overlap, so from an address no one has).
    bool severalAnswers = false;
};

// Bounds that hold on every path.
inline constexpr std::size_t kLongestRtuFrame = 256;
// Bytes kept for one exchange: a frame and its copy; a flood beyond this is counted, not kept.
inline constexpr std::size_t kMaxKeptBytes = 2 * kLongestRtuFrame;
// Bytes a message or monitor line quotes; the rest is told by its count.
inline constexpr std::size_t kMaxQuotedBytes = 64;
// What dropping the line's stale bytes before a request may take; a peer that streams for longer
// gets the request anyway, and the exchange ends as a bad frame within its time-out.
inline constexpr std::size_t kMaxDrainBytes = 64 * 1024;
inline constexpr int kMaxDrainMs = 250;

// The frame's length from its first bytes, CRC included: 5 for an exception reply, 5 + byte count for
// a read, 8 for the two writes; 0 while too few bytes are in or when the function code gives no length.
std::size_t ReplyFrameLength(const Bytes& bytes);

// The longest reply a request can draw, CRC included: 5 + 2 x registers for a read, 8 for a write,
// the longest RTU frame for any other function.
std::size_t LongestReplyBytes(const Bytes& request);

// The verdict on the bytes taken from the line for a request (the frame sent, CRC included). A request
// to station 0 takes a reply from any station (the transmitter answers 0 from its own address).
Verdict Judge(const Bytes& request, const Bytes& received);

// Collects the bytes of one reply, at most kMaxKeptBytes of them, and says when they are whole by
// their own length, so that a request completed by length ends the moment its reply is in.
class ReplyAssembler {
  public:
    void Feed(const std::uint8_t* data, std::size_t n);
    void Feed(const Bytes& bytes) { Feed(bytes.data(), bytes.size()); }
    // The bytes hold at least a frame's own length (its CRC is the judge's business).
    bool Whole() const;
    const Bytes& Received() const { return m_kept; }
    // Bytes that came beyond the cap (a flood).
    std::size_t Overflow() const { return m_overflow; }
    void Clear();

  private:
    Bytes m_kept;
    std::size_t m_overflow = 0;
};

// The late-reply policy as time: when the next request may go out after an exchange. Times are the
// caller's monotonic clock in microseconds.
class QuietPolicy {
  public:
    // answerMs: what the device may take between a request and its reply's first byte.
    explicit QuietPolicy(int answerMs = 0) : m_answerUs(static_cast<long long>(answerMs) * 1000) {}
    void SetAnswerMs(int answerMs) { m_answerUs = static_cast<long long>(answerMs) * 1000; }
    int AnswerMs() const { return static_cast<int>(m_answerUs / 1000); }

    // An exchange ended at nowUs. After no reply the line stays quiet for the answer time; after a bad
    // frame or a mismatch, until one inter-frame gap has passed with no byte (the rest of a reply whose
    // length byte lied). Never longer than the answer time plus kMaxDrainMs in all.
    void Ended(Outcome outcome, long long nowUs, const LineTiming& line);
    // A byte came while the line was to be quiet.
    void ByteSeen(long long nowUs);
    // How long the next request must still wait, in microseconds; 0 when it may go out now.
    long long WaitUs(long long nowUs) const;
    bool Quiet(long long nowUs) const { return WaitUs(nowUs) == 0; }
    void Reset() { m_until = m_limit = 0; }

  private:
    long long m_answerUs = 0;
    long long m_gapUs = 0;
    long long m_until = 0;  // the earliest time the next request may go out
    long long m_limit = 0;  // bytes seen never push m_until past this
};

}  // namespace ktr
