#pragma once

// The echo canceller's scalar decisions, kept apart from the signal paths so that each rule
// can be checked on its own.

namespace morvelta::echo {

// The level a block asks for: the first i with 0.5 * rms(D) < kLevelThreshold[i], else 9.
int SuppressionTarget(double half_rms_measure);

// The suppression level after a block that asked for `target`: it follows upward at once and
// falls in steps that shrink as it gets lower (7 -> 2 takes twelve blocks), never below the
// target.
double NextSuppressionLevel(double level, int target);

// The echo level factor from the mean calibrated coupling: 0.3 for a faint echo up to 1.0.
double EchoLevelFactor(double mean_coupling);

// Far activity of `Suppress` from the far frame mean f and the mean far floor g.
double FarActivity(double f, double g);
// The same for `SuppressWhole`, with its own thresholds and an absolute scale for a floor
// below 50.
double FarActivityWhole(double f, double g);

}  // namespace morvelta::echo
