/*
 * Serves Modbus TCP masters from non-blocking sockets without any locking, so its calls belong on
 * one thread. After Listen, the caller polls the sockets from AddPollFds and calls Process, which
 * frames incoming requests into one queue shared by all masters. Take hands out the oldest, and
 * Answer routes the result back by connection id. Bytes a socket does not accept wait in that
 * master's out buffer for a later flush. A connection that fails is removed through Close.
 */
#include "cli/serve_gateway.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

// A master that reads none of its answers is closed before its unsent answers grow past this.
constexpr std::size_t kMaxUnsentBytes = 64 * 1024;
// What one master may have read and not yet framed: one whole request and the next one's start.
constexpr std::size_t kReadChunk = 2 * (ktr::kMbapHeaderBytes + ktr::kMaxPduBytes);

std::string PeerOf(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

ModbusGateway::~ModbusGateway() {
    for (const Master& m : m_masters) ::close(m.fd);
    if (m_listen >= 0) ::close(m_listen);
}

void ModbusGateway::Say(const std::string& text) {
    if (m_log) m_log(text);
}

// A bare port keeps the loopback host. Otherwise the last colon splits, so "[::1]:502" gives
// "[::1]" and "502", and the brackets come off because getaddrinfo takes the plain address.
bool ModbusGateway::Listen(const std::string& address, std::string& error) {
    std::string host = "127.0.0.1";
    std::string port = address;
    const auto colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    // The order matters: std::stoi runs only on one to five digits, so it can neither throw nor
    // overflow before the range test.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 ||
        std::stoi(port) > 65535) {
        error = "'" + address + "' is no address to listen on: give HOST:PORT or PORT (loopback)";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = "'" + host + "': " + ::gai_strerror(rc);
        return false;
    }
    error.clear();
    // A name may resolve to several addresses; the first that can be bound and listened on wins.
    // If none works, error keeps the last bind or listen failure.
    for (addrinfo* a = found; a && m_listen < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Only a connection still closing may share the port, never another listener.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 8) == 0) {
            m_listen = fd;
            break;
        }
        // errno is read before close, which may overwrite it.
        error = errno == EADDRINUSE ? "port " + port + " is held by another program" : std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (m_listen < 0) {
        if (error.empty()) error = "cannot listen on " + address;
        return false;
    }
    m_address = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    return true;
}

// POLLOUT is asked for only while bytes wait: an idle socket is nearly always writable, and poll
// would return at once.
void ModbusGateway::AddPollFds(std::vector<pollfd>& fds) const {
    if (m_listen >= 0) fds.push_back({m_listen, POLLIN, 0});
    for (const Master& m : m_masters)
        fds.push_back({m.fd, static_cast<short>(POLLIN | (m.out.empty() ? 0 : POLLOUT)), 0});
}

// Erasing moves later masters down one place, so index then names the next one and references into
// m_masters are void. A request already handed out by Take is not in the queue; Answer drops it
// when the id is gone.
void ModbusGateway::Close(std::size_t index, const std::string& why) {
    const Master& m = m_masters[index];
    Say("gateway: " + m.peer + " " + why);
    ::close(m.fd);
    const int id = m.id;
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [id](const GatewayRequest& r) { return r.master == id; }),
                  m_queue.end());
    m_masters.erase(m_masters.begin() + static_cast<std::ptrdiff_t>(index));
}

// True means the connection still works, not that all is sent: what a full socket refuses stays in
// m.out. False tells the caller to Close.
bool ModbusGateway::Flush(Master& m) {
    while (!m.out.empty()) {
        const ssize_t n = ::send(m.fd, m.out.data(), m.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m.out.erase(m.out.begin(), m.out.begin() + n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;
    }
    return true;
}

void ModbusGateway::Process() {
    if (m_listen < 0) return;
    for (;;) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        // Accepting and closing takes the connection out of the backlog, where it would keep the
        // listening socket readable and wake poll again and again.
        if (m_masters.size() >= kGatewayMasters) {
            Say("gateway: " + PeerOf(peer) + " refused: " + std::to_string(kGatewayMasters) +
                " masters are connected");
            ::close(fd);
            continue;
        }
        // Ids count up and are not reused as descriptors are, so a late answer cannot reach a
        // newer connection that got the same fd.
        m_masters.push_back({m_nextId++, fd, PeerOf(peer), {}, {}});
        Say("gateway: " + m_masters.back().peer + " connected");
    }
    for (std::size_t i = 0; i < m_masters.size();) {
        Master& m = m_masters[i];
        bool closed = false;
        std::string why;
        for (;;) {
            std::uint8_t chunk[kReadChunk];
            const ssize_t n = ::recv(m.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                m.in.insert(m.in.end(), chunk, chunk + n);
                ktr::MbapRequest r;
                ktr::MbapTake take;
                // One read may carry several requests or part of one; an unfinished frame stays in
                // m.in for the next read.
                while ((take = ktr::TakeMbap(m.in, r)) == ktr::MbapTake::Frame) {
                    // The busy reply goes straight to m.out and may overtake answers to this
                    // master's earlier requests; the transaction id tells them apart.
                    if (m_queue.size() >= kGatewayQueue) {
                        const auto busy = ktr::MbapFrame(
                            r.transaction, r.unit, ktr::ExceptionPdu(r.pdu.front(), ktr::kServerDeviceBusy));
                        m.out.insert(m.out.end(), busy.begin(), busy.end());
                    } else {
                        m_queue.push_back({m.id, r});
                    }
                }
                // Past a malformed frame the start of the next one is unknown, so the stream
                // cannot be picked up again.
                if (take == ktr::MbapTake::Malformed) {
                    closed = true;
                    why = "closed: a malformed frame (not Modbus TCP)";
                    break;
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            closed = true;
            why = "left";
            break;
        }
        if (!closed && !Flush(m)) {
            closed = true;
            why = "left";
        }
        if (closed)
            Close(i, why);
        else
            ++i;
    }
}

std::optional<GatewayRequest> ModbusGateway::Take() {
    if (m_queue.empty()) return std::nullopt;
    GatewayRequest r = std::move(m_queue.front());
    m_queue.pop_front();
    return r;
}

void ModbusGateway::Answer(const GatewayRequest& r, const std::vector<std::uint8_t>& pdu) {
    for (std::size_t i = 0; i < m_masters.size(); ++i) {
        Master& m = m_masters[i];
        if (m.id != r.master) continue;
        const auto frame = ktr::MbapFrame(r.request.transaction, r.request.unit, pdu);
        m.out.insert(m.out.end(), frame.begin(), frame.end());
        // Flush runs first, so only what the socket refused counts towards the limit. Close
        // invalidates m and i, hence the return right after.
        if (!Flush(m))
            Close(i, "left");
        else if (m.out.size() > kMaxUnsentBytes)
            Close(i, "closed: it reads none of its answers");
        return;
    }
}

}  // namespace cli
