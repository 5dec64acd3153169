/*
 * Converts between a line-mode word and a framing in both directions, looking parity up in one
 * shared table so that the two cannot disagree.
 */
#include "serial/line_mode.h"

namespace ktr {

namespace {

constexpr int kDataBitsMask = 0x03;
constexpr int kStopBitsMask = 0x04;
constexpr int kParityMask = 0x38;

struct ParityRow {
    int code;
    LineParity parity;
};
constexpr ParityRow kParities[] = {
    {kParityNoneCode, LineParity::None},   {kParityOddCode, LineParity::Odd},
    {kParityEvenCode, LineParity::Even},   {kParityMarkCode, LineParity::Mark},
    {kParitySpaceCode, LineParity::Space},
};

}  // namespace

std::optional<LineFraming> FramingOfLineMode(int mode) {
    // The masks together cover 0x3F, so 64 and above are refused, as are negative words.
    if (mode < 0 || (mode & ~(kDataBitsMask | kStopBitsMask | kParityMask)) != 0) return std::nullopt;
    for (const ParityRow& row : kParities) {
        // A parity field such as 16 matches no row and ends in nullopt. Word 27 matches 24: even
        // parity, 5 + 3 = 8 data bits, 1 stop bit.
        if (row.code != (mode & kParityMask)) continue;
        LineFraming framing;
        framing.dataBits = 5 + (mode & kDataBitsMask);
        framing.parity = row.parity;
        framing.stopBits = (mode & kStopBitsMask) == kTwoStopBitsCode ? 2 : 1;
        return framing;
    }
    return std::nullopt;
}

std::optional<int> LineModeOf(const LineFraming& framing) {
    if (framing.dataBits < 5 || framing.dataBits > 8 || (framing.stopBits != 1 && framing.stopBits != 2))
        return std::nullopt;
    for (const ParityRow& row : kParities) {
        if (row.parity == framing.parity)
            return row.code | (framing.dataBits - 5) |
                   (framing.stopBits == 2 ? kTwoStopBitsCode : kOneStopBitCode);
    }
    // Reached when the parity has no row in the table.
    return std::nullopt;
}

}  // namespace ktr
