#include "rtu_slave.h"

#include <algorithm>
#include <array>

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

bool CrcGood(const std::uint8_t* b, std::size_t n) {
    return n >= 3 && ktr::CheckCRC(Bytes(b, b + n), static_cast<std::int16_t>(n));
}

// CRC-16/MODBUS one byte at a time, for the search below. Run over a message and its own CRC (low
// byte first) it ends at 0, so one pass finds every length at which a CRC fits.
class RunningCrc {
  public:
    RunningCrc() {
        static const std::array<std::uint16_t, 256> table = [] {
            std::array<std::uint16_t, 256> t{};
            for (unsigned i = 0; i < 256; ++i) {
                std::uint16_t c = static_cast<std::uint16_t>(i);
                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? static_cast<std::uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
                t[i] = c;
            }
            return t;
        }();
        m_table = &table;
    }
    void Add(std::uint8_t b) {
        m_crc = static_cast<std::uint16_t>((m_crc >> 8) ^ (*m_table)[(m_crc ^ b) & 0xFF]);
    }
    bool Fits() const { return m_crc == 0; }

  private:
    const std::array<std::uint16_t, 256>* m_table;
    std::uint16_t m_crc = 0xFFFF;
};

// The shortest length from 4 to limit at which the bytes end in their own CRC; 0 if none does.
// Work is one table step per byte looked at, so at most kLongestRequest per start.
std::size_t ShortestCrcFit(const std::uint8_t* b, std::size_t limit) {
    RunningCrc crc;
    for (std::size_t n = 1; n <= limit; ++n) {
        crc.Add(b[n - 1]);
        if (n >= 4 && crc.Fits()) return n;
    }
    return 0;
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
    // Taken bytes stay in front until they are most of the buffer: dropping one is then O(1).
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_start));
        m_start = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + n);
    m_last = now;
}

void RequestFramer::DropFirst() {
    m_dropped.push_back(m_buffer[m_start]);
    ++m_start;
}

std::optional<Bytes> RequestFramer::Next(Clock::time_point now) {
    // Once the line has been quiet for the gap, nothing more will complete what is buffered: an
    // unfinished request there is garbage, and a request may still hide behind it.
    const bool stale = now >= m_last + m_gap;
    while (m_start < m_buffer.size()) {
        const std::uint8_t* at = m_buffer.data() + m_start;
        const std::size_t size = m_buffer.size() - m_start;
        std::size_t length = 0;
        const std::uint8_t function = size >= 2 ? at[1] : 0;
        if (size < 2) {
        } else if (function == kReadHolding || function == kWriteSingle) {
            length = kFixedRequestLength;
        } else if (function == kWriteMultiple) {
            if (size >= kMultipleHeader) length = 9 + at[6];
        } else {
            // A function code we do not know has no length of its own: its end is wherever a CRC fits.
            // Requests reach a pty whole, so without such a CRC this byte begins none.
            length = ShortestCrcFit(at, std::min(size, kLongestRequest));
            if (length == 0) {
                DropFirst();
                continue;
            }
        }
        if (length == 0 || size < length) {
            if (!stale) return std::nullopt;
            DropFirst();
            continue;
        }
        if (!CrcGood(at, length)) {
            DropFirst();
            continue;
        }
        Bytes request(at, at + length);
        m_start += length;
        return request;
    }
    m_buffer.clear();
    m_start = 0;
    return std::nullopt;
}

Bytes RequestFramer::TakeDropped(bool evenIfPending) {
    Bytes dropped;
    if (!evenIfPending && m_start < m_buffer.size()) return dropped;
    dropped.swap(m_dropped);
    return dropped;
}

std::optional<Clock::time_point> RequestFramer::Deadline() const {
    if (m_start >= m_buffer.size()) return std::nullopt;
    return m_last + m_gap;
}

void RequestFramer::Clear() {
    m_buffer.clear();
    m_start = 0;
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
