/*
 * Walks one polling cycle as a small state machine whose position is m_next (which station) and
 * m_read (which of its two reads). Begin() takes the cycle's order from the schedule, Next() works
 * out the read at the current position without changing anything, Sent() puts it on the line, and
 * Ended() books the outcome and moves the position on. The row under way collects both reads of a
 * station before it reaches the counters, the schedule and the station's last values. Sent() must
 * come between Next() and Ended(), since Ended() ignores a result while no read is on the line.
 */
#include "bus/bus_poll.h"

#include <algorithm>
#include <chrono>

#include "modbus/frame_codec.h"
#include "transmitter/reply_decoder.h"

namespace ktr::bus {

namespace {

constexpr int kTemperatureRead = 0;
constexpr int kResistanceRead = 1;

ChannelReadings NoReadings() {
    return ChannelReadingsOf({});
}

// A garbled frame, an exception or a mismatch still proves that something is at the address, so
// these count as answered. A cancelled read and a lost line prove nothing and are treated like
// silence.
bool Answered(Outcome outcome) {
    return outcome != Outcome::NoReply && outcome != Outcome::Cancelled && outcome != Outcome::LineLost;
}

// Runs once per finished poll, not per read, so a poll adds one to polls and one to a single
// outcome counter. Cancelled and lost-line polls land in noReply, which Errors() leaves out.
void Count(StationCounters& count, Outcome outcome) {
    ++count.polls;
    switch (outcome) {
        case Outcome::Good:
            ++count.good;
            break;
        case Outcome::NoReply:
        case Outcome::Cancelled:
        case Outcome::LineLost:
            ++count.noReply;
            break;
        case Outcome::BadFrame:
            ++count.crcError;
            break;
        case Outcome::Exception:
            ++count.exception;
            break;
        case Outcome::Mismatch:
        case Outcome::NotKept:
            ++count.mismatch;
            break;
    }
}

}  // namespace

long long SteadyClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A slowEvery below 1 is raised to 1, so the schedule gets a usable divisor of cycles.
BusPoll::BusPoll(PollClock clock, int slowEvery)
    : m_clock(clock ? std::move(clock) : PollClock(SteadyClockMs)), m_slowEvery(std::max(1, slowEvery)) {}

long long BusPoll::Now() const {
    return m_clock();
}

void BusPoll::SetStations(const std::vector<int>& addresses) {
    std::vector<int> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<Station> stations;
    stations.reserve(sorted.size());
    for (int address : sorted) {
        // Find() searches the old list here, so m_stations may be replaced only after this loop
        // has copied the stations that stay.
        if (const Station* kept = Find(address)) {
            stations.push_back(*kept);
            continue;
        }
        Station s;
        s.address = address;
        s.temperatures = NoReadings();
        s.resistances = NoReadings();
        stations.push_back(s);
    }
    // The schedule is rebuilt below without its marks, so the copies must drop theirs too. A
    // leftover mark would make the first poll report cameBack for a station that was not seen to
    // fall silent.
    for (Station& s : stations) s.silent = false;
    m_stations = std::move(stations);
    m_schedule = PollSchedule(sorted, m_slowEvery);
    Clear();
}

void BusPoll::SetId(int address, int id) {
    if (Station* s = FindStation(address)) s->id = id;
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

// Overwrites the stations in place and keeps address and hardware ID. The cycle is not cleared: a
// poll under way goes on and is counted in the fresh counters when it ends.
void BusPoll::ResetCounts() {
    std::vector<int> addresses;
    for (Station& s : m_stations) {
        Station fresh;
        fresh.address = s.address;
        fresh.id = s.id;
        fresh.temperatures = NoReadings();
        fresh.resistances = NoReadings();
        s = fresh;
        addresses.push_back(s.address);
    }
    m_schedule = PollSchedule(addresses, m_slowEvery);
}

void BusPoll::Begin(bool fine, bool wide) {
    m_active = true;
    m_fine = fine;
    m_wide = wide;
    m_startedMs = Now();
    m_onLine = false;
    m_awaited = 0;
    m_next = 0;
    m_read = kTemperatureRead;
    ++m_cycles;
    m_order = m_schedule.NextCycle();
}

void BusPoll::Clear() {
    m_active = false;
    m_onLine = false;
    m_awaited = 0;
    m_order.clear();
    m_next = 0;
    m_read = kTemperatureRead;
}

// Gives the same read on repeated calls until Sent() is called. The fine flag goes only into the
// temperature plan and the wide flag only into the resistance plan.
std::optional<PollRead> BusPoll::Next() const {
    if (!m_active || m_onLine || m_next >= m_order.size()) return std::nullopt;
    PollRead read;
    read.address = m_order[m_next];
    const std::optional<ReadPlan> plan =
        m_read == kTemperatureRead ? PlanRead(Quantity::Temperatures, 0, m_fine, false, read.address)
                                   : PlanRead(Quantity::Resistances, 0, false, m_wide, read.address);
    const std::optional<Bytes> bytes = plan ? GetByteArrForHexString(plan->text, " ") : std::nullopt;
    if (!bytes) return std::nullopt;  // a station outside 0..255 never gets into the list's reads
    read.plan = *plan;
    read.frame = CloseFrame(*bytes);
    return read;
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

void BusPoll::Sent(std::uint64_t id) {
    // Next() serves as the guard: with no cycle, a read already on the line or no station left,
    // the call is ignored and m_awaited keeps its id.
    if (!Next()) return;
    m_onLine = true;
    m_awaited = id;
    // The row and its flags start afresh at the first read only, so the resistance read adds to
    // the same row and m_sentMs stays the time the poll began.
    if (m_read == kTemperatureRead) {
        m_sentMs = Now();
        m_row = MeasurementRow();
        m_row.station = m_order[m_next];
        m_row.temperatures = NoReadings();
        m_row.resistances = NoReadings();
        m_answered = false;
        m_anyGood = false;
    }
}

std::optional<PollEnd> BusPoll::Ended(const ReadEnd& end) {
    if (!m_active || !m_onLine || m_next >= m_order.size()) return std::nullopt;
    m_onLine = false;
    m_awaited = 0;
    const int address = m_order[m_next];
    const bool good = end.outcome == Outcome::Good;
    // Sticky over both reads. With good temperatures and then no reply for the resistances, the
    // row ends as NoReply and counts there, yet the schedule is told that the station answered.
    m_answered = m_answered || Answered(end.outcome);
    // A poll takes its first failure.
    if (!good && m_row.outcome == Outcome::Good) m_row.outcome = end.outcome;
    if (good) {
        const bool temperatures = m_read == kTemperatureRead;
        // The plan is made again from the flags Begin() stored, so the reply is decoded with the
        // same code its request was built from.
        const std::optional<ReadPlan> plan = temperatures
                                                 ? PlanRead(Quantity::Temperatures, 0, m_fine, false, address)
                                                 : PlanRead(Quantity::Resistances, 0, false, m_wide, address);
        const ChannelReadings values =
            plan ? ChannelReadingsOf(DecodeReply(plan->code, end.frame, temperatures && m_fine))
                 : NoReadings();
        (temperatures ? m_row.temperatures : m_row.resistances) = values;
        m_anyGood = true;
    }
    // A station silent at its first read is not asked for the second.
    const bool more = m_read == kTemperatureRead && Answered(end.outcome);
    if (more) {
        m_read = kResistanceRead;
        return std::nullopt;
    }
    // The position moves on before the station is looked up, so the cycle advances even if the
    // lookup finds nothing.
    m_read = kTemperatureRead;
    ++m_next;
    Station* found = FindStation(address);
    if (!found) return std::nullopt;
    Station& s = *found;

    s.polled = true;
    s.last = m_row.outcome;
    Count(s.count, m_row.outcome);
    m_schedule.Polled(address, m_answered);
    const StationPollState* state = m_schedule.Find(address);
    const bool silent = state && state->marked;
    PollEnd polled;
    // Both flags compare the schedule's new mark with the one kept in the station, so they report
    // a change and not a state; the kept mark is updated only afterwards.
    polled.fellSilent = silent && !s.silent;
    polled.cameBack = !silent && s.silent;
    s.silent = silent;
    for (std::size_t k = 0; k < s.temperatures.size(); ++k) {
        // A channel missing from this poll keeps its earlier value in the station, while the row
        // handed out shows the gap.
        if (m_row.temperatures[k].state != ValueState::Missing) s.temperatures[k] = m_row.temperatures[k];
        if (m_row.resistances[k].state != ValueState::Missing) s.resistances[k] = m_row.resistances[k];
    }
    if (m_anyGood) s.read = true;

    // Points into m_stations, so the caller must be done with it before the next SetStations().
    polled.station = &s;
    polled.sentMs = m_sentMs;
    polled.row = m_row;
    return polled;
}

// Makes a row for every station in the list, also those this cycle passed over. Counters and
// silent marks stay as they are.
std::vector<MeasurementRow> BusPoll::Lost() {
    Clear();
    std::vector<MeasurementRow> gaps;
    for (const Station& s : m_stations) {
        MeasurementRow gap;
        gap.station = s.address;
        gap.temperatures = NoReadings();
        gap.resistances = NoReadings();
        gap.disconnected = true;
        gaps.push_back(gap);
    }
    return gaps;
}

int BusPoll::NextDueInMs() const {
    const long long left = m_startedMs + m_periodMs - Now();
    // With a period of 1000 and a start at 5000, a call at 5300 gives 700 and one at 6200 gives 0
    // instead of -200. A negative period is raised to 0 because clamp needs its upper bound not
    // below its lower one.
    return static_cast<int>(std::clamp<long long>(left, 0, std::max(0, m_periodMs)));
}

}  // namespace ktr::bus
