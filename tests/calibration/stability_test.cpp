#include "calibration/stability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lag_series.h"
#include "modbus/frame_codec.h"
#include "transmitter/device_access.h"
#include "transmitter/reply_decoder.h"

namespace {

using cal::ChannelFault;

cal::Sample Constant(double seconds, double c, double ohm = 10000) {
    cal::Sample s;
    s.seconds = seconds;
    for (auto& ch : s.channels) {
        ch.temperatureC = c;
        ch.resistanceOhm = ohm;
    }
    return s;
}

// The gate with the default window and limits, fed a bath step through a 20 s lag: a channel is
// marked stable no sooner than the readings have settled within 0.01 degC, and soon enough that the
// default number of readings averaged after it are all in by twice that time.
TEST(CalibrationStability, LaggedStepIsStableAfterItSettlesAndWithinTwiceThat) {
    const cal::Setup setup;
    const caltest::LagSeries steps[] = {
        {25.0, 25.2}, {25.0, 24.5}, {20.0, 25.0}, {25.0, 0.0}, {25.0, 50.0}, {50.0, 0.0}, {0.0, 50.0},
    };
    for (const auto& step : steps) {
        const double settled = step.SettledAt();
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << step.fromC << " -> " << step.toC << " seed " << seed);
            std::mt19937 rng(seed);
            cal::StabilityTracker tracker(setup.windowSeconds);
            std::array<int, cal::kChannels> stableAt;
            stableAt.fill(-1);
            for (int n = 0; n <= 4 * settled; ++n) {
                tracker.Add(caltest::SampleAt(step, n, rng));
                for (int ch = 0; ch < cal::kChannels; ++ch) {
                    if (stableAt[ch] < 0 && tracker.Channel(ch).stable) stableAt[ch] = n;
                }
            }
            for (int ch = 0; ch < cal::kChannels; ++ch) {
                ASSERT_GE(stableAt[ch], 0) << "CH" << ch + 1 << " never stable";
                EXPECT_GE(stableAt[ch], settled) << "CH" << ch + 1;
                EXPECT_LE(stableAt[ch] + setup.samples, 2 * settled) << "CH" << ch + 1;
            }
        }
    }
}

