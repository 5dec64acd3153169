/*
 * Counts cycles per station so that silent ones are polled less often: NextCycle advances the
 * counts and picks the stations, and Polled must then report each result to reset them.
 */
#include "bus/poll_schedule.h"

#include <algorithm>

namespace ktr::bus {

PollSchedule::PollSchedule(std::vector<int> stations, int slowEvery) : m_slowEvery(std::max(1, slowEvery)) {
    for (int a : stations) {
        StationPollState s;
        s.address = a;
        m_states.push_back(s);
    }
}

std::vector<int> PollSchedule::NextCycle() {
    std::vector<int> cycle;
    for (StationPollState& s : m_states) {
        ++s.sinceLastPoll;
        // With slowEvery 5, a station silent in cycle 1 has its count reset to 0, reaches 5 in
        // cycle 6 and is polled then; without a Polled call it stays due.
        if (!s.marked || s.sinceLastPoll >= m_slowEvery) cycle.push_back(s.address);
    }
    return cycle;
}

void PollSchedule::Polled(int address, bool answered) {
    auto it = std::find_if(m_states.begin(), m_states.end(),
                           [address](const StationPollState& s) { return s.address == address; });
    if (it == m_states.end()) return;
    it->sinceLastPoll = 0;
    it->marked = !answered;
    ++(answered ? it->answered : it->silent);
}

const StationPollState* PollSchedule::Find(int address) const {
    auto it = std::find_if(m_states.begin(), m_states.end(),
                           [address](const StationPollState& s) { return s.address == address; });
    return it == m_states.end() ? nullptr : &*it;
}

}  // namespace ktr::bus
