// The bus poll schedule: which stations a cycle polls. A station that stops answering is marked and
// polled only every few cycles until it answers again, so a silent station costs the others at most
// its one time-out in the cycles it is polled in, and nothing in the others.
//
// Use: PollSchedule s(stations); each cycle: for (int a : s.NextCycle()) s.Polled(a, answered);
#pragma once

#include <cstddef>
#include <vector>

namespace ktr::bus {

inline constexpr int kDefaultSlowEvery = 5;  // a marked station is polled once in this many cycles

struct StationPollState {
    int address = 0;
    bool marked = false;  // stopped answering; polled at the slower rate
    long answered = 0;    // polls answered in any way
    long silent = 0;      // polls without a byte in reply
    long sinceLastPoll = 0;
};

class PollSchedule {
  public:
    // stations: the addresses, in the order a cycle polls them; slowEvery >= 1.
    explicit PollSchedule(std::vector<int> stations, int slowEvery = kDefaultSlowEvery);

    // The stations the next cycle polls, in order: every unmarked one, and a marked one when its
    // turn at the slower rate has come.
    std::vector<int> NextCycle();
    // How the poll of `address` in this cycle ended: answered is false only when nothing came back
    // (a garbled reply is still an answer: the station is there).
    void Polled(int address, bool answered);

    const std::vector<StationPollState>& States() const { return m_states; }
    const StationPollState* Find(int address) const;

  private:
    std::vector<StationPollState> m_states;
    int m_slowEvery;
};

}  // namespace ktr::bus
