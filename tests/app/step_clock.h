// A clock for the calibration window's run that a test steps instead of waiting: each wait the run
// asks for passes at once (on the next turn of the event loop) and moves the clock on by its length,
// so a point's stability window fills as fast as the line answers.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "calibration/runner.h"

class StepClock : public cal::Clock {
  public:
    double Seconds() override { return m_now; }
    std::int64_t WallMs() override { return 1'767'225'600'000 + static_cast<std::int64_t>(m_now * 1000); }
    void After(int ms, std::function<void()> fn) override {
        m_now += ms / 1000.0;
        QTimer::singleShot(0, &m_context, std::move(fn));
    }
    double Now() const { return m_now; }

  private:
    double m_now = 0.0;
    QObject m_context;
};
