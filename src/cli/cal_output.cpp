/*
 * Puts the calibration's values into the words and the JSON that the command line gives out.
 * Faults go through a table that pairs a key with a sentence, refusals and decisions through
 * switches with a fallback for values that have no case. Measured figures bound for JSON are
 * rounded by JsonNumber to the resolution of their kind. The functions keep no state between
 * calls, so they can be used in any order.
 */
#include "cli/cal_output.h"

#include <cmath>
#include <cstdio>

#include "calibration/solver.h"
#include "cli/output.h"
#include "transmitter/device_lists.h"
#include "transmitter/register_map.h"

namespace cli {

namespace {

// key is the short name FaultKey gives, text the sentence FaultText gives to people. Changing a
// key changes output that a program may compare, while a text can be reworded.
struct FaultRow {
    cal::ChannelFault fault;
    const char* key;
    const char* text;
};
// None has to stay the first row, because RowOf falls back to row 0: with another row there, a
// fault that is not listed would be described in that row's words.
constexpr FaultRow kFaultRows[] = {
    {cal::ChannelFault::None, "none", ""},
    {cal::ChannelFault::NotChosen, "not_chosen", "not chosen for this session"},
    {cal::ChannelFault::ErrorMarker, "error_marker",
     "the channel reads 错误 (the error marker): no valid reading"},
    {cal::ChannelFault::OpenChannel, "open_channel",
     "open channel: the resistance is at the top of its range"},
    {cal::ChannelFault::NoReading, "no_reading", "no good reading"},
    {cal::ChannelFault::TooFewPoints, "too_few_points", "too few points for the procedure"},
    {cal::ChannelFault::NoSolution, "no_solution",
     "no B value and offset bring the readings to the reference (the B value would not exist)"},
    {cal::ChannelFault::BOutOfRange, "b_out_of_range", "the B value solved for does not fit its register"},
    {cal::ChannelFault::OffsetOutOfRange, "offset_out_of_range",
     "the offset solved for lies outside the field's range"},
    {cal::ChannelFault::NotWritten, "not_written", "the write was not read back as written"},
    {cal::ChannelFault::WithinAdjustLimit, "within_adjust_limit",
     "within the adjustment limit, not adjusted: decided as found"},
};

// The reference points into a constant table and so stays valid for as long as the program runs.
const FaultRow& RowOf(cal::ChannelFault fault) {
    for (const auto& row : kFaultRows)
        if (row.fault == fault) return row;
    return kFaultRows[0];
}

}  // namespace

std::string FaultText(cal::ChannelFault fault) {
    // The limits come from the register map, so the sentence follows the constants. The plus sign
    // is written out because Centi puts no sign before a positive number.
    if (fault == cal::ChannelFault::OffsetOutOfRange)
        return std::string(RowOf(fault).text) + ", " + Centi(ktr::reg::kOffsetFieldMin) + " to +" +
               Centi(ktr::reg::kOffsetFieldMax) + " °C";
    return RowOf(fault).text;
}

// None gives "none" here, whereas FaultText gives an empty text for it.
std::string FaultKey(cal::ChannelFault fault) {
    return RowOf(fault).key;
}

// There is no default label, so compilers that warn about unhandled enum values can point out a
// refusal added without a sentence. Such a value leaves the switch and gets its key as text.
std::string RefusalText(cal::Refusal refusal) {
    switch (refusal) {
        // Empty, so a caller that builds a sentence around the text has to rule out None first.
        case cal::Refusal::None:
            return "";
        case cal::Refusal::NoChannelChosen:
            return "no channel is chosen";
        case cal::Refusal::BadSamples:
            return "a point needs at least one reading";
        case cal::Refusal::BadWindow:
            return "the stability window must be a positive number of seconds";
        case cal::Refusal::BadTolerance:
            return "the tolerance must be a positive number of °C";
        case cal::Refusal::BadUncertainty:
            return "the uncertainty must be a number of °C, 0 or more";
        case cal::Refusal::BadCoverageFactor:
            return "the reference's coverage factor k must be a number from 1 to 10";
        case cal::Refusal::BadDrift:
            return "the reference's drift must be a number of °C, 0 or more";
        case cal::Refusal::BadUniformity:
            return "the medium's uniformity must be a number of °C, 0 or more";
        case cal::Refusal::BadCustomer:
            return "the customer's name must be at most 200 characters on one line";
        case cal::Refusal::BadAmbient:
            return "the ambient temperature must be from -40 to 80 °C";
        case cal::Refusal::BadHumidity:
            return "the humidity must be from 0 to 100 %";
        case cal::Refusal::BadInterval:
            return "the calibration interval must be a whole number of days from 1 to " +
                   std::to_string(cal::kMaxIntervalDays);
        case cal::Refusal::BadAdjustLimit:
            return "the adjustment limit must be a number of °C from 0 to the tolerance";
        case cal::Refusal::BadReference:
            return "the reference temperature is no number, or below absolute zero";
        case cal::Refusal::PointInProgress:
            return "a point is being measured";
        case cal::Refusal::NoPointInProgress:
            return "no point is being measured";
        case cal::Refusal::NotSettling:
            return "the point is already being averaged";
        // This text and several others name commands and options, such as cal apply or --reason,
        // and have to be changed along with the command line.
        case cal::Refusal::CheckOnly:
            return "a check-only session writes nothing: cal apply SESSION decides it as found";
        case cal::Refusal::NoAsFoundPoint:
            return "no point has been taken yet: run cal point SESSION --reference T first";
        case cal::Refusal::NotSolved:
            return "apply needs a proposal: run cal solve SESSION first";
        case cal::Refusal::NothingToWrite:
            return "no channel has a solution to write (cal solve SESSION shows why: too few points, or a "
                   "fault)";
        case cal::Refusal::AlreadyApplied:
            return "the proposal is written: as-found points and a new solve would mix registers";
        case cal::Refusal::NoAsLeftPoint:
            return "the as-left point has not been taken";
        // snprintf is used because std::to_string would print the limit with six decimals. %.0f
        // rounds to whole degrees, so a limit of 2.5 would be shown as 2: a constant with a
        // fraction needs another format. The local buffer is copied into the returned string.
        case cal::Refusal::AsLeftNotAtPoint: {
            char text[160];
            std::snprintf(text, sizeof text,
                          "as left at every point: the reference must be within %.0f °C of an as-found point "
                          "not yet measured as left",
                          cal::kAsLeftNearC);
            return text;
        }
        case cal::Refusal::AsLeftIncomplete:
            return "as left at every point: not every as-found point has been measured as left (cal apply "
                   "SESSION --reference T measures the next)";
        case cal::Refusal::NotRestored:
            return "the as-found registers did not read back";
        case cal::Refusal::Finished:
            return "this session is finished or restored: a new calibration needs a new session";
        case cal::Refusal::Signed:
            return "this session is signed off: it is kept as it is, and its unit is not written to";
        case cal::Refusal::Interrupted:
            return "this session was interrupted";
        case cal::Refusal::NotInterrupted:
            return "this session was not interrupted";
        case cal::Refusal::NoReferenceId:
            return "the reference instrument must be named (--reference-id)";
        case cal::Refusal::BadReferenceId:
            return "the reference instrument's name must be at most " + std::to_string(cal::kMaxNameChars) +
                   " characters on one line";
        case cal::Refusal::NoTechnician:
            return "the technician must be named (--technician)";
        case cal::Refusal::BadTechnician:
            return "the technician's name must be at most " + std::to_string(cal::kMaxNameChars) +
                   " characters on one line";
        case cal::Refusal::BadSessionId:
            return "the session ID must be 1 to " + std::to_string(cal::kMaxNameChars) +
                   " characters on one line";
        case cal::Refusal::BadHardwareId:
            return "the hardware ID must be at most " + std::to_string(cal::kMaxNameChars) +
                   " characters on one line";
        case cal::Refusal::BadNote:
            return "a note is longer than " + std::to_string(cal::kMaxNoteChars) + " characters";
        case cal::Refusal::UncertaintyNotBelowTolerance:
            return "the uncertainty must be less than the tolerance: no channel could pass";
        case cal::Refusal::BadAsFound:
            return "an as-found offset or B value is beyond what the registers hold";
        case cal::Refusal::BadPoint:
            return "a point's reference temperature is no number, or below absolute zero";
        // The sentence takes about 118 of the 127 bytes that fit, with the degree sign counting as
        // two in UTF-8. Longer wording needs a larger buffer, as snprintf cuts the text without an
        // error.
        case cal::Refusal::PointsTooClose: {
            char text[128];
            std::snprintf(text, sizeof text,
                          "an as-found point must be %.0f °C or more from every other one: retake it "
                          "(--retake N --reason TEXT) to measure it again",
                          cal::kMinPointSpacingC);
            return text;
        }
        case cal::Refusal::NoSuchPoint:
            return "the session has no such as-found point";
        case cal::Refusal::NoReason:
            return "a retake or a deletion needs its reason (--reason TEXT)";
        case cal::Refusal::BadReason:
            return "the reason must be at most " + std::to_string(cal::kMaxReasonChars) +
                   " characters on one line";
        case cal::Refusal::NotApplied:
            return "nothing was written nor measured as left: take the points the procedure needs, solve "
                   "and apply, or restore";
        case cal::Refusal::ProposalUnchosen:
            return "the proposal writes a channel the session does not calibrate";
        case cal::Refusal::ProposalOutOfRange:
            return "the proposal holds an offset or B value the registers do not take";
        case cal::Refusal::ProposalNotSolved:
            return "the proposal is not what the points give: run cal solve SESSION again";
        case cal::Refusal::ReferenceOutOfRange:
            return "the reference lies outside the unit's measuring range";
        case cal::Refusal::NotStarted:
            return "the session has not started";
        case cal::Refusal::Busy:
            return "another step is under way";
    }
    // Reached by a value that has no case above, which is then at least shown by its key.
    return cal::RefusalKey(refusal);
}

std::string DecisionText(cal::Decision decision) {
    switch (decision) {
        case cal::Decision::Pass:
            return "pass";
        case cal::Decision::Fail:
            return "fail";
        case cal::Decision::Indeterminate:
            return "indeterminate";
        case cal::Decision::ConditionalPass:
            return "conditional pass";
        case cal::Decision::ConditionalFail:
            return "conditional fail";
        // Leaves the switch for the dash, which a value without a case gets as well.
        case cal::Decision::NotDecided:
            break;
    }
    return "-";
}

// Writes the chosen channels as runs counted from 1: channels 1, 2, 3 and 5 give "1-3,5", two
// neighbours give "1-2", and no channel gives an empty text.
std::string ChannelsText(const std::array<bool, cal::kChannels>& channels) {
    std::string out;
    // The header has no increment because the body moves k itself, by one over an unchosen channel
    // and past the whole run otherwise.
    for (int k = 0; k < cal::kChannels;) {
        if (!channels[k]) {
            ++k;
            continue;
        }
        // end goes to the last channel of the run. For channels 1 to 3, k is 0 and end stops at 2,
        // which writes "1-3" and resumes at index 3. For a lone channel end stays at k and no dash
        // is written.
        int end = k;
        while (end + 1 < cal::kChannels && channels[end + 1]) ++end;
        out +=
            (out.empty() ? "" : ",") + std::to_string(k + 1) + (end > k ? "-" + std::to_string(end + 1) : "");
        k = end + 1;
    }
    return out;
}

// The cast to double keeps the fraction: dividing one int by another would drop the hundredths
// before they are printed.
std::string Centi(int centi) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", centi / double(ktr::reg::kHundredths));
    return text;
}

