// The station scan: which addresses of a line answer, with which hardware ID, and which answer garbled.
//
// Each probe reads the hardware ID (one register) and is completed by its reply's own length; a silent
// address costs the probe's time-out, which is the request's line time, an answer allowance of the
// scan's own (50 ms unless set) and the reply's line time. An address whose replies come garbled is
// probed again; garbled on every probe while other addresses answer cleanly, it is a likely address
// collision (two units answering at once). Garbled on some probes and silent on the others, it is
// noise on the line, not a unit. A good reply from another station than the one probed is a late
// answer: that station answers past the allowance (it is found as such, by its own address), and the
// address probed is probed again.
//
// Use: StationScan scan(plan); while (auto p = scan.Next()) scan.Record(Judge(p->request, bytes), bytes);
// then scan.Findings().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modbus/exchange_core.h"
#include "modbus/line_timing.h"

namespace ktr::bus {

inline constexpr int kFirstStation = 1;
inline constexpr int kLastStation = 247;
inline constexpr int kDefaultAnswerAllowanceMs = 50;
inline constexpr int kDefaultConfirmProbes = 2;  // further probes of an address that came garbled
// How long the line stays quiet after a probe or a bus poll that got no answer, in ms: none. The next
// station's request goes out at once; a late answer would still carry its own station's address, and
// the judge tells it from the next one's (another station), so a silent station costs its time-out alone.
inline constexpr int kQuietAfterNoAnswerMs = 0;

// "1-247", "1,2,5-9", "7": the addresses in the order given, each once; false with a message for an
// address outside 1..247, a reversed range, an empty item or an address given twice.
bool ParseStations(const std::string& text, std::vector<int>& addresses, std::string& error);

// The shortest text of that form for the stations, ascending: runs of three or more as ranges
// ("1-32,40,41"), as the bus view's text box and the command line's messages show a list.
std::string StationListText(const std::vector<int>& stations);

// The probe: a read of the hardware ID at `address`, CRC included; its reply is 7 bytes.
Bytes IdProbe(int address);
inline constexpr std::size_t kIdReplyBytes = 7;
// The hardware ID in a good reply to IdProbe.
std::uint16_t IdOfReply(const Bytes& reply);
// A probe's time-out: its line time, the allowance and its reply's line time, in whole ms.
int ProbeTimeoutMs(const LineTiming& line, int answerAllowanceMs);

struct ScanPlan {
    std::vector<int> addresses;  // in the order probed; see ParseStations
    int answerAllowanceMs = kDefaultAnswerAllowanceMs;
    int confirmProbes = kDefaultConfirmProbes;
};

// What the scan found at one address; addresses where nothing answered are not findings.
enum class Finding {
    Answers,    // a good reply: the unit and its ID
    Refuses,    // an exception reply: a unit is there, but it gives no ID
    Collision,  // garbled on every probe while other addresses answered cleanly
    Garbled,    // garbled on every probe, and no address answered cleanly: the line, not the units
    Late,       // its good reply came only during another address's probe: past the allowance
    Noise,      // garbled on some probes, silent on the others: noise on the line, no unit
};
// "answers", "refuses", "collision", "garbled", "late", "noise"
const char* FindingName(Finding finding);
// A finding that shows a unit at its address: it answers, refuses or answers late.
bool UnitThere(Finding finding);

struct StationFinding {
    int address = 0;
    Finding finding = Finding::Answers;
    std::optional<std::uint16_t> id;  // Answers, and Late when its reply was to an ID probe
    int probes = 0;                   // probes sent to this address
    int garbled = 0;                  // of them, replies that were no fitting frame
    int disturbed = 0;                // probes answered by another station, late (not counted in probes)
    Outcome last = Outcome::Good;     // the last probe's outcome
};

struct Probe {
    int address = 0;
    Bytes request;
};

class StationScan {
  public:
    explicit StationScan(ScanPlan plan);

    // The next probe to send, or nothing when the scan is over.
    std::optional<Probe> Next() const;
    // The verdict on what came for the probe Next() gave, and the bytes (for the ID).
    void Record(const Verdict& verdict, const Bytes& received);
    bool Done() const { return m_index >= m_plan.addresses.size(); }
    // Probes sent so far, and how many addresses the plan holds.
    int ProbesSent() const { return m_sent; }
    std::size_t AddressCount() const { return m_plan.addresses.size(); }

    // The judgement of every address that answered in any way, in the order probed (an address heard
    // late but not in the plan last). Final once Done().
    std::vector<StationFinding> Findings() const;

  private:
    void Settle();

    ScanPlan m_plan;
    std::size_t m_index = 0;
    int m_sent = 0;
    StationFinding m_current;
    std::vector<StationFinding> m_heard;  // every address that answered in any way, judged raw
    std::vector<StationFinding> m_late;   // stations heard during another's probe
};

}  // namespace ktr::bus
