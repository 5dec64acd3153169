// Modbus TCP's framing (MBAP): a seven-byte header (transaction id, protocol id 0, the length of what
// follows, the unit id) before the PDU that an RTU frame carries between its station byte and its CRC.
// Pure: a gateway reads a connection's bytes through TakeMbap and answers with MbapFrame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ktr {

inline constexpr std::size_t kMbapHeaderBytes = 7;
// The longest PDU an RTU frame holds (256 bytes less the station and the CRC).
inline constexpr std::size_t kMaxPduBytes = 253;

struct MbapRequest {
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    std::vector<std::uint8_t> pdu;  // function code first
};

enum class MbapTake {
    Frame,      // one request taken off the front of the bytes
    More,       // a frame has begun: wait for the rest
    Malformed,  // not Modbus TCP (another protocol id, a length no PDU has): close the connection
};

// Takes the first whole request off the front of `bytes` into `out`.
MbapTake TakeMbap(std::vector<std::uint8_t>& bytes, MbapRequest& out);

// The answer to `transaction` from `unit`: the header, then the PDU.
std::vector<std::uint8_t> MbapFrame(std::uint16_t transaction, std::uint8_t unit,
                                    const std::vector<std::uint8_t>& pdu);

// An exception PDU: the function code with its exception bit, then the code.
std::vector<std::uint8_t> ExceptionPdu(std::uint8_t function, std::uint8_t code);

// The exception codes a gateway gives of its own.
inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kServerDeviceBusy = 0x06;
inline constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
inline constexpr std::uint8_t kGatewayTargetFailedToRespond = 0x0B;

}  // namespace ktr