TEST(CalibrationStability, DriftAndScatterOfTheWindow) {
    struct Case {
        const char* what;
        double slopePerMinute;
        double alternateC;  // added to every other reading
        double drift, scatter;
        bool stable;
    };
    const Case cases[] = {
        {"steady", 0.0, 0.0, 0.0, 0.0, true},
        {"creeping past the limit", 0.06, 0.0, 0.06, 0.0, false},
        {"creeping within the limit", -0.02, 0.0, -0.02, 0.0, true},
        {"noisy beyond the limit", 0.0, 0.06, 0.0, 0.03, false},
        {"noisy within the limit", 0.0, 0.02, 0.0, 0.01, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cal::StabilityTracker tracker(30.0);
        for (int n = 0; n <= 61; ++n) {
            tracker.Add(Constant(n, 25.0 + c.slopePerMinute * n / 60.0 + (n % 2 ? c.alternateC : 0.0)));
        }
        const auto& s = tracker.Channel(3);
        EXPECT_EQ(s.count, 31);  // 30 s of readings a second apart, both ends included
        EXPECT_NEAR(s.driftCPerMinute, c.drift, 2e-3);
        EXPECT_NEAR(s.scatterC, c.scatter, 2e-3);
        EXPECT_DOUBLE_EQ(s.readingC, 25.0 + c.slopePerMinute * 61 / 60.0 + c.alternateC);
        EXPECT_EQ(s.stable, c.stable);
    }
}

// A short window tells the scatter's divisor apart: a line through n readings leaves n - 2 degrees of
// freedom. Five readings 0, a, 0, a, 0 lie about a level line at 2a/5 with 1.2 a^2 of squares.
TEST(CalibrationStability, ScatterOfAShortWindowCountsTheLinesTwoDegreesOfFreedom) {
    const struct {
        double alternateC;
        double scatter;
    } cases[] = {{0.02, 0.02 * std::sqrt(1.2 / 3)}, {0.05, 0.05 * std::sqrt(1.2 / 3)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alternateC);
        cal::StabilityTracker tracker(4.0);
        for (int n = 0; n <= 4; ++n) tracker.Add(Constant(n, 25.0 + (n % 2 ? c.alternateC : 0.0)));
        const auto& s = tracker.Channel(0);
        EXPECT_EQ(s.count, 5);
        EXPECT_NEAR(s.driftCPerMinute, 0.0, 1e-9);
        EXPECT_NEAR(s.scatterC, c.scatter, 1e-9);
    }
}

// A window that is no positive number of seconds (a stored session's, unchecked) keeps the latest
// reading and never settles rather than reading past the end of its window.
TEST(CalibrationStability, AWindowOfNoLengthKeepsTheLatestReading) {
    for (double window : {0.0, -5.0, double(NAN), -double(INFINITY)}) {
        SCOPED_TRACE(window);
        cal::StabilityTracker tracker(window);
        for (int n = 0; n < 40; ++n) tracker.Add(Constant(n, 25.0));
        EXPECT_GE(tracker.Channel(0).count, 1);
        EXPECT_DOUBLE_EQ(tracker.Channel(0).readingC, 25.0);
        EXPECT_FALSE(tracker.Ready({true}));
    }
}

TEST(CalibrationStability, StableOnlyOnceTheWindowSpansItsLength) {
    cal::StabilityTracker tracker(30.0);
    for (int n = 0; n < 30; ++n) {
        tracker.Add(Constant(n, 25.0));
        EXPECT_FALSE(tracker.Channel(0).stable) << n;
        EXPECT_FALSE(tracker.Channel(0).full) << n;
    }
    tracker.Add(Constant(30, 25.0));
    EXPECT_TRUE(tracker.Channel(0).stable);
    // Slower polling: a window of three readings 15 s apart spans it too, but is too few for a line.
    cal::StabilityTracker slow(30.0);
    for (int n = 0; n <= 2; ++n) slow.Add(Constant(15.0 * n, 25.0));
    EXPECT_TRUE(slow.Channel(0).full);
    EXPECT_FALSE(slow.Channel(0).stable);
    // Clear starts over.
    tracker.Clear();
    tracker.Add(Constant(31, 25.0));
    EXPECT_FALSE(tracker.Channel(0).stable);
    EXPECT_EQ(tracker.Channel(0).count, 1);
}

TEST(CalibrationStability, AFaultyReadingHoldsTheChannelUntilItLeavesTheWindow) {
    cal::StabilityTracker tracker(10.0);
    for (int n = 0; n <= 20; ++n) {
        auto s = Constant(n, 25.0);
        if (n == 12) s.channels[2].fault = ChannelFault::ErrorMarker;
        if (n > 5) s.channels[5].fault = ChannelFault::OpenChannel;
        if (n == 15) s.channels[6].resistanceOhm = INFINITY;
        tracker.Add(s);
        EXPECT_EQ(tracker.Channel(2).stable, n >= 10 && (n < 12 || n > 22)) << n;
    }
    EXPECT_EQ(tracker.Channel(2).fault, ChannelFault::ErrorMarker);
    EXPECT_EQ(tracker.Channel(2).count, 10);
    tracker.Add(Constant(23, 25.0));
    EXPECT_TRUE(tracker.Channel(2).stable);
    EXPECT_EQ(tracker.Channel(2).fault, ChannelFault::None);
    EXPECT_EQ(tracker.Channel(5).fault, ChannelFault::OpenChannel);
    EXPECT_EQ(tracker.Channel(6).fault, ChannelFault::NoReading);
    EXPECT_FALSE(tracker.Channel(6).stable);
    EXPECT_TRUE(std::isfinite(tracker.Channel(6).driftCPerMinute));
    EXPECT_FALSE(tracker.Channel(5).stable);
}

TEST(CalibrationStability, ReadyWhenEveryChosenChannelIsStable) {
    cal::StabilityTracker tracker(10.0);
    for (int n = 0; n <= 10; ++n) {
        auto s = Constant(n, 25.0);
        s.channels[7].temperatureC += 0.05 * n;  // CH8 still moving
        tracker.Add(s);
    }
    std::array<bool, cal::kChannels> chosen{};
    EXPECT_FALSE(tracker.Ready(chosen));  // nothing chosen is never ready
    chosen[0] = chosen[6] = true;
    EXPECT_TRUE(tracker.Ready(chosen));
    chosen[7] = true;
    EXPECT_FALSE(tracker.Ready(chosen));
}

// Settled readings with the simulator's noise (a whole -2..2 hundredths a reading): a window's test fails
// now and then by chance, a settled channel stays settled; a real drift or a fault unsettles it.
TEST(CalibrationStability, ASettledChannelStaysSettledThroughChanceButNotThroughADriftOrAFault) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> noise(-2, 2);
        cal::StabilityTracker tracker(30.0);
        std::array<bool, cal::kChannels> all;
        all.fill(true);
        int unstable = 0;
        int polls = 0;
        auto add = [&](double seconds, double c, int driftingChannel = -1, double driftC = 0.0) {
            cal::Sample s = Constant(seconds, c);
            for (int ch = 0; ch < cal::kChannels; ++ch)
                s.channels[ch].temperatureC += noise(rng) / 100.0 + (ch == driftingChannel ? driftC : 0.0);
            tracker.Add(s);
        };
        int n = 0;
        for (; n <= 30 || (!tracker.Settled(all) && n < 90); ++n) add(n, 25.0);
        ASSERT_TRUE(tracker.Settled(all)) << "settled within two windows";
        for (const int end = n + 600; n < end; ++n) {
            add(n, 25.0);
            ++polls;
            unstable += tracker.Ready(all) ? 0 : 1;
            ASSERT_TRUE(tracker.Settled(all)) << n;
        }
        EXPECT_GT(unstable, polls / 10) << "chance alone fails some channel's window now and then";
        // CH2 creeps at four times the drift a settled window allows; CH3 reads the error marker once.
        for (const int from = n; n < from + 70 && tracker.Channel(1).settled; ++n)
            add(n, 25.0, 1, 0.15 * (n - from) / 60.0);
        EXPECT_FALSE(tracker.Channel(1).settled);
        EXPECT_TRUE(tracker.Channel(0).settled);
        cal::Sample faulty = Constant(n++, 25.0);
        faulty.channels[2].fault = ChannelFault::ErrorMarker;
        tracker.Add(faulty);
        EXPECT_FALSE(tracker.Channel(2).settled);
        EXPECT_FALSE(tracker.Settled(all));
        // Clear starts over: nothing is settled before a whole window again.
        tracker.Clear();
        add(n, 25.0);
        EXPECT_FALSE(tracker.Channel(0).settled);
    }
}

