// The time a serial line takes: one character from its rate and framing, the Modbus RTU inter-frame
// gap, the line time of a frame, and the time-out of one request/reply exchange. The one place these
// are worked out; the window's queue, the command line and the benchmarks all ask here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

// Mark and space send a parity bit too, of a fixed value.
enum class LineParity { None, Odd, Even, Mark, Space };

struct LineTiming {
    int baud = 9600;
    int dataBits = 8;
    LineParity parity = LineParity::None;
    int stopBits = 1;

    // Start bit, data bits, the parity bit when there is one, stop bits.
    int BitsPerChar() const;
    // One character on the line, in microseconds (rounded up); a rate of 0 or below is timed as 9600.
    long CharTimeUs() const;
    // 3.5 character times, and 1750 us at any rate above 19200 bit/s.
    long InterFrameGapUs() const;
    // `bytes` characters back to back, in microseconds and in whole milliseconds (rounded up).
    long long LineTimeUs(std::size_t bytes) const;
    int LineTimeMs(std::size_t bytes) const;
};

// The rate a line that was never opened is timed at: the transmitter's own default.
inline constexpr int kDefaultBaud = 9600;
// Above this rate the inter-frame gap is fixed rather than 3.5 characters.
inline constexpr int kFixedGapAbove = 19200;
inline constexpr long kFixedGapUs = 1750;

// What a transmitter may take between the end of a request and its reply's first byte: the answer
// time every master of this tool allows by default (the window's queue, the command line's -t).
inline constexpr int kDeviceAnswerMs = 1500;

// The time-out of one exchange: the request's own line time, what the device may take to answer,
// the longest reply's line time, and the caller's slack (how late its own reading notices the end).
int ExchangeTimeoutMs(const LineTiming& line, std::size_t requestBytes, std::size_t replyBytes, int answerMs,
                      int slackMs);

}  // namespace ktr
