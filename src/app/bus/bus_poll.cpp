/*
 * Keeps a bus poll's station list, counters and cycle position as plain data, and is driven from
 * outside with times in milliseconds. Begin() takes the cycle's addresses from the schedule; then
 * Next(), Sent() and Ended() follow one another per station, with at most one request awaited,
 * until m_order is used up. Ended() does the bookkeeping: it counts the outcome, tells the
 * schedule whether the station replied and builds the log row. The silent flag of a station is a
 * copy of the schedule's mark, so code that replaces the schedule has to clear the flags too.
 */
#include "bus/bus_poll.h"

#include <algorithm>

namespace busview {

namespace {

ktr::ChannelReadings NoReadings() {
    return ktr::ChannelReadingsOf({});
}

}  // namespace

// The list is sorted and freed of duplicates first: 5, 2, 5 becomes 2, 5. Find() still searches
// the old m_stations here, so known stations are copied over before the new list replaces it.
void BusPoll::SetStations(const std::vector<int>& addresses) {
    std::vector<int> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<Station> stations;
    stations.reserve(sorted.size());
    for (int address : sorted) {
        if (const Station* kept = Find(address)) {
            stations.push_back(*kept);
            continue;
        }
        Station s;
        s.address = address;
        s.temperatures = NoReadings();
        stations.push_back(s);
    }
    // The schedule built below starts without marks. A flag left set would make the first answered
    // poll report cameBack for a silence the new schedule knows nothing of.
    for (Station& s : stations) s.silent = false;
    m_stations = std::move(stations);
    m_schedule = ktr::bus::PollSchedule(sorted, kSilentEveryCycles);
    Clear();
}

void BusPoll::SetId(int address, int id) {
    for (Station& s : m_stations)
        if (s.address == address) s.id = id;
}

const Station* BusPoll::Find(int address) const {
    for (const Station& s : m_stations)
        if (s.address == address) return &s;
    return nullptr;
}

Station* BusPoll::FindStation(int address) {
    for (Station& s : m_stations)
        if (s.address == address) return &s;
    return nullptr;
}

// Address and hardware ID survive; the rest of the station goes back to its defaults. The cycle's
// m_order, m_next and m_awaited are left alone, so a cycle in progress goes on.
void BusPoll::ResetCounts() {
    for (Station& s : m_stations) {
        const int address = s.address;
        const int id = s.id;
        s = Station();
        s.address = address;
        s.id = id;
        s.temperatures = NoReadings();
    }
    std::vector<int> addresses;
    for (const Station& s : m_stations) addresses.push_back(s.address);
    m_schedule = ktr::bus::PollSchedule(addresses, kSilentEveryCycles);
}

void BusPoll::Begin(long long nowMs, bool tempHigh) {
    m_active = true;
    m_tempHigh = tempHigh;
    m_startedMs = nowMs;
    m_awaited = 0;
    m_next = 0;
    ++m_cycles;
    m_order = m_schedule.NextCycle();
}

void BusPoll::Clear() {
    m_active = false;
    m_awaited = 0;
    m_order.clear();
    m_next = 0;
}

const Station* BusPoll::Next() const {
    if (!m_active || m_awaited != 0 || m_next >= m_order.size()) return nullptr;
    return Find(m_order[m_next]);
}

std::vector<int> BusPoll::CycleStations() const {
    return m_active ? m_order : std::vector<int>();
}

std::vector<int> BusPoll::PassedOver() const {
    std::vector<int> addresses;
    if (!m_active) return addresses;
    for (const Station& s : m_stations)
        if (std::find(m_order.begin(), m_order.end(), s.address) == m_order.end())
            addresses.push_back(s.address);
    return addresses;
}

// Ignored when no station is due. An id of 0 stands for "nothing awaited" in m_awaited, so request
// ids have to be non-zero.
void BusPoll::Sent(std::uint64_t id, long long nowMs) {
    if (!Next()) return;
    m_awaited = id;
    m_sentMs = nowMs;
}

// With nothing awaited the result is empty, its station null. Otherwise end.station points into
// m_stations and holds until SetStations() replaces the list.
PollEnd BusPoll::Ended(ktr::Outcome outcome, const ktr::ChannelReadings& values) {
    PollEnd end;
    if (!m_active || m_awaited == 0 || m_next >= m_order.size()) return end;
    Station* found = FindStation(m_order[m_next]);
    m_awaited = 0;
    ++m_next;
    if (!found) return end;
    Station& s = *found;

    s.polled = true;
    s.last = outcome;
    ++s.count.polls;
    switch (outcome) {
        case ktr::Outcome::Good:
            ++s.count.good;
            break;
        case ktr::Outcome::NoReply:
        case ktr::Outcome::Cancelled:
        case ktr::Outcome::LineLost:
            ++s.count.noReply;
            break;
        case ktr::Outcome::BadFrame:
            ++s.count.crcError;
            break;
        case ktr::Outcome::Exception:
            ++s.count.exception;
            break;
        case ktr::Outcome::Mismatch:
        case ktr::Outcome::NotKept:
            ++s.count.mismatch;
            break;
    }
    // Any reply, even a garbled one, shows the station is there: only no reply at all counts as silence.
    m_schedule.Polled(s.address, outcome != ktr::Outcome::NoReply);
    const ktr::bus::StationPollState* state = m_schedule.Find(s.address);
    const bool silent = state && state->marked;
    end.fellSilent = silent && !s.silent;
    end.cameBack = !silent && s.silent;
    s.silent = silent;
    if (outcome == ktr::Outcome::Good) {
        s.temperatures = values;
        s.read = true;
    }

    end.station = &s;
    end.sentMs = m_sentMs;
    end.row.station = s.address;
    end.row.temperatures = outcome == ktr::Outcome::Good ? values : NoReadings();
    end.row.resistances = NoReadings();
    end.row.outcome = outcome;
    return end;
}

int BusPoll::NextDueInMs(long long nowMs) const {
    // Begun at 1000 with a period of 1000, this gives 700 at 1300 and 0 at 2500. The upper bound
    // keeps a clock that reads earlier than the start from giving more than one period.
    const long long left = m_startedMs + m_periodMs - nowMs;
    return static_cast<int>(std::clamp<long long>(left, 0, std::max(0, m_periodMs)));
}

}  // namespace busview
