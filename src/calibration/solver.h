// Works out, per channel, the registers that bring the device's own computation to the reference: the
// device's nominal resistance from its as-found readings, then the offset (one point) or the B value and
// offset (two points exactly, more by least squares), rounded to what the registers hold.
#pragma once

#include <vector>

#include "calibration/calibration.h"

namespace cal {

// Reference temperatures closer than this count as one point when B is solved: their readings differ
// by little more than the registers' resolution, so they say nothing sound about B.
inline constexpr double kMinPointSpacingC = 1.0;

// Distinct reference temperatures a procedure needs: 0 for check only, 1, 2, or 3.
int PointsNeeded(Procedure procedure);

// Whether every as-found error lies within the setup's adjustment limit (none given: never); an error
// that is no number is within nothing.
bool WithinAdjustLimit(const Setup& setup, const std::vector<double>& errorsBeforeC);

// One channel (index 0..7) from the session's as-found points (Phase::AsFound, in order); the
// proposal's error vectors hold one entry per such point.
ChannelProposal SolveChannel(const Session& session, int channel);

// A channel within the adjustment limit keeps its as-found registers (ChannelFault::WithinAdjustLimit),
// whether or not its points would solve.
//
// Every channel; channels not chosen get ChannelFault::NotChosen.
Proposal Solve(const Session& session);

}  // namespace cal
