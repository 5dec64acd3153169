#include "calibration/solver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "calibration/device_model.h"
#include "transmitter/register_map.h"

namespace cal {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// B is searched well beyond what the register holds, so that a solution too large for it is told
// apart from one that does not exist at all (the readings asking for an infinite or negative B).
constexpr double kSearchMaxB = 1e7;
constexpr int kGridSteps = 4000;

// One as-found point of one channel, as the solver uses it.
struct Obs {
    double referenceC;
    double meanC;
    double meanOhm;
    double stddevC;
    int count;
    ChannelSettings settings;
};

double OffsetC(int centi) {
    return centi * TemperatureStepC();
}

int DistinctReferences(const std::vector<Obs>& obs) {
    std::vector<double> refs;
    for (const auto& o : obs) refs.push_back(o.referenceC);
    std::sort(refs.begin(), refs.end());
    int distinct = 0;
    double last = -std::numeric_limits<double>::infinity();
    for (double r : refs) {
        if (r - last >= kMinPointSpacingC) {
            ++distinct;
            last = r;
        }
    }
    return distinct;
}

// The device's nominal resistance in log form from every point, and whether the points agree on it
// within what one step of each register (and the scatter of the mean) explains.
struct NominalFit {
    double logOhm = kNaN;
    bool fits = false;
    std::vector<double> perPoint;
};

NominalFit FitNominal(const std::vector<Obs>& obs) {
    NominalFit fit;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    double weighted = 0.0, weights = 0.0;
    bool allFinite = true;
    for (const auto& o : obs) {
        const double b = o.settings.bKelvin;
        const double offset = OffsetC(o.settings.offsetCenti);
        const double nominal = NominalOhmFor(o.meanOhm, o.meanC, b, offset);
        fit.perPoint.push_back(nominal);
        if (!std::isfinite(nominal)) {
            allFinite = false;
            continue;
        }
        const double kelvin = o.meanC - offset + kKelvinAtZeroC;
        const double tempSlack = TemperatureStepC() + 2.0 * o.stddevC / std::sqrt(std::max(o.count, 1));
        const double tolerance = kResistanceStepOhm / o.meanOhm + b / (kelvin * kelvin) * tempSlack;
        const double logNominal = std::log(nominal);
        low = std::max(low, logNominal - tolerance);
        high = std::min(high, logNominal + tolerance);
        const double w = 1.0 / (tolerance * tolerance);
        weighted += w * logNominal;
        weights += w;
    }
    if (weights > 0.0) fit.logOhm = weighted / weights;
    fit.fits = allFinite && weights > 0.0 && low <= high;
    return fit;
}

// B is told only by how the resistance changes between points: when it stays within a step or two of
// its register the readings ask for no B at all.
bool ResistanceMoves(const std::vector<Obs>& obs) {
    double low = std::numeric_limits<double>::infinity(), high = -low;
    double slack = 0.0;
    for (const auto& o : obs) {
        low = std::min(low, std::log(o.meanOhm));
        high = std::max(high, std::log(o.meanOhm));
        slack = std::max(slack, 2.0 * kResistanceStepOhm / o.meanOhm);
    }
    return high - low > slack;
}

// Least squares over B with the offset worked out for each B: the offset is the mean of what each
// point asks for, and the cost is the scatter of those around it.
struct Curve {
    const std::vector<Obs>* obs;
    double nominalOhm;

    double OffsetFor(double b) const {
        double sum = 0.0;
        for (const auto& o : *obs) sum += o.referenceC - DeviceC(o.meanOhm, nominalOhm, b, 0.0);
        return sum / static_cast<double>(obs->size());
    }
    double Cost(double b) const {
        const double offset = OffsetFor(b);
        double sum = 0.0;
        for (const auto& o : *obs) {
            const double r = o.referenceC - DeviceC(o.meanOhm, nominalOhm, b, 0.0) - offset;
            sum += r * r;
        }
        return std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
    }
};

enum class BSearch { Found, NoSolution };

// The B value of least cost. The device's computation has a pole where 1/298.15 + ln(R/R0)/B reaches
// zero; below it no temperature exists, so the search starts just above it.
BSearch SolveB(const Curve& curve, double* bOut) {
    double poleB = 0.0;
    for (const auto& o : *curve.obs) {
        const double x = std::log(o.meanOhm / curve.nominalOhm);
        if (x < 0.0) poleB = std::max(poleB, -x * kNominalKelvin);
    }
    const double lowB = std::max(1.0, poleB * (1.0 + 1e-9));
    const double lowLog = std::log(lowB), highLog = std::log(kSearchMaxB);
    int best = 0;
    double bestCost = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= kGridSteps; ++i) {
        const double cost = curve.Cost(std::exp(lowLog + (highLog - lowLog) * i / kGridSteps));
        if (cost < bestCost) {
            bestCost = cost;
            best = i;
        }
    }
    // At either end of the search the readings ask for a B at the pole or beyond every finite one.
    if (best == 0 || best == kGridSteps || !std::isfinite(bestCost)) return BSearch::NoSolution;
    double a = lowLog + (highLog - lowLog) * (best - 1) / kGridSteps;
    double d = lowLog + (highLog - lowLog) * (best + 1) / kGridSteps;
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    double b = d - ratio * (d - a), c = a + ratio * (d - a);
    double costB = curve.Cost(std::exp(b)), costC = curve.Cost(std::exp(c));
    for (int i = 0; i < 200 && d - a > 1e-13; ++i) {
        if (costB < costC) {
            d = c;
            c = b;
            costC = costB;
            b = d - ratio * (d - a);
            costB = curve.Cost(std::exp(b));
        } else {
            a = b;
            b = c;
            costB = costC;
            c = a + ratio * (d - a);
            costC = curve.Cost(std::exp(c));
        }
    }
    *bOut = std::exp((a + d) / 2.0);
    return BSearch::Found;
}

