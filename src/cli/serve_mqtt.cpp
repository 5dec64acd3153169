/*
 * Delivers queued messages to an MQTT broker with QoS 1 and reconnects when the connection fails.
 * Publish only fills m_queue; Service connects, sends and waits, and the library's callbacks run
 * inside its mosquitto_loop call. A message's mid tells its state: -1 is unsent, a positive number
 * is in flight and -2 is acknowledged. Sent messages stand ahead of unsent ones. Failures seen in
 * callbacks are noted in m_lost, and Service then calls Drop, which destroys the client and plans
 * the next try.
 */
#include "cli/serve_mqtt.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace cli {

namespace {

// Messages sent and not yet acknowledged at once: libmosquitto's own in-flight default, so that it
// queues none behind our back.
constexpr std::size_t kInFlight = 20;
// The pause before the next try grows from the first to the last.
constexpr int kFirstPauseMs = 500;
constexpr int kLongestPauseMs = 5000;
// Inbound messages kept between two looks of the service; more are a flood, not commands.
constexpr std::size_t kMaxInbound = 256;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

bool PortOf(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

}  // namespace

// s.host is set last, but s.port and s.tls may already have changed when an error is returned.
bool ParseBrokerUrl(const std::string& url, MqttSettings& s, std::string& error) {
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        s.port = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        s.tls = true;
        s.port = 8883;
    } else {
        error = "'" + url + "' is no broker address: give mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host = rest;
    const auto colon = rest.rfind(':');
    const bool bracketed = !rest.empty() && rest.front() == '[';
    // A colon inside brackets belongs to the IPv6 address: "[::1]" keeps the default port, while
    // "[::1]:8884" has its last colon after the bracket and yields 8884.
    if (colon != std::string::npos && (!bracketed || rest.find(']') < colon)) {
        host = rest.substr(0, colon);
        if (!PortOf(rest.substr(colon + 1), s.port)) {
            error = "'" + url + "': the broker's port is a number from 1 to 65535";
            return false;
        }
    }
    if (bracketed && host.size() > 2 && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find_first_of("/@ ") != std::string::npos) {
        error = "'" + url + "': no broker host (credentials go in --username and --password-file)";
        return false;
    }
    s.host = host;
    return true;
}

MqttLink::MqttLink(MqttSettings settings, std::size_t queueLimit)
    : m_settings(std::move(settings)), m_limit(std::max<std::size_t>(queueLimit, 1)) {
    InitOnce();
}

// The client is destroyed without a DISCONNECT, so a broker holding a will publishes it; calling
// Disconnect first avoids that.
MqttLink::~MqttLink() {
    if (m_client) mosquitto_destroy(m_client);
}

void MqttLink::Say(const std::string& text) {
    if (m_log) m_log(text);
}

void MqttLink::Publish(const std::string& topic, const std::string& payload, bool retained, bool reading,
                       bool first) {
    // Messages in flight are spared because their acknowledgement is still due. With no unsent
    // reading left, a new reading is discarded, but a status or result is added even beyond
    // m_limit.
    if (m_queue.size() >= m_limit) {
        // The oldest reading that has not gone out yet makes room; a status or a result is kept.
        const auto oldest = std::find_if(m_queue.begin(), m_queue.end(),
                                         [](const Message& m) { return m.reading && m.mid == -1; });
        if (oldest != m_queue.end()) {
            m_queue.erase(oldest);
            ++m_dropped;
        } else if (reading) {
            ++m_dropped;
            return;
        }
        if (!m_overflowSaid)
            Say("MQTT: the queue is full (" + std::to_string(m_limit) +
                " messages): the oldest readings are dropped while the broker is away");
        m_overflowSaid = true;
    }
    Message m{topic, payload, retained, reading, -1};
    // Goes ahead of everything unsent but behind what is in flight, so sent messages stay at the
    // front. Two such messages in a row end up in reverse order.
    if (first) {
        const auto unsent =
            std::find_if(m_queue.begin(), m_queue.end(), [](const Message& q) { return q.mid == -1; });
        m_queue.insert(unsent, std::move(m));
    } else {
        m_queue.push_back(std::move(m));
    }
}

// Will, login and TLS must be set before connecting. The connection is only begun here:
// m_connected waits for OnConnect. A step that fails goes through Drop, which leaves m_client null
// for Service to see.
void MqttLink::Start() {
    m_lost = false;
    // With a clean session the broker keeps nothing between connections, so resending and
    // subscribing again are up to this class. It also lets the library make up an id when none is
    // given.
    m_client = mosquitto_new(m_settings.clientId.empty() ? nullptr : m_settings.clientId.c_str(), true, this);
    if (!m_client) {
        Drop("cannot make an MQTT client");
        return;
    }
    mosquitto_connect_callback_set(m_client, &MqttLink::OnConnect);
    mosquitto_disconnect_callback_set(m_client, &MqttLink::OnDisconnect);
    mosquitto_publish_callback_set(m_client, &MqttLink::OnPublish);
    mosquitto_message_callback_set(m_client, &MqttLink::OnMessage);
    mosquitto_int_option(m_client, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kInFlight));
    if (!m_settings.willTopic.empty())
        mosquitto_will_set(m_client, m_settings.willTopic.c_str(),
                           static_cast<int>(m_settings.willPayload.size()), m_settings.willPayload.data(), 1,
                           true);
    if (!m_settings.username.empty())
        mosquitto_username_pw_set(m_client, m_settings.username.c_str(),
                                  m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    if (m_settings.tls) {
        const char* caFile = m_settings.caFile.empty() ? nullptr : m_settings.caFile.c_str();
        const int rc = mosquitto_tls_set(m_client, caFile, caFile ? nullptr : "/etc/ssl/certs", nullptr,
                                         nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            Drop(std::string("TLS: ") + mosquitto_strerror(rc));
            return;
        }
    }
    const int rc =
        mosquitto_connect_async(m_client, m_settings.host.c_str(), m_settings.port, m_settings.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS)
        Drop(rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc)));
}

