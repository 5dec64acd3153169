/*
 * Compares two fits of one solved channel over its as-found points: the residuals of the B
 * equation, copied from the session's proposal, and those of a three-term fit worked out here by
 * least squares. FitOverSpan collects the channel's resistances and reference temperatures and
 * passes them to SteinhartHartResiduals, which keeps no state. The proposal must be in the session
 * first, or there is no result.
 */
#include "calibration/span_fit.h"

#include <array>
#include <cmath>

#include "calibration/device_model.h"

namespace cal {

std::vector<double> SteinhartHartResiduals(const std::vector<double>& ohm,
                                           const std::vector<double>& referenceC) {
    const std::size_t n = ohm.size();
    if (n < 3 || referenceC.size() != n) return {};
    // Least squares on the columns 1, L, L^3 (L = ln R) against 1/T, by modified Gram-Schmidt: the
    // columns are nearly parallel over a thermistor's range, which normal equations would square.
    std::array<std::vector<double>, 3> q;
    std::vector<double> y(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!(ohm[i] > 0.0) || !std::isfinite(ohm[i]) || !std::isfinite(referenceC[i])) return {};
        const double l = std::log(ohm[i]);
        q[0].push_back(1.0);
        q[1].push_back(l);
        q[2].push_back(l * l * l);
        y[i] = 1.0 / (referenceC[i] + kKelvinAtZeroC);
    }
    double r[3][3] = {};
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < j; ++k) {
            double dot = 0.0;
            for (std::size_t i = 0; i < n; ++i) dot += q[k][i] * q[j][i];
            r[k][j] = dot;
            for (std::size_t i = 0; i < n; ++i) q[j][i] -= dot * q[k][i];
        }
        double norm = 0.0;
        for (double v : q[j]) norm += v * v;
        norm = std::sqrt(norm);
        // Negated so that a norm that is no number fails too. Three points at two distinct
        // resistances stop here: nothing but rounding is left of the third column.
        if (!(norm > 1e-12 * (1.0 + std::fabs(r[0][j])))) return {};  // the points do not fix the fit
        r[j][j] = norm;
        for (double& v : q[j]) v /= norm;
    }
    double qty[3];
    for (int j = 0; j < 3; ++j) {
        qty[j] = 0.0;
        for (std::size_t i = 0; i < n; ++i) qty[j] += q[j][i] * y[i];
    }
    // r is upper triangular, so the last coefficient stands alone and each earlier one needs those
    // after it.
    double coef[3];
    for (int j = 2; j >= 0; --j) {
        double v = qty[j];
        for (int k = j + 1; k < 3; ++k) v -= r[j][k] * coef[k];
        coef[j] = v / r[j][j];
    }
    std::vector<double> residuals;
    for (std::size_t i = 0; i < n; ++i) {
        const double l = std::log(ohm[i]);
        const double fitted = 1.0 / (coef[0] + coef[1] * l + coef[2] * l * l * l) - kKelvinAtZeroC;
        residuals.push_back(fitted - referenceC[i]);
    }
    return residuals;
}

std::optional<SpanFit> FitOverSpan(const Session& session, int channel) {
    if (!session.proposal || channel < 0 || channel >= kChannels) return std::nullopt;
    const ChannelProposal& p = (*session.proposal)[static_cast<std::size_t>(channel)];
    if (p.fault != ChannelFault::None || static_cast<int>(p.errorAfterC.size()) < kSpanFitPoints)
        return std::nullopt;
    SpanFit fit;
    fit.bResidualC = p.errorAfterC;
    // With a tolerance of 0.3 the limit is 0.1, so a residual of -0.12 sets the flag.
    for (double r : fit.bResidualC)
        if (std::fabs(r) > session.setup.toleranceC / 3.0) fit.spanTooWide = true;
    std::vector<double> ohm, reference;
    // Same order as errorAfterC, so index i means one point in both residual vectors.
    for (const Point& point : session.points) {
        if (point.phase != Phase::AsFound) continue;
        ohm.push_back(point.channels[static_cast<std::size_t>(channel)].meanOhm);
        reference.push_back(point.referenceC);
    }
    // An empty result here does not void the B residuals, which are returned all the same.
    fit.steinhartHartResidualC = SteinhartHartResiduals(ohm, reference);
    return fit;
}

}  // namespace cal
