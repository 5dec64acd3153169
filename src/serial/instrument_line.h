// An instrument (a temperature source or a reference readout) on a serial port of its own, spoken to
// through its profile's dialogue (src/instruments), one action at a time and answered later from the
// event loop, so a driver can run it beside the units. Its port goes through the same port map, port
// identity and device-gone watch as a transmitter's: a run follows Port() with a PortWatch.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "instruments/dialogue.h"
#include "instruments/instrument_target.h"
#include "instruments/profile.h"

namespace ktr {

// The profile an instrument target names: the built-in, or the profile file read and checked (its path
// in the reason when it is refused); the target's @BAUD over the profile's own rate.
std::optional<ins::Profile> LoadProfile(const ins::InstrumentTarget& target, ins::Kind kind,
                                        std::string& error);

class InstrumentLine : public QObject {
    Q_OBJECT

  public:
    explicit InstrumentLine(ins::Profile profile, QObject* parent = nullptr);
    ~InstrumentLine() override;

    // Opens the target's port at the profile's line settings and sends its init commands; false with the
    // reason (a port that does not exist, is held, or cannot take the settings).
    bool Open(const std::string& port, std::string& error);
    void Close();
    bool IsOpen() const { return m_port != 0; }
    int Port() const { return m_port; }  // the sio port number (COMn, or a number bound to a path)
    const ins::Profile& profile() const { return m_profile; }

    // Carries out one action: its requests in turn, each answered or timed out; done comes once, later,
    // with the answer of the last request (or the first that failed). Refused with NotSupported /
    // OutOfLimits (done still comes later) before anything is sent.
    void Do(ins::Action action, double valueC, std::function<void(const ins::Answer&)> done);
    bool Busy() const { return static_cast<bool>(m_done); }
    // Ends the action under way without its done.
    void Drop();

  private:
    void SendNext();
    void Arrived();
    void TimedOut();
    void Finish(const ins::Answer& answer);

    ins::Profile m_profile;
    int m_port = 0;
    bool m_bound = false;
    ins::LineSplitter m_splitter;
    std::vector<ins::Request> m_requests;
    std::size_t m_next = 0;
    std::function<void(const ins::Answer&)> m_done;
    QTimer m_timeout;
    QMetaObject::Connection m_readyRead;
};

}  // namespace ktr
