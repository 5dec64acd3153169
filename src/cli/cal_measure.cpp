#include "cli/cal_measure.h"

#include <QDateTime>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <thread>

#include "cli/cal_device.h"
#include "cli/cal_output.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// How far a channel's readings moved over the window (least-squares slope times the window) and
// how much they scatter about that line; stable when both are within the device's 0.01 °C steps.
struct Trend {
    double latest = NAN;
    double drift = NAN;
    double scatter = NAN;
    bool stable = false;
    bool faulted = false;
};
constexpr double kStableDriftC = 0.01;
constexpr double kStableScatterC = 0.02;

Trend TrendOf(const std::deque<cal::Sample>& window, int k, double windowSeconds) {
    Trend t;
    const cal::ChannelSample& last = window.back().channels[k];
    t.faulted = last.fault != cal::ChannelFault::None;
    if (!t.faulted) t.latest = last.temperatureC;
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    for (const auto& s : window) {
        if (s.channels[k].fault != cal::ChannelFault::None) continue;
        const double x = s.seconds, y = s.channels[k].temperatureC;
        n += 1;
        st += x;
        sy += y;
        stt += x * x;
        sty += x * y;
    }
    const double span = window.back().seconds - window.front().seconds;
    if (n < 3 || span < 0.9 * windowSeconds) return t;
    const double d = n * stt - st * st;
    const double slope = d > 0 ? (n * sty - st * sy) / d : 0.0;
    const double intercept = (sy - slope * st) / n;
    double ss = 0;
    for (const auto& s : window) {
        if (s.channels[k].fault != cal::ChannelFault::None) continue;
        const double r = s.channels[k].temperatureC - (intercept + slope * s.seconds);
        ss += r * r;
    }
    t.drift = slope * windowSeconds;
    t.scatter = std::sqrt(ss / n);
    t.stable = std::fabs(t.drift) <= kStableDriftC && t.scatter <= kStableScatterC;
    return t;
}

std::string Fixed(double v, int places, bool sign = false) {
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", places, v);
    return text;
}

cal::ChannelPoint Average(const std::vector<cal::Sample>& samples, int k) {
    cal::ChannelPoint p;
    double sum = 0, sumOhm = 0;
    cal::ChannelFault lastFault = cal::ChannelFault::NoReading;
    for (const auto& s : samples) {
        const auto& c = s.channels[k];
        if (c.fault != cal::ChannelFault::None) {
            lastFault = c.fault;
            continue;
        }
        sum += c.temperatureC;
        sumOhm += c.resistanceOhm;
        ++p.count;
    }
    if (p.count == 0) {
        p.fault = lastFault;
        return p;
    }
    p.meanC = sum / p.count;
    p.meanOhm = sumOhm / p.count;
    double ss = 0;
    for (const auto& s : samples)
        if (s.channels[k].fault == cal::ChannelFault::None)
            ss += std::pow(s.channels[k].temperatureC - p.meanC, 2);
    p.stddevC = p.count > 1 ? std::sqrt(ss / (p.count - 1)) : 0.0;
    return p;
}

}  // namespace

std::variant<cal::Point, Failure> MeasurePoint(Session& session, int station, const MeasureRequest& rq) {
    const auto started = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(rq.windowSeconds / 10.0, 0.1, 1.0)));
    auto seconds = [&started] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    std::deque<cal::Sample> window;
    std::vector<cal::Sample> averaged;
    bool settled = false;
    double lastShown = -1.0;
    Clock::time_point next = started;
    while (!Interrupted()) {
        auto sample = ReadSample(session, station, seconds());
        if (auto* f = std::get_if<Failure>(&sample)) {
            Failure g = *f;
            g.message = "the point was not taken: " + f->message;
            return g;
        }
        const cal::Sample& s = std::get<cal::Sample>(sample);
        if (settled) {
            averaged.push_back(s);
            if (static_cast<int>(averaged.size()) >= rq.samples) break;
        } else {
            window.push_back(s);
            while (window.size() > 1 && window[1].seconds <= s.seconds - rq.windowSeconds) window.pop_front();
            bool all = true;
            std::string line = Fixed(s.seconds, 1) + " s:";
            for (int k = 0; k < cal::kChannels; ++k) {
                if (!rq.channels[k]) continue;
                const Trend t = TrendOf(window, k, rq.windowSeconds);
                if (!t.stable && !t.faulted) all = false;
                line += " CH" + std::to_string(k + 1) + " " +
                        (t.faulted ? std::string("错误")
                                   : Fixed(t.latest, 2) + (std::isnan(t.drift) ? " …"
                                                           : t.stable          ? " stable"
                                                                      : " drift " + Fixed(t.drift, 3, true)));
            }
            if (rq.progress && s.seconds - lastShown >= 1.0) {
                std::cerr << line << std::endl;
                lastShown = s.seconds;
            }
            if (all) settled = true;
            if (!settled && s.seconds >= rq.timeoutSeconds)
                return Failure{kExitUnsettled, "not settled",
                               "the channels did not settle within " + Fixed(rq.timeoutSeconds, 0) +
                                   " s (drift within ±" + Fixed(kStableDriftC, 2) + " °C over " +
                                   Fixed(rq.windowSeconds, 1) + " s): the point was not taken"};
        }
        next = std::max(next + period, Clock::now());
        while (!Interrupted() && Clock::now() < next)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
    }
    if (Interrupted()) return Failure{kExitFailure, "interrupted", "interrupted: the point was not taken"};
    cal::Point p;
    p.phase = rq.phase;
    p.referenceC = rq.referenceC;
    p.takenMs = QDateTime::currentMSecsSinceEpoch();
    p.settings = rq.settings;
    for (int k = 0; k < cal::kChannels; ++k)
        p.channels[k] = rq.channels[k] ? Average(averaged, k)
                                       : cal::ChannelPoint{0, 0, 0, 0, cal::ChannelFault::NotChosen};
    return p;
}

}  // namespace cli
