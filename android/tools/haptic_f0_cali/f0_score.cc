/*
 * Reduces accelerometer samples to one number per trial and picks the largest. TrialScore measures
 * against the baseline that RestLevel averages, and Winner compares the sums.
 */
#include "f0_score.h"

#include <cmath>

namespace haptic {

float RestLevel(const std::vector<float>& rest) {
  if (rest.empty()) return 0;
  float sum = 0;
  for (float z : rest) sum += z;
  return sum / static_cast<float>(rest.size());
}

float TrialScore(const std::vector<float>& trial, float rest, FILE* abs_log) {
  float sum = 0;
  // The second bound lets a trial shorter than the window be scored on what it has.
  for (size_t i = kScoreFirst; i < kScoreEnd && i < trial.size(); ++i) {
    if (trial[i] == 0) continue;
    float deviation = std::fabs(trial[i] - rest);
    if (abs_log != nullptr) fprintf(abs_log, "Gz abs val [%zu] = %9.4f\n", i, deviation);
    sum += deviation;
  }
  return sum;
}

// Scores 5, 9 and 9 give 1, as a tie keeps the earlier trial. best must point to a float.
size_t Winner(const std::vector<float>& scores, float* best) {
  size_t winner = 0;
  *best = scores.empty() || scores[0] < 0 ? 0 : scores[0];
  for (size_t i = 1; i < scores.size(); ++i) {
    if (scores[i] > *best) {
      *best = scores[i];
      winner = i;
    }
  }
  return winner;
}

}  // namespace haptic