void MqttLink::Drop(const std::string& why) {
    if (m_client) mosquitto_destroy(m_client);
    m_client = nullptr;
    const bool was = m_connected;
    m_connected = false;
    // What the broker acknowledged is done; what it did not goes again, in the same order.
    m_queue.erase(
        std::remove_if(m_queue.begin(), m_queue.end(), [](const Message& m) { return m.mid == -2; }),
        m_queue.end());
    // A message whose acknowledgement was lost is sent twice, which QoS 1 allows; subscribers must
    // cope with duplicates.
    for (Message& m : m_queue) m.mid = -1;
    m_inFlight = 0;
    // A lost connection is retried after 500 ms. Failed tries then double the pause: 1000, 2000,
    // 4000, and 8000 is cut to 5000.
    m_pauseMs = was ? kFirstPauseMs : std::clamp(m_pauseMs * 2, kFirstPauseMs, kLongestPauseMs);
    m_retryAtMs = NowMs() + m_pauseMs;
    const std::string where = m_settings.host + ":" + std::to_string(m_settings.port);
    const std::string text = (was ? "MQTT: lost the broker at " : "MQTT: cannot reach the broker at ") +
                             where + ": " + why + "; trying again, " + std::to_string(m_queue.size()) +
                             " message(s) wait";
    if (was || why != m_lastProblem) Say(text);
    m_lastProblem = why;
}

void MqttLink::SendQueued() {
    for (Message& m : m_queue) {
        if (m_inFlight >= kInFlight) return;
        if (m.mid != -1) continue;
        int mid = 0;
        const int rc = mosquitto_publish(m_client, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                         m.payload.data(), 1, m.retained);
        // The loss is only marked here, since Drop erases from the queue this loop is walking. The
        // message keeps mid -1 and goes out on the next connection.
        if (rc != MOSQ_ERR_SUCCESS) {
            m_lost = true;
            return;
        }
        m.mid = mid;
        ++m_inFlight;
    }
}

