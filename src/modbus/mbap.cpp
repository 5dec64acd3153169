/*
 * Cuts Modbus TCP requests off the front of a byte buffer that grows as data arrives, and builds
 * the frames and exception PDUs sent in answer. TakeMbap changes the buffer only when it returns
 * Frame, so a caller can append more bytes and ask again.
 */
#include "modbus/mbap.h"

#include "modbus/function_codes.h"

namespace ktr {

MbapTake TakeMbap(std::vector<std::uint8_t>& bytes, MbapRequest& out) {
    // The protocol id is judged once its two bytes are in, before the length can be read.
    if (bytes.size() >= 4 && (bytes[2] != 0 || bytes[3] != 0)) return MbapTake::Malformed;
    if (bytes.size() < 6) return MbapTake::More;
    const std::size_t length = (std::size_t{bytes[4]} << 8) | bytes[5];  // the unit id and the PDU
    // The length counts the unit id: 2 is a lone function code, 254 the longest PDU.
    if (length < 2 || length > 1 + kMaxPduBytes) return MbapTake::Malformed;
    if (bytes.size() < 6 + length) return MbapTake::More;
    out.transaction = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    out.unit = bytes[6];
    out.pdu.assign(bytes.begin() + kMbapHeaderBytes, bytes.begin() + 6 + static_cast<std::ptrdiff_t>(length));
    bytes.erase(bytes.begin(), bytes.begin() + 6 + static_cast<std::ptrdiff_t>(length));
    return MbapTake::Frame;
}

std::vector<std::uint8_t> MbapFrame(std::uint16_t transaction, std::uint8_t unit,
                                    const std::vector<std::uint8_t>& pdu) {
    const std::size_t length = pdu.size() + 1;
    std::vector<std::uint8_t> frame;
    frame.reserve(kMbapHeaderBytes + pdu.size());
    for (const unsigned value :
         {unsigned{transaction} >> 8, unsigned{transaction} & 0xFFu, 0u, 0u,
          static_cast<unsigned>(length >> 8), static_cast<unsigned>(length & 0xFF), unsigned{unit}})
        frame.push_back(static_cast<std::uint8_t>(value));
    for (const std::uint8_t b : pdu) frame.push_back(b);
    return frame;
}

std::vector<std::uint8_t> ExceptionPdu(std::uint8_t function, std::uint8_t code) {
    return {static_cast<std::uint8_t>(function | kExceptionBit), code};
}

}  // namespace ktr
