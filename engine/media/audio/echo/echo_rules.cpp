/*
 * Stateless threshold rules turn a block's measurements into suppression strength. A measure picks
 * a whole-number target, and a second rule moves the caller's fractional level towards it, so the
 * caller must carry that level between blocks. Echo factor and far activity are computed
 * independently.
 */
#include "engine/media/audio/echo/echo_rules.h"

#include <algorithm>

#include "engine/media/audio/echo/echo_constants.h"

namespace morvelta::echo {

int SuppressionTarget(double half_rms_measure) {
  for (int i = 0; i < static_cast<int>(kLevelThreshold.size()); ++i) {
    // Strict comparison: exactly 0.03 gives level 1.
    if (half_rms_measure < kLevelThreshold[i]) return i;
  }
  return kMaxLevel;
}

double NextSuppressionLevel(double level, int target) {
  const double n = target;
  const double l = level;
  if (n >= l) return n;
  double next;
  // The gap picks the step: from 4, target 2 takes off 0.3, target 1 0.5, target 0 0.8.
  if (n >= l - 2) {
    if (l > 5) {
      next = l - 0.2;
    } else if (l > 3) {
      next = l - 0.3;
    } else if (l <= 1) {
      next = n;
    } else {
      next = l - 0.5;
    }
  } else if (n >= l - 3) {
    if (l > 5) {
      next = l - 0.3;
    } else if (l > 3) {
      next = l - 0.5;
    } else if (l > 1) {
      next = l - 0.8;
    } else {
      next = n;
    }
  } else {
    if (l > 5) {
      next = l - 0.5;
    } else if (l > 3) {
      next = l - 0.8;
    } else if (l > 1.3) {
      next = l - 1.3;
    } else {
      next = n;
    }
  }
  // Stops overshoot: 2.3 - 0.5 = 1.8 is held at target 2.
  return std::max(next, n);
}

double EchoLevelFactor(double d) {
  if (d < 0.2) return 0.3;
  if (d < 0.3) return 0.5;
  if (d < 0.4) return 0.7;
  if (d < 0.5) return 0.8;
  if (d < 0.6) return 0.85;
  if (d < 0.8) return 0.9;
  if (d < 1.0) return 0.95;
  if (d < 1.5) return 0.98;
  return 1.0;
}

double FarActivity(double f, double g) {
  if (f > 1.5 * g) return 1.0;
  if (f > g) return (f - g) / (1.5 * g);
  return 0.0;
}

double FarActivityWhole(double f, double g) {
  // Matches the relative rule at g = 50 (limits 100 and 125, slope 1/125), so the branches meet
  // there.
  if (g < 50.0) {
    if (f > 125.0) return 1.0;
    if (f > 100.0) return (f - 100.0) * 0.008;
    return 0.0;
  }
  if (f > 2.5 * g) return 1.0;
  if (f > 2.0 * g) return (f - 2.0 * g) / (2.5 * g);
  return 0.0;
}

}  // namespace morvelta::echo
