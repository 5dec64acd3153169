// A clock a test moves by hand: a wait passes only when the test moves the clock to its end, so a
// run's time (a device slow to answer, an adapter away for seconds) is what the test says it is.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "calibration/runner.h"

class HeldClock : public cal::Clock {
  public:
    double Seconds() override { return static_cast<double>(m_nowMs) / 1000.0; }
    std::int64_t WallMs() override { return 1'767'225'600'000 + m_nowMs; }
    void After(int ms, std::function<void()> fn) override {
        m_waits.emplace(std::make_pair(m_nowMs + (ms > 0 ? ms : 0), m_asked++), std::move(fn));
    }
    long long NowMs() const { return m_nowMs; }
    bool Waiting() const { return !m_waits.empty(); }

    // Moves the clock on by ms; each wait that ends on the way runs at its own time, in order, and
    // so does a wait it asks for that ends on the way.
    void Advance(long long ms) {
        const long long to = m_nowMs + ms;
        while (!m_waits.empty() && m_waits.begin()->first.first <= to) RunFirst();
        m_nowMs = to;
    }
    // Moves the clock to the end of the first wait and runs it; false when nothing waits.
    bool AdvanceToNext() {
        if (m_waits.empty()) return false;
        RunFirst();
        return true;
    }

  private:
    void RunFirst() {
        auto first = m_waits.begin();
        m_nowMs = first->first.first;
        std::function<void()> fn = std::move(first->second);
        m_waits.erase(first);
        fn();
    }

    long long m_nowMs = 0;
    std::uint64_t m_asked = 0;
    std::map<std::pair<long long, std::uint64_t>, std::function<void()>> m_waits;
};
