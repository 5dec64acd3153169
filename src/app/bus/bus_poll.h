// A bus of stations polled over and over, as data without widgets: which station a cycle reads next,
// what each station has shown (its last readings, how its polls ended), which have fallen silent, the
// log row each poll makes, and when the next cycle is due.
//
// A cycle reads "读取所有" of "实时温度(℃)" from its stations in address order, one after the other.
// Which stations a cycle reads is the bus poll schedule's (ktr::bus::PollSchedule): a station whose
// poll got no reply at all is marked silent and polled only in every kSilentEveryCycles-th cycle, until
// a poll gets a reply again. A station is read at most once a cycle, so a silent one holds the others
// up by at most one unanswered poll (its time-out and the quiet line after it) in the cycles it is
// polled, and by nothing in the others. The next cycle is due one period after the last began, or at
// once when a cycle took longer (no backlog).
#pragma once

#include <cstdint>
#include <vector>

#include "bus/poll_schedule.h"
#include "modbus/exchange_core.h"
#include "transmitter/measurement_csv.h"
#include "transmitter/read_commands.h"

namespace busview {

struct StationCounters {
    int polls = 0;  // polls that ended
    int good = 0;
    int noReply = 0;
    int crcError = 0;
    int exception = 0;
    int mismatch = 0;
    int Errors() const { return crcError + exception + mismatch; }
};

struct Station {
    int address = 0;
    int id = -1;                        // the hardware ID a scan read; -1 while unknown
    ktr::ChannelReadings temperatures;  // of the last good reply; every channel Missing before one
    bool read = false;                  // a good reply has come
    StationCounters count;
    bool polled = false;                     // a poll has ended
    ktr::Outcome last = ktr::Outcome::Good;  // how the last poll ended
    bool silent = false;                     // marked: polled in every kSilentEveryCycles-th cycle only
};

// What one poll's end made.
struct PollEnd {
    const Station* station = nullptr;
    long long sentMs = 0;     // when its request went out, on the clock of Begin
    ktr::MeasurementRow row;  // its log row (station, values, outcome); the caller sets the time
    bool fellSilent = false;  // this poll marked the station silent
    bool cameBack = false;    // a silent station answered again
};

class BusPoll {
  public:
    static constexpr int kSilentEveryCycles = ktr::bus::kDefaultSlowEvery;

    // The stations to poll (each once, in address order). A station in the old list as well keeps what
    // it had shown but its silent mark, which a new list finds out again; a cycle in progress is given up.
    void SetStations(const std::vector<int>& addresses);
    // The hardware ID a scan read at this address (ignored for a station not in the list).
    void SetId(int address, int id);
    const std::vector<Station>& Stations() const { return m_stations; }
    const Station* Find(int address) const;
    // Every station's counters and readings back to none, the silent marks included.
    void ResetCounts();

    void SetPeriodMs(int periodMs) { m_periodMs = periodMs; }
    int PeriodMs() const { return m_periodMs; }

    // A cycle begins at nowMs (any monotonic clock in ms), its replies read in "0.01度" or not. It
    // takes every station but the silent ones whose turn has not come.
    void Begin(long long nowMs, bool tempHigh);
    // No cycle: stopped, or between two.
    void Clear();
    bool Active() const { return m_active; }
    bool TempHigh() const { return m_tempHigh; }
    long long Cycles() const { return m_cycles; }  // cycles begun

    // The station to read next; nullptr while a read is on the line or once the cycle's reads ended.
    const Station* Next() const;
    // The stations of this cycle, in order, and those passed over (silent, not their turn).
    std::vector<int> CycleStations() const;
    std::vector<int> PassedOver() const;
    // The read of Next() went out as request `id` at nowMs.
    void Sent(std::uint64_t id, long long nowMs);
    bool Awaits(std::uint64_t id) const { return m_active && m_awaited != 0 && id == m_awaited; }
    // The awaited read ended: its outcome, and the values a good reply carried (none otherwise).
    PollEnd Ended(ktr::Outcome outcome, const ktr::ChannelReadings& values);
    // Every read of the cycle has ended.
    bool Done() const { return m_active && m_awaited == 0 && m_next >= m_order.size(); }

    // When the next cycle is due, from nowMs: what is left of the period since this one began.
    int NextDueInMs(long long nowMs) const;

  private:
    Station* FindStation(int address);

    std::vector<Station> m_stations;
    ktr::bus::PollSchedule m_schedule{{}};
    std::vector<int> m_order;  // the addresses this cycle reads
    std::size_t m_next = 0;    // the next of m_order to send
    std::uint64_t m_awaited = 0;
    long long m_sentMs = 0;
    int m_periodMs = 1000;
    bool m_active = false;
    bool m_tempHigh = false;
    long long m_startedMs = 0;
    long long m_cycles = 0;
};

}  // namespace busview
