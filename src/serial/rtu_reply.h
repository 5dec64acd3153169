// A Modbus RTU reply framed the way a fast master frames it: by the length its function code and
// byte count give, so that a whole reply is taken the moment its last byte is in; and what is wrong
// with a reply against its request, each fault by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus/frame_codec.h"

namespace ktr {

enum class ReplyStatus {
    Ok,
    NoReply,         // nothing within the time-out
    ShortReply,      // the bytes stopped before the frame's own length
    BadCrc,          // a frame of the right length whose CRC fails
    LongReply,       // more bytes than the frame's own length, with a CRC over all of them
    Exception,       // the device answered with an exception code
    WrongStation,    // another station answered than the one addressed
    WrongFunction,   // a reply to another function code
    WrongByteCount,  // a read reply whose byte count is not twice the registers asked for
    BadEcho,         // a write reply that does not repeat the write
};

// "no reply", "short reply", "bad CRC", ...
const char* ReplyStatusName(ReplyStatus status);

// Collects the bytes of one reply.
class RtuReplyFramer {
  public:
    explicit RtuReplyFramer(Bytes request) : m_request(std::move(request)) {}

    void Feed(const std::uint8_t* data, std::size_t n) { m_reply.insert(m_reply.end(), data, data + n); }
    const Bytes& Received() const { return m_reply; }
    // True once the bytes begin with a whole frame by its own length whose CRC is good; until then
    // the caller waits for more, for the line's inter-frame gap, or for the time-out.
    bool Whole() const;
    // Removes and returns that frame; what followed it stays.
    Bytes TakeFrame();

  private:
    Bytes m_request;
    Bytes m_reply;
};

// The frame's length from its first bytes: 5 for an exception, 5 + byte count for a read, 8 for the
// two writes; 0 while too few bytes are in or when the function code gives no length.
std::size_t ExpectedReplyLength(const Bytes& reply);

struct ReplyJudgement {
    ReplyStatus status = ReplyStatus::NoReply;
    int exceptionCode = 0;  // ReplyStatus::Exception only
    std::string reason;     // what does not fit, in the monitor's words (the four mismatches)
};

// The verdict on what came in for a request (the request with its CRC). A request to station 0 takes
// a reply from any station.
ReplyJudgement JudgeReply(const Bytes& request, const Bytes& reply);

}  // namespace ktr