void MqttLink::Service(int timeoutMs) {
    const long long until = NowMs() + std::max(timeoutMs, 0);
    do {
        if (!m_client) {
            const long long now = NowMs();
            if (now < m_retryAtMs) {
                // Sleeps to the retry time or the deadline, whichever is nearer: with now 1000,
                // the retry at 1500 and until 1200, it sleeps 200 ms and returns.
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::min(m_retryAtMs, std::max(until, now)) - now));
                if (NowMs() < m_retryAtMs) return;
            }
            Start();
            if (!m_client) continue;
        }
        if (m_connected) SendQueued();
        const int left = static_cast<int>(std::max<long long>(until - NowMs(), 0));
        const int rc = mosquitto_loop(m_client, left, 1);
        // Dropping waits until mosquitto_loop has returned, because a callback that destroyed the
        // client would free it under the library.
        if (m_lost || rc != MOSQ_ERR_SUCCESS) {
            Drop(m_lastProblem.empty() || rc != MOSQ_ERR_SUCCESS
                     ? (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(rc))
                     : m_lastProblem);
            continue;
        }
        // Acknowledgements or a new connection in this pass may have made room for more. A failure
        // here is handled after the next mosquitto_loop, through m_lost.
        if (m_connected) SendQueued();
    } while (NowMs() < until);
}

bool MqttLink::Flush(int timeoutMs) {
    const long long until = NowMs() + timeoutMs;
    // Slices of up to 50 ms let it return soon after the last acknowledgement, as Service uses all
    // the time it is given.
    while (!m_queue.empty() && NowMs() < until)
        Service(static_cast<int>(std::min<long long>(50, until - NowMs())));
    return m_queue.empty();
}

void MqttLink::Disconnect() {
    if (!m_client) return;
    if (m_connected) {
        // The DISCONNECT makes the broker discard the will. Up to ten rounds of 10 ms let it go
        // out; an error from the loop, such as a closed connection, ends them early.
        mosquitto_disconnect(m_client);
        for (int i = 0; i < 10 && mosquitto_loop(m_client, 10, 1) == MOSQ_ERR_SUCCESS; ++i) {
        }
    }
    mosquitto_destroy(m_client);
    m_client = nullptr;
    m_connected = false;
}

int MqttLink::Socket() const {
    return m_client ? mosquitto_socket(m_client) : -1;
}

bool MqttLink::WantWrite() const {
    return m_client && mosquitto_want_write(m_client);
}

std::deque<MqttInbound> MqttLink::TakeInbound() {
    std::deque<MqttInbound> taken;
    taken.swap(m_inbound);
    return taken;
}

void MqttLink::OnConnect(struct mosquitto* client, void* self, int rc) {
    auto* link = static_cast<MqttLink*>(self);
    if (rc != 0) {
        link->m_lastProblem = std::string("refused: ") + mosquitto_connack_string(rc);
        link->m_lost = true;
        return;
    }
    link->m_connected = true;
    link->m_pauseMs = kFirstPauseMs;
    link->m_overflowSaid = false;
    link->Say("MQTT: connected to the broker at " + link->m_settings.host + ":" +
              std::to_string(link->m_settings.port) + "; " + std::to_string(link->m_queue.size()) +
              " message(s) to send");
    link->m_lastProblem.clear();
    if (!link->m_subscription.empty()) mosquitto_subscribe(client, nullptr, link->m_subscription.c_str(), 1);
    if (link->m_onConnected) link->m_onConnected();
}

void MqttLink::OnDisconnect(struct mosquitto*, void* self, int rc) {
    auto* link = static_cast<MqttLink*>(self);
    if (rc != 0) link->m_lost = true;
}

// Acknowledgements may come out of order: with 5, 6 and 7 in flight, 6 is only marked, and when 5
// follows both leave. Until then a marked message still counts in the queue's size.
void MqttLink::OnPublish(struct mosquitto*, void* self, int mid) {
    auto* link = static_cast<MqttLink*>(self);
    for (Message& m : link->m_queue)
        if (m.mid == mid) {
            m.mid = -2;  // acknowledged
            if (link->m_inFlight > 0) --link->m_inFlight;
            break;
        }
    while (!link->m_queue.empty() && link->m_queue.front().mid == -2) link->m_queue.pop_front();
}

void MqttLink::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message) {
    auto* link = static_cast<MqttLink*>(self);
    // When full, the newest message is discarded and the older ones stay. Those kept are copied,
    // because the library frees its message after the callback.
    if (link->m_inbound.size() >= kMaxInbound) return;
    link->m_inbound.push_back({message->topic ? message->topic : "",
                               std::string(static_cast<const char*>(message->payload),
                                           static_cast<std::size_t>(std::max(message->payloadlen, 0))),
                               message->retain});
}

}  // namespace cli