// Rounds to a fixed number of steps per unit, so the output carries no digits beyond its
// resolution. A temperature of 25.03449 becomes 25034.49 steps, then 25034, and is given as
// 25.034. An uncertainty of 0.01234 keeps four places and is given as 0.0123.
QJsonValue JsonNumber(double value, Resolution resolution) {
    // JSON has no way to write NaN or infinity, so such a value becomes an explicit null and its
    // key stays in the object.
    if (!std::isfinite(value)) return QJsonValue(QJsonValue::Null);
    double steps = 1000.0;
    switch (resolution) {
        case Resolution::Temperature:
            steps = 1000.0;
            break;
        case Resolution::Uncertainty:
            steps = 10000.0;
            break;
        case Resolution::Resistance:
            steps = 10.0;
            break;
        case Resolution::Ratio:
            steps = 100.0;
            break;
    }
    // A value of -0.0004 at 1000 steps rounds to -0.0, and adding +0.0 makes that plain zero. The
    // addition looks idle but must not be tidied away.
    return std::round(value * steps) / steps + 0.0;  // + 0.0: no "-0"
}

// Components are keyed by their source, and insert replaces an existing key, so if a budget listed
// one source twice, the later entry would be the one shown.
QJsonObject BudgetJson(const cal::UncertaintyBudget& budget, double toleranceC) {
    QJsonObject components;
    for (const auto& c : budget.components)
        components.insert(QLatin1String(cal::UncertaintySourceKey(c.source)),
                          JsonNumber(c.standardC, Resolution::Uncertainty));
    // The ratio is worked out from the unrounded expanded uncertainty and rounded afterwards, so
    // it can differ slightly from the quotient of the printed figures. k is passed on unrounded. A
    // ratio that is not finite becomes null.
    return QJsonObject{
        {"components", components},
        {"combined", JsonNumber(budget.combinedC, Resolution::Uncertainty)},
        {"k", budget.k},
        {"expanded", JsonNumber(budget.expandedC, Resolution::Uncertainty)},
        {"tur", JsonNumber(cal::TestUncertaintyRatio(toleranceC, budget.expandedC), Resolution::Ratio)}};
}

