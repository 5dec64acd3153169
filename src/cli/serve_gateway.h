// The service's Modbus TCP gateway: masters of the plant (several at once) reach the units on the line
// through the service, which holds the line. Their requests (MBAP) wait in one bounded queue and the
// service sends each as RTU between its own polls, one at a time, answering with the master's
// transaction id. Non-blocking sockets, driven from the service's one loop; POSIX.
#pragma once

#include <poll.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modbus/mbap.h"

namespace cli {

// Masters served at once; one more is accepted and closed at once.
inline constexpr std::size_t kGatewayMasters = 16;
// Requests waiting for the line, of all masters; one more is answered "busy" (exception 0x06).
inline constexpr std::size_t kGatewayQueue = 32;

struct GatewayRequest {
    int master = 0;  // which connection asked
    ktr::MbapRequest request;
};

class ModbusGateway {
  public:
    ModbusGateway() = default;
    ~ModbusGateway();
    ModbusGateway(const ModbusGateway&) = delete;
    ModbusGateway& operator=(const ModbusGateway&) = delete;

    // "HOST:PORT", "[V6]:PORT" or "PORT" (loopback); false with a message when the address is none or
    // another program holds the port.
    bool Listen(const std::string& address, std::string& error);
    bool Listening() const { return m_listen >= 0; }
    std::string Address() const { return m_address; }
    void SetLog(std::function<void(const std::string&)> f) { m_log = std::move(f); }

    // The sockets to wait on, for poll(2).
    void AddPollFds(std::vector<pollfd>& fds) const;
    // Accepts, reads and frames what came, without waiting; sends what waits to be sent. A malformed
    // frame closes its connection (and drops its requests still queued).
    void Process();
    // The oldest request waiting for the line.
    std::optional<GatewayRequest> Take();
    // Its answer: the PDU (function code first), sent in its MBAP header; dropped if the master left.
    void Answer(const GatewayRequest& r, const std::vector<std::uint8_t>& pdu);
    std::size_t Masters() const { return m_masters.size(); }

  private:
    struct Master {
        int id = 0;
        int fd = -1;
        std::string peer;
        std::vector<std::uint8_t> in, out;
    };
    void Close(std::size_t index, const std::string& why);
    bool Flush(Master& m);
    void Say(const std::string& text);

    int m_listen = -1;
    std::string m_address;
    std::vector<Master> m_masters;
    std::deque<GatewayRequest> m_queue;
    int m_nextId = 1;
    std::function<void(const std::string&)> m_log;
};

}  // namespace cli
