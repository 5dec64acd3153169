/*
 * Works out how long characters, gaps and whole exchanges take on a serial line, counting in bits
 * and rounding each division up so that no wait is cut short.
 */
#include "modbus/line_timing.h"

namespace ktr {

namespace {

constexpr int kStartBits = 1;

// A baud rate of zero or less is replaced by the default, so an unset rate never becomes the
// divisor in the times below.
int RateOf(const LineTiming& line) {
    return line.baud > 0 ? line.baud : kDefaultBaud;
}

long long CeilDiv(long long a, long long b) {
    return (a + b - 1) / b;
}

}  // namespace

int LineTiming::BitsPerChar() const {
    return kStartBits + dataBits + (parity == LineParity::None ? 0 : 1) + stopBits;
}

long LineTiming::CharTimeUs() const {
    return static_cast<long>(CeilDiv(BitsPerChar() * 1000000LL, RateOf(*this)));
}

long LineTiming::InterFrameGapUs() const {
    if (RateOf(*this) > kFixedGapAbove) return kFixedGapUs;
    // 3.5 characters = 7 half characters, worked out in bits so the rounding happens once.
    return static_cast<long>(CeilDiv(7LL * BitsPerChar() * 1000000LL, 2LL * RateOf(*this)));
}

long long LineTiming::LineTimeUs(std::size_t bytes) const {
    return CeilDiv(static_cast<long long>(bytes) * BitsPerChar() * 1000000LL, RateOf(*this));
}

int LineTiming::LineTimeMs(std::size_t bytes) const {
    // Rounded once, straight from bits: at 9600 baud and 10 bits a character, 8 bytes take 8.33 ms
    // and count as 9.
    return static_cast<int>(CeilDiv(static_cast<long long>(bytes) * BitsPerChar() * 1000LL, RateOf(*this)));
}

int ExchangeTimeoutMs(const LineTiming& line, std::size_t requestBytes, std::size_t replyBytes, int answerMs,
                      int slackMs) {
    return line.LineTimeMs(requestBytes) + answerMs + line.LineTimeMs(replyBytes) + slackMs;
}

}  // namespace ktr
