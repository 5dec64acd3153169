/*
 * Computes and checks the CRC that ends a Modbus RTU frame, and turns bytes into hex text and
 * back. GetCRC, CheckFrameCRC and CloseFrame all run on Crc16, and CheckCRC goes through GetCRC,
 * so building and checking a frame agree on the sum and on its low byte coming first. The hex
 * reader takes the whole text or nothing: one bad token gives nullopt.
 */
#include "modbus/frame_codec.h"

#include <algorithm>
#include <cstddef>

namespace ktr {

namespace {

// Each byte is folded into the low end and shifted out bit by bit, lowest first. The count is not
// checked here, so callers must keep it within data.
std::uint16_t Crc16(const Bytes& data, std::size_t count) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Length is not limited, only value: "0005" reads as 5, while "100" is 256 and is refused.
std::optional<std::uint8_t> HexToken(const std::string& token) {
    if (token.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : token) {
        const int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
        if (value > 255) return std::nullopt;  // also keeps a long token from overflowing
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

void GetCRC(const Bytes& Data, std::int16_t Nums, std::uint8_t& crcL, std::uint8_t& crcH) {
    // The sign is tested before the cast, because a negative count would turn into a huge size_t
    // and cover all of Data.
    const std::size_t count = Nums <= 0 ? 0 : std::min(static_cast<std::size_t>(Nums), Data.size());
    const std::uint16_t crc = Crc16(Data, count);
    crcL = static_cast<std::uint8_t>(crc & 0xFF);
    crcH = static_cast<std::uint8_t>(crc >> 8);
}

bool CheckCRC(const Bytes& Data, std::int16_t Nums) {
    if (Nums < 3 || static_cast<std::size_t>(Nums) > Data.size()) return false;
    std::uint8_t crcL = 0;
    std::uint8_t crcH = 0;
    GetCRC(Data, static_cast<std::int16_t>(Nums - 2), crcL, crcH);
    return crcL == Data[Nums - 2] && crcH == Data[Nums - 1];
}

bool CheckFrameCRC(const Bytes& frame) {
    const std::size_t n = frame.size();
    if (n < 3) return false;
    const std::uint16_t crc = Crc16(frame, n - 2);
    return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}

std::string GetHEXString(const Bytes& bData) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bData.size() * 3);
    for (std::size_t i = 0; i < bData.size(); ++i) {
        if (i > 0) text += ' ';
        text += kDigits[bData[i] >> 4];
        text += kDigits[bData[i] & 0x0F];
    }
    return text;
}

std::optional<Bytes> GetByteArrForHexString(const std::string& inHexString, const std::string& Delimiter) {
    const std::size_t first = inHexString.find_first_not_of(' ');
    if (first == std::string::npos || Delimiter.empty()) return std::nullopt;
    const std::size_t last = inHexString.find_last_not_of(' ');
    const std::string body = inHexString.substr(first, last - first + 1);

    Bytes bytes;
    std::size_t start = 0;
    while (true) {
        // Two delimiters in a row, or one left at the end, make an empty token, and that refuses
        // the whole text.
        const std::size_t end = body.find(Delimiter, start);
        const auto byte =
            HexToken(body.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!byte) return std::nullopt;
        bytes.push_back(*byte);
        if (end == std::string::npos) break;
        start = end + Delimiter.size();
    }
    return bytes;
}

void byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    int value = a * 256 + B;
    // Two's complement by hand: 0xFF 0xFE is 65534, and taking off 65536 gives -2.
    if (a >= 128) value -= 65536;
    Nums = static_cast<float>(value);
}

Bytes CloseFrame(const Bytes& message) {
    Bytes frame = message;
    // An empty message gives a frame of just FF FF, which CheckFrameCRC refuses as too short.
    const std::uint16_t crc = Crc16(message, message.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

}  // namespace ktr
