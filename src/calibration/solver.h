// Works out, per channel, the registers that bring the device's own computation to the reference: the
// device's nominal resistance from its as-found readings, then the offset (one point) or the B value and
// offset (two points exactly, more by least squares), rounded to what the registers hold.
#pragma once

#include "calibration/calibration.h"

namespace cal {

// Reference temperatures closer than this count as one point when B is solved: their readings differ
// by little more than the registers' resolution, so they say nothing sound about B.
inline constexpr double kMinPointSpacingC = 1.0;

// Distinct reference temperatures a procedure needs: 0 for check only, 1, 2, or 3.
int PointsNeeded(Procedure procedure);

// One channel (index 0..7) from the session's as-found points (Phase::AsFound, in order); the
// proposal's error vectors hold one entry per such point.
ChannelProposal SolveChannel(const Session& session, int channel);

// Every channel; channels not chosen get ChannelFault::NotChosen.
Proposal Solve(const Session& session);

}  // namespace cal
