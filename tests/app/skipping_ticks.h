// The tick count the request queue times its exchanges by, run on ahead of the real one while a test
// waits for a unit that does not answer: the line stays real, its time-outs and the quiet line after
// them pass in steps. It only ever moves forward; whatever ran on it goes before it.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdint>
#include <functional>

#include "request_queue.h"
#include "serial/tick_source.h"

class SkippingTicks {
  public:
    SkippingTicks() : m_base(ktr::GetTickCount()) {
        m_real.start();
        ktr::SetTickSource(
            [this] { return m_base + static_cast<std::uint32_t>(m_real.elapsed()) + m_skipped; });
    }
    ~SkippingTicks() { ktr::SetTickSource({}); }
    SkippingTicks(const SkippingTicks&) = delete;
    SkippingTicks& operator=(const SkippingTicks&) = delete;

    // Until done, at most limitMs of skipped time: each step moves the ticks on, tells the queue and
    // lets the event loop run.
    bool SkipUntil(RequestQueue& queue, const std::function<bool()>& done, int limitMs = 20000) {
        for (int skipped = 0; skipped < limitMs && !done(); skipped += kStepMs) {
            m_skipped += kStepMs;
            queue.CheckClock();
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        }
        return done();
    }
    bool SkipUntilIdle(RequestQueue& queue, int limitMs = 20000) {
        return SkipUntil(
            queue, [&queue] { return queue.IsIdle(); }, limitMs);
    }

  private:
    static constexpr int kStepMs = 10;
    QElapsedTimer m_real;
    std::uint32_t m_base;
    std::uint32_t m_skipped = 0;
};