TEST(CalibrationStability, ASampleFromThePastIsIgnored) {
    cal::StabilityTracker tracker(10.0);
    for (int n = 0; n <= 10; ++n) tracker.Add(Constant(n, 25.0));
    tracker.Add(Constant(3, 40.0));
    EXPECT_TRUE(tracker.Channel(0).stable);
    EXPECT_EQ(tracker.Channel(0).readingC, 25.0);
}

// Readings come in as the reply decoder gives them from real frames.
TEST(CalibrationSamples, TakenFromDecodedReadings) {
    auto decode = [](ktr::Quantity q, bool wide, const std::string& data) {
        const auto plan = ktr::PlanRead(q, 0, true, wide, 1);
        const auto bytes = ktr::CloseFrame(*ktr::GetByteArrForHexString(data, " "));
        return ktr::DecodeReply(plan->code, bytes, true).readings;
    };
    // CH1 25.03, CH2 error marker, CH3 -0.5, CH4..CH8 25.00.
    auto readings = decode(ktr::Quantity::Temperatures, false,
                           "01 03 10 09 C7 F8 00 FF CE 09 C4 09 C4 09 C4 09 C4 09 C4");
    // CH1 10012, CH3 32-bit top (no thermistor), CH5 65536, others 10000.
    const auto ohms = decode(ktr::Quantity::Resistances, true,
                             "01 03 20 00 00 27 1C 00 00 27 10 FF FF FF FF 00 00 27 10 00 01 00 00 "
                             "00 00 27 10 00 00 27 10 00 00 27 10");
    readings.insert(readings.end(), ohms.begin(), ohms.end());
    readings.erase(readings.begin() + 5);  // CH6's temperature did not come
    const auto s = cal::SampleFrom(12.5, 1234, readings);
    EXPECT_EQ(s.seconds, 12.5);
    EXPECT_EQ(s.wallMs, 1234);
    struct Expect {
        ChannelFault fault;
        double c, ohm;
    };
    const Expect expected[cal::kChannels] = {
        {ChannelFault::None, 25.03, 10012},   {ChannelFault::ErrorMarker, 0, 10000},
        {ChannelFault::OpenChannel, -0.5, 0}, {ChannelFault::None, 25.0, 10000},
        {ChannelFault::None, 25.0, 65536},    {ChannelFault::NoReading, 0, 0},
        {ChannelFault::None, 25.0, 10000},    {ChannelFault::None, 25.0, 10000},
    };
    for (int ch = 0; ch < cal::kChannels; ++ch) {
        SCOPED_TRACE(testing::Message() << "CH" << ch + 1);
        EXPECT_EQ(s.channels[ch].fault, expected[ch].fault);
        if (expected[ch].fault == ChannelFault::None) {
            EXPECT_DOUBLE_EQ(s.channels[ch].temperatureC, expected[ch].c);
            EXPECT_DOUBLE_EQ(s.channels[ch].resistanceOhm, expected[ch].ohm);
        }
    }
    // A pair that is not one channel's temperature and resistance is no reading.
    EXPECT_EQ(cal::SampleOf(readings[0], ohms[1]).fault, ChannelFault::NoReading);
    EXPECT_EQ(cal::SampleOf(ohms[0], readings[0]).fault, ChannelFault::NoReading);
}

