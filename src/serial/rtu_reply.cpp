/*
 * Frames a Modbus RTU reply by the length its own first bytes give, and names what is wrong with
 * it against its request. Bytes gathered by the framer are tested for a whole frame, which is then
 * cut off the front. Judging is a separate step that keeps no state: it settles length and CRC
 * first, and only a reply that passes goes on to the reply checker, whose verdict is turned into a
 * status.
 */
#include "serial/rtu_reply.h"

#include "modbus/function_codes.h"
#include "modbus/reply_check.h"

namespace ktr {

namespace {

bool CrcGoodOver(const Bytes& b, std::size_t n) {
    // The upper bound keeps the copied range inside the buffer; below three bytes nothing would
    // stand before the two CRC bytes.
    return n >= 3 && n <= b.size() &&
           CheckFrameCRC(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
}

}  // namespace

const char* ReplyStatusName(ReplyStatus status) {
    switch (status) {
        case ReplyStatus::Ok:
            return "ok";
        case ReplyStatus::NoReply:
            return "no reply";
        case ReplyStatus::ShortReply:
            return "short reply";
        case ReplyStatus::BadCrc:
            return "bad CRC";
        case ReplyStatus::LongReply:
            return "reply longer than its byte count";
        case ReplyStatus::Exception:
            return "exception reply";
        case ReplyStatus::WrongStation:
            return "reply from another station";
        case ReplyStatus::WrongFunction:
            return "reply to another function code";
        case ReplyStatus::WrongByteCount:
            return "reply with a wrong byte count";
        case ReplyStatus::BadEcho:
            return "write reply does not echo the write";
    }
    return "?";
}

std::size_t ExpectedReplyLength(const Bytes& reply) {
    if (reply.size() < 2) return 0;
    const std::uint8_t function = reply[1];
    if (function & kExceptionBit) return kExceptionReplyBytes;
    // The byte count is the third byte, so two bytes give no length yet. With a count of 4 the
    // frame is 5 + 4 = 9 bytes.
    if (function == kReadHoldingRegisters) return reply.size() >= 3 ? kReadReplyOverhead + reply[2] : 0;
    if (function == kWriteSingleRegister || function == kWriteMultipleRegisters) return kWriteReplyBytes;
    return 0;
}

bool RtuReplyFramer::Whole() const {
    const std::size_t length = ExpectedReplyLength(m_reply);
    // Only the frame's own bytes go into the CRC, so bytes already in behind it do not hide it.
    return length != 0 && m_reply.size() >= length && CrcGoodOver(m_reply, length);
}

Bytes RtuReplyFramer::TakeFrame() {
    // Call only after Whole() has returned true: the length is not compared here with the bytes
    // held.
    const auto length = static_cast<std::ptrdiff_t>(ExpectedReplyLength(m_reply));
    Bytes frame(m_reply.begin(), m_reply.begin() + length);
    m_reply.erase(m_reply.begin(), m_reply.begin() + length);
    return frame;
}

ReplyJudgement JudgeReply(const Bytes& request, const Bytes& reply) {
    ReplyJudgement check;
    if (reply.empty()) return check;
    const std::size_t length = ExpectedReplyLength(reply);
    const bool crcAll = CheckFrameCRC(reply);
    if (length == 0 || reply.size() < length) {
        // Unknown length: a frame with a good CRC is still judged on its station and function code.
        check.status = (length == 0 && crcAll) ? ReplyStatus::Ok : ReplyStatus::ShortReply;
        // With no length known, four bad bytes stay a short reply, while five, enough for an
        // exception reply, count as a bad CRC.
        if (length == 0 && !crcAll && reply.size() >= kExceptionReplyBytes)
            check.status = ReplyStatus::BadCrc;
        if (check.status == ReplyStatus::ShortReply) return check;
        if (check.status == ReplyStatus::BadCrc) return check;
    } else if (reply.size() > length) {
        check.status = crcAll ? ReplyStatus::LongReply : ReplyStatus::BadCrc;
        return check;
    } else if (!crcAll) {
        check.status = ReplyStatus::BadCrc;
        return check;
    }
    // Whether the frame fits its request is the reply checker's call; here it gets its name.
    const ReplyCheck fit = CheckReply(request, reply);
    switch (fit.verdict) {
        case ReplyCheck::Verdict::Fits:
            check.status = ReplyStatus::Ok;
            break;
        case ReplyCheck::Verdict::Exception:
            check.status = ReplyStatus::Exception;
            check.exceptionCode = fit.exceptionCode;
            break;
        case ReplyCheck::Verdict::BadFrame:
            check.status = ReplyStatus::BadCrc;
            break;
        case ReplyCheck::Verdict::Mismatch:
            check.reason = fit.reason;
            // The order decides the name when several things differ: station, then function code,
            // then content. The size test comes first because it guards the reads of request[0]
            // and request[1].
            if (request.size() < 2 || (request[0] != 0 && reply[0] != request[0]))
                check.status = ReplyStatus::WrongStation;
            else if (reply[1] != request[1])
                check.status = ReplyStatus::WrongFunction;
            else if (request[1] == kReadHoldingRegisters)
                check.status = ReplyStatus::WrongByteCount;
            else
                check.status = ReplyStatus::BadEcho;
            break;
    }
    return check;
}

}  // namespace ktr
