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

}  // namespace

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
    if (size <= toleranceC - uncertaintyC) {
        return Decision::Pass;
    }
    if (size > toleranceC + uncertaintyC) {
        return Decision::Fail;
    }
    return Decision::Indeterminate;
}

Decision DecideAll(const std::vector<double>& errorsC, double toleranceC, double uncertaintyC) {
    double worst = 0.0;
    bool missing = errorsC.empty();
    for (double e : errorsC) {
        if (!std::isfinite(e)) {
            missing = true;
            continue;
        }
        if (std::fabs(e) > std::fabs(worst)) worst = e;
    }
    const Decision known = Decide(worst, toleranceC, uncertaintyC);
    if (known == Decision::Fail) return known;
    return missing ? Decision::NotDecided : known;
}

}  // namespace cal