TEST(CalibrationSamples, AveragedPerChannelKeepingTheFirstFault) {
    std::vector<cal::Sample> samples;
    const double readings[] = {25.01, 25.03, 25.02, 25.02};
    for (int n = 0; n < 4; ++n) {
        auto s = Constant(n, readings[n], 10000 + n);
        if (n == 1) s.channels[1].fault = ChannelFault::OpenChannel;
        if (n == 2) s.channels[1].fault = ChannelFault::ErrorMarker;
        s.channels[2].fault = ChannelFault::NoReading;
        s.channels[3].temperatureC = n == 3 ? NAN : s.channels[3].temperatureC;  // good, yet no number
        samples.push_back(s);
    }
    const auto points = cal::Average(samples);
    EXPECT_EQ(points[0].count, 4);
    EXPECT_NEAR(points[0].meanC, 25.02, 1e-12);
    EXPECT_NEAR(points[0].stddevC, std::sqrt(0.0002 / 3), 1e-12);
    EXPECT_NEAR(points[0].meanOhm, 10001.5, 1e-12);
    EXPECT_EQ(points[0].fault, ChannelFault::None);
    EXPECT_EQ(points[1].count, 2);  // the good readings are still averaged, for the record
    EXPECT_NEAR(points[1].meanC, 25.015, 1e-12);
    EXPECT_EQ(points[1].fault, ChannelFault::OpenChannel);
    EXPECT_EQ(points[3].count, 3);
    EXPECT_EQ(points[3].fault, ChannelFault::NoReading);
    EXPECT_NEAR(points[3].meanC, 25.02, 1e-12);
    EXPECT_EQ(points[2].count, 0);
    EXPECT_EQ(points[2].fault, ChannelFault::NoReading);
    EXPECT_EQ(cal::Average({})[0].fault, ChannelFault::NoReading);
    EXPECT_EQ(cal::Average({Constant(0, 25.0)})[0].stddevC, 0.0);
}

}  // namespace
