#pragma once

// The echo canceller's fixed numbers, written once. They are part of its behaviour: the
// suppression curve and the level steps were tuned with exactly these values.

#include <array>

namespace morvelta::echo {

inline constexpr int kFrameSamples = 256;  // the DCT size
inline constexpr int kHopSamples = 64;     // overlap factor 4
inline constexpr int kOverlap = 4;
inline constexpr int kSpectrumHopSamples = 85;  // the block spectrum's hop, 256 / 3
inline constexpr int kHalfBins = kFrameSamples / 2;
inline constexpr int kActivityHistory = 8;

// Block sizes the canceller handles: from the block spectrum's minimum of 768 samples to
// below 6016, where the far analysis would reach 200 frames.
inline constexpr int kMinBlockSamples = 768;
inline constexpr int kMaxBlockSamples = 6015;

inline constexpr double kStartCoupling = 0.5;
inline constexpr double kStartFloor = 1000.0;

// Suppression level: the first i with 0.5 * rms(D) < kLevelThreshold[i], else 9.
inline constexpr std::array<double, 9> kLevelThreshold = {0.03, 0.06, 0.08, 0.11, 0.14,
                                                          0.17, 0.2,  0.25, 0.3};
inline constexpr int kMaxLevel = 9;
// Per integer level: the measure range mapped onto the gain curve and the smallest gain.
inline constexpr std::array<double, 10> kMeasureLow = {0.5, 0.2, 0.1, 0.1, 0.1,
                                                       0.1, 0.1, 0.1, 0.1, 0.1};
inline constexpr std::array<double, 10> kMeasureHigh = {8.0, 2.5, 2.0, 1.7, 1.5,
                                                        1.3, 1.1, 0.9, 0.7, 0.6};
inline constexpr std::array<double, 10> kMinGain = {0.01, 0.03, 0.1, 0.2, 0.3,
                                                    0.4,  0.45, 0.5, 0.5, 0.5};

// The gain curve's pi, as the canceller was tuned with it.
inline constexpr double kCurvePi = 3.1415;
inline constexpr double kGolden = 0.618;
inline constexpr double kGoldenMinor = 0.382;
inline constexpr double kMinActivity = kGoldenMinor;

// Floor tracking: fast during the first blocks after Init, slow afterwards.
inline constexpr int kSettleBlocks = 100;
inline constexpr double kFarFloorRateSettling = 0.1;
inline constexpr double kFarFloorRate = 0.02;
inline constexpr double kNearFloorRateSettling = 0.7;
inline constexpr double kNearFloorRate = 0.1;
inline constexpr double kFloorGrowthSettling = 1.02;
inline constexpr double kFloorGrowth = 1.005;
inline constexpr double kFarFloorShare = 0.2;

}  // namespace morvelta::echo
