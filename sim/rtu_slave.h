// Modbus RTU slave side: cutting requests out of the received byte stream, and answering them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "register_bank.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Finds requests by their function code's length and a good CRC (for an unknown function code: the
// shortest run that ends in a good CRC). Bytes that cannot begin a request are set aside one at a time,
// so a request right behind garbage is still found; after a quiet gap an unfinished request is garbage too.
// The work per byte of garbage is bounded (one CRC pass over at most the longest request), whatever
// the garbage is.
class RequestFramer {
  public:
    explicit RequestFramer(Clock::duration gap) : m_gap(gap) {}

    void Feed(const std::uint8_t* data, std::size_t n, Clock::time_point now);
    // The next whole request with a good CRC, if the buffer holds one.
    std::optional<Bytes> Next(Clock::time_point now);
    // Bytes set aside since the last call: garbage, bad CRCs, and after the gap any unfinished request.
    // Unless evenIfPending, nothing while unfinished bytes wait, so one run of garbage stays together.
    Bytes TakeDropped(bool evenIfPending = false);
    // When unfinished bytes turn into garbage, if there are any; call Next() again then.
    std::optional<Clock::time_point> Deadline() const;
    void Clear();
    void SetGap(Clock::duration gap) { m_gap = gap; }

  private:
    void DropFirst();

    Bytes m_buffer;
    std::size_t m_start = 0;  // m_buffer[0 .. m_start) is taken or set aside already
    Bytes m_dropped;
    Clock::time_point m_last{};
    Clock::duration m_gap;
};

// The reply to one request with a good CRC; nothing for a request to another station.
// Writes are applied to the bank at once; the reply already carries the station address it had before.
std::optional<Bytes> Respond(const Bytes& request, RegisterBank& bank, std::mt19937* noise);

// The message followed by its CRC, low byte first.
Bytes WithCrc(Bytes message);

}  // namespace sim
