/*
 * Steps through the reads of one cycle: Begin resets the state, then Next, Sent and Ended take
 * turns, once per read, until Done. m_awaited blocks Next between Sent and Ended, so one read at a
 * time is out; id 0 therefore means that none is awaited.
 */
#include "live/measurement_cycle.h"

#include <algorithm>

namespace {

// The reads of all eight channels, as "读取所有" of "实时温度(℃)" and of "NTC阻值(Ω)" send them.
const ktr::ReadCommand* AllTemperatures() {
    return ktr::FindReadRow(ktr::Quantity::Temperatures, 0);
}

const ktr::ReadCommand* AllResistances() {
    return ktr::FindReadRow(ktr::Quantity::Resistances, 0);
}

}  // namespace

void MeasurementCycle::Begin(long long nowMs, bool tempHigh) {
    m_active = true;
    m_tempHigh = tempHigh;
    m_startedMs = nowMs;
    m_sampledMs = nowMs;
    m_step = 0;
    m_awaited = 0;
    m_failed = false;
    m_row = ktr::MeasurementRow();
}

const ktr::ReadCommand* MeasurementCycle::Next() const {
    if (!m_active || m_awaited != 0 || m_step >= Reads()) return nullptr;
    return m_step == 0 ? AllTemperatures() : AllResistances();
}

std::vector<const ktr::ReadCommand*> MeasurementCycle::ReadRows() const {
    std::vector<const ktr::ReadCommand*> rows{AllTemperatures()};
    if (m_readResistances) rows.push_back(AllResistances());
    return rows;
}

void MeasurementCycle::Sent(std::uint64_t id, int station, long long nowMs) {
    m_awaited = id;
    if (m_step != 0) return;
    m_row.station = station;
    m_sampledMs = nowMs;
}

// Keeps the first failure as the row's outcome: a failed temperature read followed by a good
// resistance read still leaves the row failed. A stray end, with nothing awaited, is ignored.
void MeasurementCycle::Ended(ktr::Outcome outcome, const ktr::ChannelReadings& values) {
    if (!m_active || m_awaited == 0) return;
    if (outcome != ktr::Outcome::Good && !m_failed) {
        m_failed = true;
        m_row.outcome = outcome;
    }
    (m_step == 0 ? m_row.temperatures : m_row.resistances) = values;
    m_awaited = 0;
    ++m_step;
}

bool MeasurementCycle::Done() const {
    return m_active && m_awaited == 0 && m_step >= Reads();
}

// A period of 1000 begun at 5000 leaves 700 at 5300, and 0 at 6400.
int MeasurementCycle::NextDueInMs(long long nowMs) const {
    const long long left = m_startedMs + m_periodMs - nowMs;
    return static_cast<int>(std::clamp<long long>(left, 0, m_periodMs));
}
