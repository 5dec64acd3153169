/*
 * Judges the bytes of a Modbus RTU reply against the request that drew them and works out how long
 * the line must then rest. Judge passes both to JudgeBytes, which finds the frame's length from
 * its function code, checks length and CRC, and only then lets Fit compare the frame with the
 * request. ReplyAssembler gathers bytes with the same length rule, so its idea of a whole reply
 * agrees with the judge's. QuietPolicy keeps its own state: Ended sets the wait, ByteSeen
 * stretches it and WaitUs reads it.
 */
#include "modbus/exchange_core.h"

#include <algorithm>

#include "modbus/function_codes.h"

namespace ktr {

namespace {

constexpr std::size_t kWriteEchoedBytes = 6;  // station, function, register, value or count
constexpr std::size_t kReadRequestBytes = 6;  // station, function, first register, count
constexpr std::size_t kByteCountAt = 2;

unsigned Word(const Bytes& frame, std::size_t i) {
    return frame[i] * 256u + frame[i + 1];
}

bool CrcGoodOver(const Bytes& bytes, std::size_t n) {
    if (n < kCrcBytes + 1 || n > bytes.size()) return false;
    return CheckFrameCRC(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
}

// The verdict comes in by value and goes back changed, so the frame length, stray count and
// function that Fit has already filled in are kept.
Verdict Mismatched(Verdict v, MismatchKind kind, unsigned got, unsigned expected) {
    v.outcome = Outcome::Mismatch;
    v.mismatch = kind;
    v.got = got;
    v.expected = expected;
    return v;
}

// A good frame of `length` bytes at the start of `received`: does it answer the request?
Verdict Fit(const Bytes& request, const Bytes& received, std::size_t length) {
    // JudgeBytes calls this only after a good CRC over at least four bytes, so station and
    // function can be read, and with a length no greater than what came, so the stray count cannot
    // wrap.
    Verdict v;
    v.frameBytes = length;
    v.strayBytes = received.size() - length;
    const std::uint8_t station = received[0];
    const std::uint8_t function = received[1];
    v.function = function;
    const std::uint8_t askedStation = request.size() > 0 ? request[0] : kAnyStation;
    const std::uint8_t askedFunction = request.size() > 1 ? request[1] : 0;

    if (askedStation != kAnyStation && station != askedStation)
        return Mismatched(v, MismatchKind::Station, station, askedStation);
    // This has to come before the plain function test: an exception to 0x03 arrives as 0x83, which
    // that test would call a mismatch.
    if (function == (askedFunction | kExceptionBit) && length == kExceptionReplyBytes) {
        v.outcome = Outcome::Exception;
        v.exceptionCode = received[2];
        return v;
    }
    if (function != askedFunction) return Mismatched(v, MismatchKind::Function, function, askedFunction);

    switch (askedFunction) {
        case kReadHoldingRegisters: {
            // A request for 10 registers needs a byte count of 20. One too short to hold a
            // register count is taken as asking for none.
            const unsigned registers = request.size() >= kReadRequestBytes ? Word(request, 4) : 0;
            const unsigned byteCount = received[kByteCountAt];
            if (byteCount != 2 * registers)
                return Mismatched(v, MismatchKind::ByteCount, byteCount, 2 * registers);
            break;
        }
        // The echo is compared from the function code on: the station was judged above, and a write
        // to station 0 is answered from the transmitter's own address.
        case kWriteSingleRegister:
            if (request.size() < kWriteReplyBytes - kCrcBytes ||
                !std::equal(received.begin() + 1, received.begin() + (kWriteReplyBytes - kCrcBytes),
                            request.begin() + 1))
                return Mismatched(v, MismatchKind::Echo, 0, 0);
            break;
        case kWriteMultipleRegisters:
            // The reply gives back the first register and the count but not the values written, so
            // only bytes 1 to 5 can be compared; the size test keeps the comparison inside the
            // request.
            if (request.size() < kWriteEchoedBytes ||
                !std::equal(received.begin() + 1, received.begin() + kWriteEchoedBytes, request.begin() + 1))
                return Mismatched(v, MismatchKind::Echo, 0, 0);
            break;
        default:
            break;
    }
    v.outcome = Outcome::Good;
    return v;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Good:
            return "good";
        case Outcome::NoReply:
            return "no reply";
        case Outcome::BadFrame:
            return "bad frame";
        case Outcome::Exception:
            return "exception";
        case Outcome::Mismatch:
            return "mismatch";
        case Outcome::NotKept:
            return "not kept";
        case Outcome::Cancelled:
            return "cancelled";
        case Outcome::LineLost:
            return "line lost";
    }
    return "?";
}

std::size_t ReplyFrameLength(const Bytes& bytes) {
    if (bytes.size() < 2) return 0;
    const std::uint8_t function = bytes[1];
    if (function & kExceptionBit) return kExceptionReplyBytes;
    if (function == kReadHoldingRegisters)
        return bytes.size() > kByteCountAt ? kReadReplyOverhead + bytes[kByteCountAt] : 0;
    if (function == kWriteSingleRegister || function == kWriteMultipleRegisters) return kWriteReplyBytes;
    return 0;
}

std::size_t LongestReplyBytes(const Bytes& request) {
    if (request.size() < 2) return kLongestRtuFrame;
    switch (request[1]) {
        case kReadHoldingRegisters:
            if (request.size() < kReadRequestBytes) return kLongestRtuFrame;
            // 125 registers give 255 bytes; 126 would give 257 and are held to 256.
            return std::min(kLongestRtuFrame, kReadReplyOverhead + 2 * Word(request, 4));
        case kWriteSingleRegister:
        case kWriteMultipleRegisters:
            return kWriteReplyBytes;
        default:
            return kLongestRtuFrame;
    }
}

namespace {

Verdict JudgeBytes(const Bytes& request, const Bytes& received);

}  // namespace

Verdict Judge(const Bytes& request, const Bytes& received) {
    Verdict v = JudgeBytes(request, received);
    v.severalAnswers = v.outcome == Outcome::BadFrame && !request.empty() && request[0] == kAnyStation;
    return v;
}

namespace {

Verdict JudgeBytes(const Bytes& request, const Bytes& received) {
    Verdict v;
    if (received.empty()) return v;  // NoReply
    v.outcome = Outcome::BadFrame;
    const std::size_t length = ReplyFrameLength(received);
    if (length == 0) {
        // A function code whose reply has no known shape: a frame only if the CRC covers all of it,
        // and then the judge says what it answers (another function, most likely).
        if (received.size() >= 2 + kCrcBytes && CheckFrameCRC(received))
            return Fit(request, received, received.size());
        v.fault = received.size() < kExceptionReplyBytes ? FrameFault::Fragment : FrameFault::Crc;
        return v;
    }
    if (received.size() < length) {
        v.fault = FrameFault::Fragment;
        return v;
    }
    if (!CrcGoodOver(received, length)) {
        // If the byte count says 4, the frame should end at 9 bytes; when 13 came and the CRC
        // holds over all 13, the count is what disagrees.
        v.fault = received.size() > length && CheckFrameCRC(received) ? FrameFault::Longer : FrameFault::Crc;
        return v;
    }
    return Fit(request, received, length);
}

}  // namespace

void ReplyAssembler::Feed(const std::uint8_t* data, std::size_t n) {
    // With 500 bytes held there is room for 12, so a feed of 20 keeps 12 and adds 8 to the
    // overflow.
    const std::size_t room = kMaxKeptBytes - std::min(kMaxKeptBytes, m_kept.size());
    const std::size_t kept = std::min(room, n);
    m_kept.insert(m_kept.end(), data, data + kept);
    m_overflow += n - kept;
}

bool ReplyAssembler::Whole() const {
    const std::size_t length = ReplyFrameLength(m_kept);
    // A function code of unknown shape gives length 0 and never counts as whole, so such a reply
    // has to be ended by something else, such as a time-out.
    return length != 0 && m_kept.size() >= length;
}

void ReplyAssembler::Clear() {
    m_kept.clear();
    m_overflow = 0;
}

void QuietPolicy::Ended(Outcome outcome, long long nowUs, const LineTiming& line) {
    m_gapUs = line.InterFrameGapUs();
    // The limit is fixed here once per exchange: an answer time of 100 ms allows at most 350 ms of
    // quiet, however many bytes follow.
    m_limit = nowUs + m_answerUs + static_cast<long long>(kMaxDrainMs) * 1000;
    switch (outcome) {
        case Outcome::NoReply:
            m_until = nowUs + m_answerUs;
            break;
        case Outcome::BadFrame:
        case Outcome::Mismatch:
            m_until = nowUs + m_gapUs;
            break;
        default:
            m_until = nowUs;
            break;
    }
}

void QuietPolicy::ByteSeen(long long nowUs) {
    // The later time wins, so a byte early in the answer time does not shorten the wait, and the
    // limit wins over both. Before the first Ended the limit is 0, so bytes add no wait.
    m_until = std::min(m_limit, std::max(m_until, nowUs + m_gapUs));
}

long long QuietPolicy::WaitUs(long long nowUs) const {
    return m_until > nowUs ? m_until - nowUs : 0;
}

}  // namespace ktr
