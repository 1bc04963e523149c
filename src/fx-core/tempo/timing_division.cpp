/*
 * Holds the table of note divisions, with lengths in quarter-note beats, and converts beats to
 * milliseconds or samples; zero beats stand for free time.
 */
#include "fx-core/tempo/timing_division.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace velloran::fx {

const std::array<TimingDivision, kTimingDivisionCount>& timing_divisions() {
  static constexpr std::array<TimingDivision, kTimingDivisionCount> kDivisions = {{
      {"Free time", 0.0},
      {"1/4", 1.0},
      {"1/8D", 0.75},
      {"1/4T", 2.0 / 3.0},
      {"1/8", 0.5},
      {"1/16D", 0.375},
      {"1/8T", 1.0 / 3.0},
      {"1/16", 0.25},
  }};
  return kDivisions;
}

// The index is checked before the table is read, so 8 and above panic.
const TimingDivision& timing_division(std::size_t index) {
  if (index >= kTimingDivisionCount) base::panic("timing division index above 7");
  return timing_divisions()[index];
}

double division_milliseconds(const TimingDivision& division, double tempo_bpm) {
  return division.beats * 60000.0 / tempo_bpm;
}

// Zero beats select the given milliseconds, unclamped; 0.75 beats at 120 BPM give 375 ms, or 18000
// samples at 48000 Hz.
double delay_samples_from_beats(double milliseconds, double beats, double tempo_bpm,
                                double sample_rate) {
  const double ms = beats != 0.0 ? std::clamp(beats * 60000.0 / tempo_bpm, 1.0, 2000.0) : milliseconds;
  return ms * sample_rate * 0.001;
}

}  // namespace velloran::fx
