/*
 * Judges a reply against its request step by step: the CRC, the station, an exception, the
 * function code, and last the shape the function asks for. The first test that fails settles the
 * verdict, so each later step relies on the earlier ones. Mismatch reasons are worded here, in
 * Chinese, with the figures that disagree.
 */
#include "modbus/reply_check.h"

#include <algorithm>
#include <cstdio>

#include "modbus/function_codes.h"

namespace ktr {

namespace {

constexpr std::size_t kWriteEchoedBytes = 6;  // what a multiple write's reply repeats

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

unsigned Word(const Bytes& frame, std::size_t i) {
    return frame[i] * 256u + frame[i + 1];
}

ReplyCheck Mismatch(std::uint8_t function, std::string reason) {
    ReplyCheck check;
    check.verdict = ReplyCheck::Verdict::Mismatch;
    check.function = function;
    check.reason = std::move(reason);
    return check;
}

}  // namespace

ReplyCheck CheckReply(const Bytes& request, const Bytes& reply) {
    ReplyCheck check;
    // The shortest reply that passes has 3 bytes, which also keeps the read of reply[1] in range.
    if (reply.size() < kCrcBytes + 1 || !CheckFrameCRC(reply)) return check;  // BadFrame

    const std::uint8_t station = reply[0];
    const std::uint8_t function = reply[1];
    // An empty request is judged as one to any station, and a request without a function code as
    // function 0.
    const std::uint8_t askedStation = request.size() > 0 ? request[0] : kAnyStation;
    const std::uint8_t askedFunction = request.size() > 1 ? request[1] : 0;

    if (askedStation != kAnyStation && station != askedStation)
        return Mismatch(function, "站地址" + Hex2(station) + "，请求的是" + Hex2(askedStation));

    // Tested before the plain comparison below, which would call an exception a mismatch: 83
    // answers a request of 03.
    if (function == (askedFunction | kExceptionBit)) {
        if (reply.size() != kExceptionReplyBytes)
            return Mismatch(function, "异常应答长度" + std::to_string(reply.size()) + "字节");
        check.verdict = ReplyCheck::Verdict::Exception;
        check.function = function;
        check.exceptionCode = reply[2];
        return check;
    }
    if (function != askedFunction)
        return Mismatch(function, "功能码" + Hex2(function) + "，请求的是" + Hex2(askedFunction));

    const std::size_t dataEnd = reply.size() - kCrcBytes;
    switch (askedFunction) {
        case kReadHoldingRegisters: {
            if (request.size() < 6 || dataEnd < 3) return Mismatch(function, "应答过短");
            const unsigned registers = Word(request, 4);
            const unsigned byteCount = reply[2];
            // A request for 2 registers needs a byte count of 4, and then dataEnd must be at least
            // 7.
            if (byteCount != 2 * registers)
                return Mismatch(function, "字节数" + std::to_string(byteCount) + "，请求" +
                                              std::to_string(registers) + "个寄存器");
            if (dataEnd < 3 + byteCount)
                return Mismatch(function, "数据只有" + std::to_string(dataEnd - 3) + "字节");
            break;
        }
        // The echo is compared from the function code on: the station was judged above, and a
        // write to station 0 is answered from the transmitter's own address.
        case kWriteSingleRegister:
            if (reply.size() != kWriteReplyBytes || request.size() < kWriteReplyBytes - kCrcBytes ||
                !std::equal(reply.begin() + 1, reply.end() - kCrcBytes, request.begin() + 1))
                return Mismatch(function, "写入应答未回显请求");
            break;
        // The reply carries no values, so the comparison stops after the register count: bytes 1
        // to 5 of both frames.
        case kWriteMultipleRegisters:
            if (reply.size() != kWriteReplyBytes || request.size() < kWriteEchoedBytes ||
                !std::equal(reply.begin() + 1, reply.begin() + kWriteEchoedBytes, request.begin() + 1))
                return Mismatch(function, "写入应答未回显请求");
            break;
        // Other functions have no shape to check here; station and function code have matched
        // already.
        default:
            break;
    }
    check.verdict = ReplyCheck::Verdict::Fits;
    check.function = function;
    return check;
}

}  // namespace ktr
