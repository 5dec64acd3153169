/*
 * Builds the uncertainty budget of one channel at one point. PointBudget gathers the inputs from
 * the setup and the point, and Budget turns each into a standard uncertainty, adds their squares
 * and expands the root; TestUncertaintyRatio weighs a tolerance against such a result. A
 * contribution that cannot be known becomes NaN and runs through the sums, so the whole budget
 * reads as unknown instead of too small.
 */
#include "calibration/uncertainty.h"

#include <cmath>
#include <limits>

namespace cal {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SourceRow {
    UncertaintySource source;
    const char* key;
};
constexpr SourceRow kSources[] = {
    {UncertaintySource::Reference, "reference"},
    {UncertaintySource::ReferenceDrift, "reference_drift"},
    {UncertaintySource::Repeatability, "repeatability"},
    {UncertaintySource::Resolution, "resolution"},
    {UncertaintySource::MediumStability, "medium_stability"},
    {UncertaintySource::MediumUniformity, "medium_uniformity"},
};

}  // namespace

const char* UncertaintySourceKey(UncertaintySource source) {
    for (const auto& row : kSources)
        if (row.source == source) return row.key;
    return "reference";
}

UncertaintyBudget Budget(const BudgetInputs& in) {
    UncertaintyBudget b;
    const double sqrt3 = std::sqrt(3.0);
    const bool measured = in.readings > 0 && std::isfinite(in.readingStddevC);
    b.components.push_back(
        {UncertaintySource::Reference, in.referenceK > 0.0 ? in.referenceExpandedC / in.referenceK : kNaN});
    // Left out when zero, unlike the uniformity, which is listed even then. A bound of 0.03 gives
    // 0.03 / sqrt(3) = 0.017.
    if (in.referenceDriftC != 0.0)
        b.components.push_back({UncertaintySource::ReferenceDrift, std::fabs(in.referenceDriftC) / sqrt3});
    b.components.push_back({UncertaintySource::Repeatability,
                            measured ? in.readingStddevC / std::sqrt(double(in.readings)) : kNaN});
    b.components.push_back({UncertaintySource::Resolution, kResolutionC / std::sqrt(12.0)});
    // The reference's scatter comes first, then the channel's own; with neither the budget is
    // unknown.
    const double stability = std::isfinite(in.referenceStddevC) ? in.referenceStddevC
                             : measured                         ? in.readingStddevC
                                                                : kNaN;
    b.components.push_back({UncertaintySource::MediumStability, stability});
    b.components.push_back({UncertaintySource::MediumUniformity, std::fabs(in.uniformityC) / sqrt3});
    double sum = 0.0;
    for (const auto& c : b.components) sum += c.standardC * c.standardC;  // NaN stays NaN
    b.combinedC = std::sqrt(sum);
    b.expandedC = b.k * b.combinedC;
    return b;
}

UncertaintyBudget PointBudget(const Setup& setup, const Point& point, int channel) {
    const ChannelPoint& cp = point.channels[static_cast<std::size_t>(channel)];
    BudgetInputs in;
    in.referenceExpandedC = setup.uncertaintyC;
    in.referenceK = setup.referenceK;
    in.referenceDriftC = setup.referenceDriftC;
    in.readingStddevC = cp.stddevC;
    // A channel with a fault counts as having no readings, even if some were good and averaged.
    in.readings = cp.fault == ChannelFault::None ? cp.count : 0;
    // The reference's own readings give the medium's scatter; without them the channel's stands for it.
    in.referenceStddevC = point.referenceStddevC;
    in.uniformityC = setup.uniformityC;
    return Budget(in);
}

double TestUncertaintyRatio(double toleranceC, double expandedC) {
    // Zero would divide to infinity and pass for a perfect ratio; 0.1 over 0.025 gives 4.
    if (!std::isfinite(expandedC) || !(expandedC > 0.0)) return kNaN;
    return toleranceC / expandedC;
}

}  // namespace cal
