/*
 * Turns a register write frame into the read that confirms it, and compares that read's reply with
 * the values written. WholeWrite stands before both paths: a frame it refuses gives no request and
 * no values, and its comparison is never kept.
 */
#include "modbus/read_back.h"

#include "modbus/function_codes.h"

namespace ktr {

namespace {

constexpr std::size_t kSingleWriteBytes = 8;     // station, 06, register, value, CRC
constexpr std::size_t kMultipleWriteHeader = 7;  // station, 10, register, count, byte count
constexpr std::size_t kFirstReadData = 3;

unsigned Word(const Bytes& b, std::size_t i) {
    return b[i] * 256u + b[i + 1];
}

// The exact length is demanded, which keeps the later Word calls inside the frame. A multiple
// write of 2 registers needs a byte count of 4 and 13 bytes in all.
bool WholeWrite(const Bytes& f) {
    if (f.size() < 2) return false;
    if (f[1] == kWriteSingleRegister) return f.size() == kSingleWriteBytes;
    if (f[1] != kWriteMultipleRegisters || f.size() < kMultipleWriteHeader + kCrcBytes) return false;
    const unsigned count = Word(f, 4);
    return f[6] == 2 * count && f.size() == kMultipleWriteHeader + 2 * count + kCrcBytes;
}

}  // namespace

std::vector<std::uint16_t> WrittenValues(const Bytes& f) {
    std::vector<std::uint16_t> values;
    if (!WholeWrite(f)) return values;
    if (f[1] == kWriteSingleRegister) {
        values.push_back(static_cast<std::uint16_t>(Word(f, 4)));
        return values;
    }
    const unsigned count = Word(f, 4);
    for (unsigned k = 0; k < count; ++k)
        values.push_back(static_cast<std::uint16_t>(Word(f, kMultipleWriteHeader + 2 * k)));
    return values;
}

std::optional<Bytes> ReadBackRequest(const Bytes& f, std::optional<std::uint8_t> station) {
    if (!WholeWrite(f)) return std::nullopt;
    const unsigned count = f[1] == kWriteSingleRegister ? 1 : Word(f, 4);
    return CloseFrame({station.value_or(f[0]), kReadHoldingRegisters, f[2], f[3],
                       static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)});
}

ReadBackCheck CompareReadBack(const Bytes& writeFrame, const Bytes& readReply) {
    ReadBackCheck check;
    const std::vector<std::uint16_t> written = WrittenValues(writeFrame);
    for (std::size_t k = 0; k < written.size(); ++k) {
        const std::size_t at = kFirstReadData + 2 * k;
        // A register whose two bytes would run into the CRC counts as differing and adds nothing
        // to held, so held can be shorter than the write.
        if (at + 2 + kCrcBytes > readReply.size()) {
            check.differing.push_back(k);
            continue;
        }
        const auto held = static_cast<std::uint16_t>(Word(readReply, at));
        check.held.push_back(held);
        if (held != written[k]) check.differing.push_back(k);
    }
    // Without values there is nothing to differ, and that must not pass as kept.
    check.kept = !written.empty() && check.differing.empty();
    return check;
}

}  // namespace ktr
