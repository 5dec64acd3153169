// The bus poll: several stations of one line read over and over, the one driver beneath the window's
// bus view and ktr5160-cli watch --stations. Free of I/O: it says which read goes out next, takes how
// each ended, and makes each station's log row, its counters and its silent mark; each view carries the
// reads out on its own exchange (the window's request channel, the command line's RTU exchange).
//
// A cycle polls its stations in address order, one after the other; a poll reads the station's
// temperatures ("读取所有" of "实时温度(℃)"), then its resistances, and makes one log row. A station
// whose temperature read got no reply at all is not asked for its resistances: it is silent, marked,
// and polled only in every slowEvery-th cycle (PollSchedule) until a poll gets a reply again, so a
// silent station holds the others up by at most one unanswered read in the cycles it is polled. The
// next cycle is due one period after the last began, or at once when a cycle took longer (no backlog).
// The line going away gives up the cycle, and every station's log gets a gap row.
//
// Use: poll.Begin(fine, wide); while (auto r = poll.Next()) { send r->frame; poll.Sent();
//      if (auto end = poll.Ended({outcome, frame})) log end->row; } then wait poll.NextDueInMs().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bus/poll_schedule.h"
#include "modbus/exchange_core.h"
#include "transmitter/device_access.h"
#include "transmitter/measurement_csv.h"

namespace ktr::bus {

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
    int id = -1;                   // the hardware ID a scan read; -1 while unknown
    ChannelReadings temperatures;  // of the last good reply; every channel Missing before one
    ChannelReadings resistances;   // likewise
    bool read = false;             // a read has had a good reply
    StationCounters count;
    bool polled = false;           // a poll has ended
    Outcome last = Outcome::Good;  // how the last poll ended (its first failure)
    bool silent = false;           // marked: polled in every slowEvery-th cycle only
};

// One read the poll asks for.
struct PollRead {
    int address = 0;
    ReadPlan plan;  // its quantity, table row, pending code and request text without CRC
    Bytes frame;    // the request, CRC included
};

// How a read ended, as the view's exchange judged it.
struct ReadEnd {
    Outcome outcome = Outcome::NoReply;
    Bytes frame;  // the answering frame of a good reply
};

// What one station's poll made.
struct PollEnd {
    const Station* station = nullptr;
    long long sentMs = 0;     // when its first read went out, on the poll's clock
    MeasurementRow row;       // its log row (station, values, outcome); the caller sets the time
    bool fellSilent = false;  // this poll marked the station silent
    bool cameBack = false;    // a silent station answered again
};

// A monotonic clock in ms: the poll's seam for time.
using PollClock = std::function<long long()>;
long long SteadyClockMs();

class BusPoll {
  public:
    // clock: empty for the steady clock. slowEvery: a silent station is polled once in this many
    // cycles (1: in every cycle, as a watch of one station does).
    explicit BusPoll(PollClock clock = {}, int slowEvery = kDefaultSlowEvery);

    // The stations to poll (each once, in address order). A station in the old list as well keeps what
    // it had shown but its silent mark, which a new list finds out again; a cycle in progress is given up.
    void SetStations(const std::vector<int>& addresses);
    // The hardware ID a scan read at this address (ignored for a station not in the list).
    void SetId(int address, int id);
    const std::vector<Station>& Stations() const { return m_stations; }
    const Station* Find(int address) const;
    // Every station's counters and readings back to none, the silent marks included.
    void ResetCounts();
    int SlowEvery() const { return m_slowEvery; }

    void SetPeriodMs(int periodMs) { m_periodMs = periodMs; }
    int PeriodMs() const { return m_periodMs; }

    // A cycle begins now: temperatures in 0.01 °C (fine) or not, resistances 32-bit (wide) or not. It
    // takes every station but the silent ones whose turn has not come.
    void Begin(bool fine, bool wide = false);
    // No cycle: stopped, or between two.
    void Clear();
    bool Active() const { return m_active; }
    bool Fine() const { return m_fine; }
    long long Cycles() const { return m_cycles; }  // cycles begun

    // The read to send next; nothing while a read is on the line or once the cycle's reads ended.
    std::optional<PollRead> Next() const;
    // The station whose poll is under way; 0 when none is.
    int Polling() const { return m_active && m_next < m_order.size() ? m_order[m_next] : 0; }
    // The stations of this cycle, in order, and those passed over (silent, not their turn).
    std::vector<int> CycleStations() const;
    std::vector<int> PassedOver() const;
    // The read of Next() went out, as request `id` of the view's channel (0 where it has none).
    void Sent(std::uint64_t id = 0);
    bool Awaits(std::uint64_t id) const { return m_active && m_onLine && id == m_awaited; }
    // The read on the line ended; the station's poll, once its last read has ended.
    std::optional<PollEnd> Ended(const ReadEnd& end);
    // Every read of the cycle has ended.
    bool Done() const { return m_active && !m_onLine && m_next >= m_order.size(); }
    // The line went away: the cycle is given up and each station's log has a gap row (the caller sets
    // the time).
    std::vector<MeasurementRow> Lost();

    // When the next cycle is due: what is left of the period since this one began.
    int NextDueInMs() const;

  private:
    Station* FindStation(int address);
    long long Now() const;

    PollClock m_clock;
    int m_slowEvery;
    std::vector<Station> m_stations;
    PollSchedule m_schedule{{}};
    std::vector<int> m_order;  // the addresses this cycle reads
    std::size_t m_next = 0;    // the next of m_order to poll
    int m_read = 0;            // of its reads, the next: 0 temperatures, 1 resistances
    bool m_onLine = false;
    std::uint64_t m_awaited = 0;
    long long m_sentMs = 0;
    MeasurementRow m_row;     // of the poll under way
    bool m_answered = false;  // a read of the poll under way got a reply of any kind
    bool m_anyGood = false;
    int m_periodMs = 1000;
    bool m_active = false;
    bool m_fine = false;
    bool m_wide = false;
    long long m_startedMs = 0;
    long long m_cycles = 0;
};

}  // namespace ktr::bus
