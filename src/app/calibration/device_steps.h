// The calibration window's exchanges with the unit, one at a time through the window's request
// channel: reads of all eight channels (or a single value) decoded into typed readings, and writes
// confirmed by the window's own read-back. No widgets: the calibration run drives it, and a test can
// drive it against the simulator without the window.
//
// Each request goes out only while the line is free (nothing on it, nothing waiting), so a button the
// technician presses meanwhile is served first, as with the live panel. A write ends when its
// read-back has ended: the window's WriteConfirmation sends that read after the echo (it must listen
// to the same queue), and this class only compares what came back with what was written.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "request_queue.h"
#include "transmitter/device_access.h"
#include "transmitter/reply_decoder.h"

namespace calwin {

// How one step ended.
struct StepEnd {
    ktr::Outcome outcome = ktr::Outcome::NoReply;  // of the read, or of the write's echo or read-back
    std::vector<ktr::Reading> readings;            // a read's values, in register order (empty unless Good)
    bool verified = false;                         // a write: the read-back holds what was written
    bool sent = true;                              // false: refused by the queue (port closed, queue full)
};

class DeviceSteps : public QObject {
    Q_OBJECT
  public:
    using Done = std::function<void(const StepEnd& end)>;

    explicit DeviceSteps(RequestQueue* queue, QObject* parent = nullptr);

    // A read of `quantity` (channel 0: all eight, or the single value) at `station`; fine
    // temperatures (0.01 degC) and wide resistances (32-bit) always. done is called once.
    void Read(ktr::Quantity quantity, int station, const QString& name, Done done);
    // A write planned by ktr::PlanWrite; done once its read-back has ended (or the echo failed).
    void Write(const ktr::WritePlan& plan, const QString& name, Done done);

    // Every step still waiting or on the line is dropped without its done being called.
    void Drop();
    bool Busy() const { return m_current.has_value() || !m_waiting.empty(); }

  private:
    struct Step {
        Request request;
        std::optional<ktr::ReadPlan> read;
        Done done;
        std::uint64_t id = 0;
        bool awaitingReadBack = false;
    };

    void SendNext();
    void OnExchangeEnded(const Request& request, const ExchangeEnd& end);
    void Finish(const StepEnd& end);

    QPointer<RequestQueue> m_queue;
    std::deque<Step> m_waiting;
    std::optional<Step> m_current;
    std::uint64_t m_generation = 0;  // rises at each Drop(): a step ended before it tells nobody
};

}  // namespace calwin
