// Whether a reply answers its request, judged from the two frames alone (station, function code,
// register count, echoed write), and the longest reply a request can draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus/exception_names.h"
#include "modbus/exchange_core.h"
#include "modbus/frame_codec.h"

namespace ktr {

struct ReplyCheck {
    enum class Verdict {
        Fits,       // a good CRC and the shape the request asks for
        BadFrame,   // too short to carry a CRC, or the CRC fails
        Exception,  // a Modbus exception reply from the station addressed
        Mismatch,   // a good CRC, but another station, function, byte count or write echo
    };
    Verdict verdict = Verdict::BadFrame;
    std::uint8_t function = 0;       // function code byte of the reply (Exception, Mismatch)
    std::uint8_t exceptionCode = 0;  // Exception only
    std::string reason;              // Mismatch only: what does not fit, in the monitor's words
};

// request: the frame sent, CRC included. reply: the bytes taken from the line. A request to
// station 0 accepts a reply from any station (the transmitter answers 0 with its own address).
// A read reply longer than its byte count is decoded from its first bytes, so it still fits.
ReplyCheck CheckReply(const Bytes& request, const Bytes& reply);

}  // namespace ktr
