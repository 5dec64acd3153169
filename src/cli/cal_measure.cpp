#include "cli/cal_measure.h"

#include <QDateTime>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "calibration/stability.h"
#include "cli/cal_device.h"
#include "cli/exit_codes.h"
#include "cli/interrupt.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

std::string Fixed(double v, int places, bool sign = false) {
    char text[32];
    std::snprintf(text, sizeof text, sign ? "%+.*f" : "%.*f", places, v);
    return text;
}

// A chosen channel that had no good reading over a whole window will have none: it does not hold the
// point back, and the point records its fault.
bool Faulted(const cal::ChannelStability& c) {
    return c.full && c.count == 0;
}

bool Ready(const cal::StabilityTracker& t, const std::array<bool, cal::kChannels>& chosen) {
    bool any = false;
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!chosen[k]) continue;
        const cal::ChannelStability& c = t.Channel(k);
        if (Faulted(c)) continue;
        if (!c.stable) return false;
        any = true;
    }
    return any;
}

// "12.0 s: CH1 25.03 stable, CH2 24.87 +0.120 °C/min, CH8 错误".
std::string StatusLine(double seconds, const cal::StabilityTracker& t,
                       const std::array<bool, cal::kChannels>& chosen) {
    std::string line = Fixed(seconds, 1) + " s:";
    for (int k = 0; k < cal::kChannels; ++k) {
        if (!chosen[k]) continue;
        const cal::ChannelStability& c = t.Channel(k);
        line += " CH" + std::to_string(k + 1) + " ";
        if (c.count == 0)
            line += c.fault == cal::ChannelFault::ErrorMarker ? "错误" : "no reading";
        else
            line += Fixed(c.readingC, 2) + (c.stable ? " stable"
                                            : c.full ? " " + Fixed(c.driftCPerMinute, 3, true) + " °C/min"
                                                     : " …");
        if (k + 1 < cal::kChannels) line += ",";
    }
    if (line.back() == ',') line.pop_back();
    return line;
}

// Which channels held the point back: "CH2 (drift +0.120 °C/min, scatter 0.004 °C)".
std::string Unsettled(const cal::StabilityTracker& t, const std::array<bool, cal::kChannels>& chosen) {
    std::string out;
    for (int k = 0; k < cal::kChannels; ++k) {
        const cal::ChannelStability& c = t.Channel(k);
        if (!chosen[k] || c.stable || Faulted(c)) continue;
        out += (out.empty() ? "" : ", ") + ("CH" + std::to_string(k + 1)) +
               (c.full ? " (drift " + Fixed(c.driftCPerMinute, 3, true) + " °C/min, scatter " +
                             Fixed(c.scatterC, 3) + " °C)"
                       : " (the window is not full yet)");
    }
    return out;
}

}  // namespace

std::variant<cal::Point, Failure> MeasurePoint(Session& session, int station, const MeasureRequest& rq) {
    const auto started = Clock::now();
    // Ten readings a window at least, and no slower than one a second.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::clamp(rq.windowSeconds / 10.0, 0.1, 1.0)));
    auto seconds = [&started] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    cal::StabilityTracker tracker(rq.windowSeconds);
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
            tracker.Add(s);
            settled = Ready(tracker, rq.channels);
            if (rq.progress && (settled || s.seconds - lastShown >= 1.0)) {
                std::cerr << StatusLine(s.seconds, tracker, rq.channels) << std::endl;
                lastShown = s.seconds;
            }
            if (!settled && s.seconds >= rq.timeoutSeconds)
                return Failure{kExitUnsettled, "not settled",
                               "the channels did not settle within " + Fixed(rq.timeoutSeconds, 0) +
                                   " s: " + Unsettled(tracker, rq.channels) + "; the point was not taken"};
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
    p.channels = cal::Average(averaged);
    for (int k = 0; k < cal::kChannels; ++k)
        if (!rq.channels[k]) p.channels[k] = cal::ChannelPoint{0, 0, 0, 0, cal::ChannelFault::NotChosen};
    p.samples = std::move(averaged);
    return p;
}

}  // namespace cli
