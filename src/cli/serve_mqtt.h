// The service's link to its MQTT broker (libmosquitto, driven from the service's own loop: no thread
// of its own). Every message waits in one bounded queue, in order, until the broker has acknowledged
// it (QoS 1), so nothing is lost while the broker is away: on its return the link connects again and
// sends what waited, oldest first. A full queue drops its oldest reading (never a status or a result);
// the readings' own sequence numbers then show the gap.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace cli {

struct MqttSettings {
    std::string host;
    int port = 1883;
    bool tls = false;    // mqtts://, or a CA file given
    std::string caFile;  // empty with tls: the system's certificate folder
    std::string clientId;
    std::string username;
    std::string password;  // from a file or the environment; never printed
    std::string willTopic;
    std::string willPayload;
    int keepAliveS = 30;
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (1883 and 8883 by default); false with a message.
bool ParseBrokerUrl(const std::string& url, MqttSettings& s, std::string& error);

// A message that came for a topic the link subscribed to.
struct MqttInbound {
    std::string topic;
    std::string payload;
    bool retained = false;  // kept by the broker from before: not a fresh command
};

class MqttLink {
  public:
    // queueLimit: the messages kept while they wait for the broker, at least 1.
    MqttLink(MqttSettings settings, std::size_t queueLimit);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Sent (again) on every connection, before the queue's backlog.
    void SetSubscription(const std::string& pattern) { m_subscription = pattern; }
    // Called once each connection is accepted, after the subscription: a place to publish the current
    // retained states (a broker that restarted without its store has lost them).
    void OnConnected(std::function<void()> f) { m_onConnected = std::move(f); }
    // Says each change of the connection on standard error (the service's log), never a credential.
    void SetLog(std::function<void(const std::string&)> f) { m_log = std::move(f); }

    // Queues a message at QoS 1. `reading`: one an overflow may drop. `first`: ahead of the backlog.
    void Publish(const std::string& topic, const std::string& payload, bool retained, bool reading,
                 bool first = false);
    // Drives the network for up to timeoutMs: connects or connects again (after a pause that grows to
    // a few seconds), sends from the queue, takes acknowledgements and inbound messages.
    void Service(int timeoutMs);
    // Until the queue is empty or timeoutMs have passed; true when it is empty.
    bool Flush(int timeoutMs);
    // A clean end: the broker keeps no last will for this one.
    void Disconnect();

    bool Connected() const { return m_connected; }
    // The connection's socket and whether it has bytes to send, for a wait on it and others (poll(2));
    // -1 while there is none.
    int Socket() const;
    bool WantWrite() const;
    std::size_t Queued() const { return m_queue.size(); }
    std::size_t QueueLimit() const { return m_limit; }
    long long Dropped() const { return m_dropped; }
    std::deque<MqttInbound> TakeInbound();

  private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained = false;
        bool reading = false;
        int mid = -1;  // while sent and not yet acknowledged
    };

    void Start();
    void Drop(const std::string& why);
    void SendQueued();
    void Say(const std::string& text);

    static void OnConnect(struct mosquitto*, void* self, int rc);
    static void OnDisconnect(struct mosquitto*, void* self, int rc);
    static void OnPublish(struct mosquitto*, void* self, int mid);
    static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message);

    MqttSettings m_settings;
    std::size_t m_limit;
    struct mosquitto* m_client = nullptr;
    bool m_connected = false;
    bool m_lost = false;        // the connection broke: the client is made anew
    long long m_retryAtMs = 0;  // when the next try is due, on the steady clock
    int m_pauseMs = 0;
    std::string m_lastProblem;  // not said twice in a row
    std::deque<Message> m_queue;
    std::size_t m_inFlight = 0;
    long long m_dropped = 0;
    bool m_overflowSaid = false;
    std::string m_subscription;
    std::function<void()> m_onConnected;
    std::function<void(const std::string&)> m_log;
    std::deque<MqttInbound> m_inbound;
};

}  // namespace cli