// Meant for output and not for the SESSION file, which stores the raw parity and stop-bit codes
// under other keys. SessionOf could not read this form back.
QJsonObject IdentityJson(const cal::Identity& id) {
    // As read gives them: a code that names no setting is null.
    const auto parity = ktr::ParityNameOfCode(id.parityCode);
    const auto stop = ktr::StopBitsOfCode(id.stopBitsCode);
    return QJsonObject{{"id", IdJson(id.hardwareId)},
                       {"address", id.station},
                       {"baud", id.baud},
                       {"parity", parity ? QJsonValue(QString::fromStdString(*parity)) : QJsonValue()},
                       {"stop", stop ? QJsonValue(*stop) : QJsonValue()}};
}

// Channels are keyed by name, as in "CH1", and an unchosen one is left out. The offset is given in
// degrees and not in hundredths, which sets this apart from the array of the same name in the
// SESSION file, where position tells the channel.
QJsonObject SettingsJson(const cal::Settings& s, const std::array<bool, cal::kChannels>& chosen) {
    QJsonObject o;
    for (int k = 0; k < cal::kChannels; ++k)
        if (chosen[k])
            o.insert(QStringLiteral("CH%1").arg(k + 1),
                     QJsonObject{{"offset", s[k].offsetCenti / double(ktr::reg::kHundredths)},
                                 {"b", s[k].bKelvin}});
    return o;
}

}  // namespace cli
