#include "rtu_slave.h"

#include <algorithm>

#include "modbus/frame_codec.h"

namespace sim {

namespace {

constexpr std::uint8_t kReadHolding = 0x03;
constexpr std::uint8_t kWriteSingle = 0x06;
constexpr std::uint8_t kWriteMultiple = 0x10;
constexpr std::size_t kFixedRequestLength = 8;    // 03 and 06
constexpr std::size_t kMultipleHeader = 7;        // up to and including the byte count of 0x10
constexpr std::size_t kLongestRequest = 9 + 255;  // 0x10 with the largest byte count
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

int Word(const Bytes& b, std::size_t at) {
    return (b[at] << 8) | b[at + 1];
}

void PutWord(Bytes& b, int v) {
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

Bytes ExceptionReply(std::uint8_t address, std::uint8_t function, Exception e) {
    return WithCrc({address, static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(e)});
}

bool CrcGood(const Bytes& b, std::size_t n) {
    return ktr::CheckCRC(b, static_cast<std::int16_t>(n));
}

}  // namespace

Bytes WithCrc(Bytes message) {
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    ktr::GetCRC(message, static_cast<std::int16_t>(message.size()), lo, hi);
    message.push_back(lo);
    message.push_back(hi);
    return message;
}

void RequestFramer::Feed(const std::uint8_t* data, std::size_t n, Clock::time_point now) {
    if (n == 0) return;
    m_buffer.insert(m_buffer.end(), data, data + n);
    m_last = now;
}

void RequestFramer::DropFirst() {
    m_dropped.push_back(m_buffer.front());
    m_buffer.erase(m_buffer.begin());
}

std::optional<Bytes> RequestFramer::Next(Clock::time_point now) {
    // Once the line has been quiet for the gap, nothing more will complete what is buffered: an
    // unfinished request there is garbage, and a request may still hide behind it.
    const bool stale = now >= m_last + m_gap;
    while (!m_buffer.empty()) {
        std::size_t length = 0;
        const std::uint8_t function = m_buffer.size() >= 2 ? m_buffer[1] : 0;
        if (m_buffer.size() < 2) {
        } else if (function == kReadHolding || function == kWriteSingle) {
            length = kFixedRequestLength;
        } else if (function == kWriteMultiple) {
            if (m_buffer.size() >= kMultipleHeader) length = 9 + m_buffer[6];
        } else {
            // A function code we do not know has no length of its own: its end is wherever a CRC fits.
            // Requests reach a pty whole, so without such a CRC this byte begins none.
            const std::size_t limit = std::min(m_buffer.size(), kLongestRequest);
            for (std::size_t n = 4; n <= limit && length == 0; ++n)
                if (CrcGood(m_buffer, n)) length = n;
            if (length == 0) {
                DropFirst();
                continue;
            }
        }
        if (length == 0 || m_buffer.size() < length) {
            if (!stale) return std::nullopt;
            DropFirst();
            continue;
        }
        if (!CrcGood(m_buffer, length)) {
            DropFirst();
            continue;
        }
        Bytes request(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(length));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(length));
        return request;
    }
    return std::nullopt;
}

Bytes RequestFramer::TakeDropped(bool evenIfPending) {
    Bytes dropped;
    if (!evenIfPending && !m_buffer.empty()) return dropped;
    dropped.swap(m_dropped);
    return dropped;
}

std::optional<Clock::time_point> RequestFramer::Deadline() const {
    if (m_buffer.empty()) return std::nullopt;
    return m_last + m_gap;
}

void RequestFramer::Clear() {
    m_buffer.clear();
    m_dropped.clear();
}

std::optional<Bytes> Respond(const Bytes& request, RegisterBank& bank, std::mt19937* noise) {
    const int own = bank.Address();
    if (request[0] != 0 && request[0] != own) return std::nullopt;
    const auto address = static_cast<std::uint8_t>(own & 0xFF);
    const std::uint8_t function = request[1];

    if (function == kReadHolding) {
        const int first = Word(request, 2);
        const int count = Word(request, 4);
        if (count < 1 || count > kMaxReadCount)
            return ExceptionReply(address, function, Exception::IllegalValue);
        if (!RegisterBank::Mapped(first, count))
            return ExceptionReply(address, function, Exception::IllegalAddress);
        Bytes reply{address, function, static_cast<std::uint8_t>(2 * count)};
        for (std::uint16_t v : bank.Read(first, count, noise)) PutWord(reply, v);
        return WithCrc(reply);
    }
    if (function == kWriteSingle) {
        const Exception e = bank.Write(Word(request, 2), {static_cast<std::uint16_t>(Word(request, 4))});
        if (e != Exception::None) return ExceptionReply(address, function, e);
        Bytes echo(request.begin(), request.end() - 2);
        echo[0] = address;
        return WithCrc(echo);
    }
    if (function == kWriteMultiple) {
        const int first = Word(request, 2);
        const int count = Word(request, 4);
        if (count < 1 || count > kMaxWriteCount || request[6] != 2 * count)
            return ExceptionReply(address, function, Exception::IllegalValue);
        std::vector<std::uint16_t> values;
        for (int i = 0; i < count; ++i)
            values.push_back(static_cast<std::uint16_t>(Word(request, 7 + 2 * i)));
        const Exception e = bank.Write(first, values);
        if (e != Exception::None) return ExceptionReply(address, function, e);
        Bytes reply{address, function};
        PutWord(reply, first);
        PutWord(reply, count);
        return WithCrc(reply);
    }
    return ExceptionReply(address, function, Exception::IllegalFunction);
}

}  // namespace sim
