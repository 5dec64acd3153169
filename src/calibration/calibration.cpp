/*
 * Turns temperature errors into decisions and converts the module's enums to and from fixed texts.
 * Each enum has one table that both its name function and its parser search, so a name given out
 * parses back to the same value. The decision functions build on each other: one judges a single
 * error, one selects the rule, and two reduce several points to one result. No state is kept
 * between calls.
 */
#include "calibration/calibration.h"

#include <cmath>

namespace cal {

namespace {

struct ProcedureRow {
    Procedure procedure;
    const char* name;
};
constexpr ProcedureRow kProcedures[] = {
    {Procedure::CheckOnly, "check"},
    {Procedure::Offset, "offset"},
    {Procedure::TwoPoint, "two-point"},
    {Procedure::Multi, "multi"},
};

struct RuleRow {
    DecisionRule rule;
    const char* name;
};
constexpr RuleRow kRules[] = {
    {DecisionRule::Simple, "simple"},
    {DecisionRule::GuardBand, "guard-band"},
    {DecisionRule::NonBinary, "non-binary"},
};

struct AsLeftRow {
    AsLeftAt at;
    const char* name;
};
constexpr AsLeftRow kAsLeftAt[] = {
    {AsLeftAt::All, "all"},
    {AsLeftAt::Last, "last"},
};

// How bad a decision is, for the worst of several points.
int Severity(Decision d) {
    switch (d) {
        case Decision::Pass:
            return 1;
        case Decision::ConditionalPass:
            return 2;
        case Decision::Indeterminate:
            return 3;
        case Decision::ConditionalFail:
            return 4;
        case Decision::Fail:
            return 5;
        case Decision::NotDecided:
            break;
    }
    // NotDecided ranks below every real decision, so it can start a search for the worst but never
    // win it; callers must track undecided points separately.
    return 0;
}

}  // namespace

const char* AsLeftAtName(AsLeftAt at) {
    for (const auto& row : kAsLeftAt)
        if (row.at == at) return row.name;
    // A value without a row gets a usable name, whereas the parser returns nothing for an unknown
    // text.
    return "last";
}

std::optional<AsLeftAt> ParseAsLeftAt(const std::string& name) {
    for (const auto& row : kAsLeftAt)
        if (name == row.name) return row.at;
    return std::nullopt;
}

const char* DecisionRuleName(DecisionRule rule) {
    for (const auto& row : kRules)
        if (row.rule == rule) return row.name;
    return "guard-band";
}

std::optional<DecisionRule> ParseDecisionRule(const std::string& name) {
    for (const auto& row : kRules)
        if (name == row.name) return row.rule;
    return std::nullopt;
}

const char* ProcedureName(Procedure procedure) {
    for (const auto& row : kProcedures) {
        if (row.procedure == procedure) {
            return row.name;
        }
    }
    return "check";
}

std::optional<Procedure> ParseProcedure(const std::string& name) {
    for (const auto& row : kProcedures) {
        if (name == row.name) {
            return row.procedure;
        }
    }
    return std::nullopt;
}

Decision Decide(double errorC, double toleranceC, double uncertaintyC) {
    if (!std::isfinite(errorC)) {
        return Decision::NotDecided;
    }
    const double size = std::fabs(errorC);
    // With tolerance 0.05 and uncertainty 0.02, an error of 0.03 or less passes, one above 0.07
    // fails and 0.05 is indeterminate. An uncertainty larger than the tolerance makes this limit
    // negative, so nothing can pass.
    if (size <= toleranceC - uncertaintyC) {
        return Decision::Pass;
    }
    if (size > toleranceC + uncertaintyC) {
        return Decision::Fail;
    }
    return Decision::Indeterminate;
}

Decision Decide(DecisionRule rule, double errorC, double toleranceC, double uncertaintyC) {
    // The uncertainty must be finite even under Simple, which does not use it.
    if (!std::isfinite(errorC) || !std::isfinite(uncertaintyC)) return Decision::NotDecided;
    const double size = std::fabs(errorC);
    switch (rule) {
        case DecisionRule::Simple:
            return size <= toleranceC ? Decision::Pass : Decision::Fail;
        case DecisionRule::GuardBand:
            return Decide(errorC, toleranceC, uncertaintyC);
        case DecisionRule::NonBinary:
            // The limits are tested in ascending order, so each line only sees errors the previous
            // one rejected. At tolerance 0.05 and uncertainty 0.02, 0.04 passes conditionally,
            // 0.06 fails conditionally and 0.08 fails.
            if (size <= toleranceC - uncertaintyC) return Decision::Pass;
            if (size <= toleranceC) return Decision::ConditionalPass;
            if (size <= toleranceC + uncertaintyC) return Decision::ConditionalFail;
            return Decision::Fail;
    }
    return Decision::NotDecided;
}

Decision DecideEach(DecisionRule rule, const std::vector<double>& errorsC,
                    const std::vector<double>& uncertaintiesC, double toleranceC) {
    Decision worst = Decision::NotDecided;
    // Without any points there is nothing to judge, so the result stays NotDecided.
    bool missing = errorsC.empty();
    for (std::size_t i = 0; i < errorsC.size(); ++i) {
        // A point beyond the end of the uncertainty list gets NaN and so counts as undecided.
        const double u = i < uncertaintiesC.size() ? uncertaintiesC[i] : std::nan("");
        const Decision d = Decide(rule, errorsC[i], toleranceC, u);
        if (d == Decision::NotDecided) missing = true;
        if (Severity(d) > Severity(worst)) worst = d;
    }
    // Only a plain Fail outweighs a missing point; a conditional fail beside one still gives
    // NotDecided.
    if (worst == Decision::Fail) return worst;
    return missing ? Decision::NotDecided : worst;
}

Decision DecideAll(const std::vector<double>& errorsC, double toleranceC, double uncertaintyC) {
    double worst = 0.0;
    bool missing = errorsC.empty();
    for (double e : errorsC) {
        if (!std::isfinite(e)) {
            missing = true;
            continue;
        }
        // The sign is kept but only the size is compared: for 0.01, NaN and -0.08, worst becomes
        // -0.08, which fails at tolerance 0.05 and uncertainty 0.02 despite the gap.
        if (std::fabs(e) > std::fabs(worst)) worst = e;
    }
    const Decision known = Decide(worst, toleranceC, uncertaintyC);
    if (known == Decision::Fail) return known;
    return missing ? Decision::NotDecided : known;
}

}  // namespace cal
