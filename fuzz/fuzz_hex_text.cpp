// GetByteArrForHexString on arbitrary text and delimiters, checked against a plain model of the
// accepted form, and every success round-tripped through GetHEXString.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "modbus/frame_codec.h"

namespace {

// Outer spaces off, split at the delimiter, each token one or more hex digits worth 0..255.
std::optional<ktr::Bytes> Model(const std::string& text, const std::string& delimiter) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const std::string body = text.substr(first, text.find_last_not_of(' ') - first + 1);
    ktr::Bytes bytes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = body.find(delimiter, start);
        const std::string token =
            body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (token.empty()) return std::nullopt;
        unsigned value = 0;
        for (char c : token) {
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + digit;
            if (value > 255) return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
        if (end == std::string::npos) return bytes;
        start = end + delimiter.size();
    }
}

bool Canonical(const std::string& hex, std::size_t count) {
    if (count == 0) return hex.empty();
    if (hex.size() != count * 3 - 1) return false;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[i];
        if (i % 3 == 2) {
            if (c != ' ') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: high bit set means a delimiter of (low two bits) bytes taken from the input;
    // otherwise the single space every caller in the tool passes.
    std::string delimiter = " ";
    std::size_t pos = 1;
    if (data[0] & 0x80) {
        const std::size_t length = data[0] & 0x03;
        if (size < 1 + length) return 0;
        delimiter.assign(reinterpret_cast<const char*>(data + 1), length);
        pos += length;
    }
    const std::string text(reinterpret_cast<const char*>(data + pos), size - pos);

    const auto bytes = ktr::GetByteArrForHexString(text, delimiter);
    if (!delimiter.empty()) {
        const auto expected = Model(text, delimiter);
        if (bytes.has_value() != expected.has_value()) abort();
        if (bytes && *bytes != *expected) abort();
    }
    if (!bytes) return 0;
    if (bytes->empty()) abort();  // a success holds at least one token

    const std::string hex = ktr::GetHEXString(*bytes);
    if (!Canonical(hex, bytes->size())) abort();
    const auto again = ktr::GetByteArrForHexString(hex, " ");
    if (!again || *again != *bytes) abort();
    if (ktr::GetHEXString(*again) != hex) abort();

    // Closing a frame and checking it agree for every message.
    const ktr::Bytes frame = ktr::CloseFrame(*bytes);
    if (frame.size() != bytes->size() + 2 || !ktr::CheckFrameCRC(frame)) abort();
    if (frame.size() <= 32767 && !ktr::CheckCRC(frame, static_cast<std::int16_t>(frame.size()))) abort();
    return 0;
}
