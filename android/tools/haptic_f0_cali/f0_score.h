// Scoring of the calibration trials from accelerometer z samples.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

namespace haptic {

inline constexpr size_t kScoreFirst = 50;  // samples 50 to 249 of a trial
inline constexpr size_t kScoreEnd = 250;

// The mean of the rest samples (0 when there are none).
float RestLevel(const std::vector<float>& rest);

// The sum of |sample - rest| over the trial's scored window, skipping
// samples that are 0 (reads that delivered no event). Each deviation used
// is logged to abs_log.
float TrialScore(const std::vector<float>& trial, float rest, FILE* abs_log);

// The winning trial: the first with the greatest score; a trial must beat
// max(score of trial 0, 0) strictly to win.
size_t Winner(const std::vector<float>& scores, float* best);

}  // namespace haptic