void Unchanged(ChannelProposal& p, ChannelFault fault) {
    p.fault = fault;
    p.proposed = p.asFound;
    p.errorAfterC = p.errorBeforeC;
}

}  // namespace

int PointsNeeded(Procedure procedure) {
    switch (procedure) {
        case Procedure::CheckOnly:
            return 0;
        case Procedure::Offset:
            return 1;
        case Procedure::TwoPoint:
            return 2;
        case Procedure::Multi:
            return 3;
    }
    return 0;
}

bool WithinAdjustLimit(const Setup& setup, const std::vector<double>& errorsBeforeC) {
    if (!std::isfinite(setup.adjustLimitC) || errorsBeforeC.empty()) return false;
    // The means are sums of 0.01 degC readings: an error on the limit may carry a rounding's dust.
    constexpr double kDustC = 1e-9;
    for (double e : errorsBeforeC)
        if (!(std::fabs(e) <= setup.adjustLimitC + kDustC)) return false;
    return true;
}

ChannelProposal SolveChannel(const Session& session, int channel) {
    ChannelProposal p;
    p.asFound = session.asFound[channel];
    p.proposed = p.asFound;

    std::vector<Obs> obs;
    ChannelFault pointFault = ChannelFault::None;
    for (const auto& point : session.points) {
        if (point.phase != Phase::AsFound) continue;
        const ChannelPoint& cp = point.channels[channel];
        // A mean that holds no number, or no positive resistance, is no reading the model can take.
        const bool good = cp.fault == ChannelFault::None && cp.count > 0 && std::isfinite(cp.meanC) &&
                          std::isfinite(cp.meanOhm) && cp.meanOhm > 0.0;
        if (pointFault == ChannelFault::None && !good) {
            pointFault = cp.fault == ChannelFault::None ? ChannelFault::NoReading : cp.fault;
        }
        p.errorBeforeC.push_back(good ? cp.meanC - point.referenceC : kNaN);
        obs.push_back(
            {point.referenceC, cp.meanC, cp.meanOhm, cp.stddevC, cp.count, point.settings[channel]});
    }
    if (!session.setup.channels[channel]) {
        Unchanged(p, ChannelFault::NotChosen);
        return p;
    }
    if (pointFault != ChannelFault::None) {
        Unchanged(p, pointFault);
        return p;
    }
    const Procedure procedure = session.setup.procedure;
    if (procedure != Procedure::CheckOnly && WithinAdjustLimit(session.setup, p.errorBeforeC)) {
        Unchanged(p, ChannelFault::WithinAdjustLimit);
        return p;
    }
    if (obs.empty() || DistinctReferences(obs) < PointsNeeded(procedure)) {
        Unchanged(p, ChannelFault::TooFewPoints);
        return p;
    }
    if (procedure == Procedure::CheckOnly) {
        Unchanged(p, ChannelFault::None);
        return p;
    }

    const NominalFit nominal = FitNominal(obs);
    p.nominalOhmAtPoint = nominal.perPoint;
    p.nominalOhm = std::exp(nominal.logOhm);
    p.modelFits = nominal.fits;

    double offsetC = 0.0;
    if (!p.modelFits) {
        // Without the model only the offset can be trusted: each point asks for the offset it had plus
        // the reference's difference from the reading; the mean of those serves every point best.
        for (const auto& o : obs) offsetC += OffsetC(o.settings.offsetCenti) + o.referenceC - o.meanC;
        offsetC /= static_cast<double>(obs.size());
    } else {
        const Curve curve{&obs, p.nominalOhm};
        if (procedure != Procedure::Offset) {
            double b = 0.0;
            if (!ResistanceMoves(obs) || SolveB(curve, &b) == BSearch::NoSolution) {
                Unchanged(p, ChannelFault::NoSolution);
                return p;
            }
            const double rounded = std::round(b);
            if (rounded < 1.0 || rounded > ktr::reg::kBValueWritableMax) {
                Unchanged(p, ChannelFault::BOutOfRange);
                return p;
            }
            p.proposed.bKelvin = static_cast<int>(rounded);
        }
        // The offset is worked out again for the rounded B, so rounding B costs as little as it can.
        offsetC = curve.OffsetFor(p.proposed.bKelvin);
    }
    const double centi = std::round(offsetC / TemperatureStepC());
    if (!std::isfinite(centi) || centi < ktr::reg::kOffsetFieldMin || centi > ktr::reg::kOffsetFieldMax) {
        Unchanged(p, ChannelFault::OffsetOutOfRange);
        return p;
    }
    p.proposed.offsetCenti = static_cast<int>(centi);

    const double newOffsetC = OffsetC(p.proposed.offsetCenti);
    for (const auto& o : obs) {
        const double predicted = p.modelFits
                                     ? DeviceC(o.meanOhm, p.nominalOhm, p.proposed.bKelvin, newOffsetC)
                                     : o.meanC + newOffsetC - OffsetC(o.settings.offsetCenti);
        p.errorAfterC.push_back(predicted - o.referenceC);
    }
    return p;
}

Proposal Solve(const Session& session) {
    Proposal proposal;
    for (int ch = 0; ch < kChannels; ++ch) proposal[ch] = SolveChannel(session, ch);
    return proposal;
}

}  // namespace cal
