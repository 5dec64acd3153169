// One run of continuous measurement as data, without widgets: which read a cycle sends next (the
// "读取所有" of "实时温度(℃)", then, when chosen, that of "NTC阻值(Ω)"), the CSV row its replies make,
// and when the next cycle is due: one period after the last one began, or at once when a cycle took
// longer (no backlog). A cycle begins when it is due; its sample's time is when its first read went
// out, which may be later (a press served first, the quiet line after a read without a reply).
#pragma once

#include <cstdint>
#include <vector>

#include "modbus/exchange_core.h"
#include "transmitter/measurement_csv.h"
#include "transmitter/read_commands.h"

class MeasurementCycle {
  public:
    void SetPeriodMs(int periodMs) { m_periodMs = periodMs; }
    int PeriodMs() const { return m_periodMs; }
    void SetReadResistances(bool read) { m_readResistances = read; }
    bool ReadsResistances() const { return m_readResistances; }

    // A cycle begins at nowMs (any monotonic clock in ms), its replies read in "0.01度" or not.
    void Begin(long long nowMs, bool tempHigh);
    // No cycle: stopped, or between two.
    void Clear() { m_active = false; }
    bool Active() const { return m_active; }
    bool TempHigh() const { return m_tempHigh; }

    // The read row to send next; nullptr while one is on the line or once every read has ended.
    const ktr::ReadCommand* Next() const;
    // Every read a cycle makes, in order.
    std::vector<const ktr::ReadCommand*> ReadRows() const;
    // The read went out as request `id` at nowMs; the cycle's first read names the row's station and
    // the sample's time.
    void Sent(std::uint64_t id, int station, long long nowMs);
    // When the cycle's first read went out (the clock of Begin).
    long long SampledMs() const { return m_sampledMs; }
    bool Awaits(std::uint64_t id) const { return m_active && m_awaited != 0 && id == m_awaited; }
    // The awaited read ended: its outcome, and the values a good reply carried (none otherwise).
    void Ended(ktr::Outcome outcome, const ktr::ChannelReadings& values);
    // Every read of the cycle has ended.
    bool Done() const;

    const ktr::MeasurementRow& Row() const { return m_row; }
    // When the next cycle is due, from nowMs: what is left of the period since this one began.
    int NextDueInMs(long long nowMs) const;

  private:
    int Reads() const { return m_readResistances ? 2 : 1; }

    int m_periodMs = 1000;
    bool m_readResistances = false;
    bool m_active = false;
    bool m_tempHigh = false;
    long long m_startedMs = 0;
    long long m_sampledMs = 0;
    int m_step = 0;  // reads ended so far
    std::uint64_t m_awaited = 0;
    bool m_failed = false;
    ktr::MeasurementRow m_row;
};
