#pragma once

// The tempo divisions of the tempo-synchronised effects, and delay times
// given in beats.

#include <array>
#include <cstddef>
#include <string_view>

namespace velloran::fx {

struct TimingDivision {
  std::string_view name;
  // 0 for "Free time": the effect uses its own time or rate.
  double beats = 0;
};

inline constexpr std::size_t kTimingDivisionCount = 8;
const std::array<TimingDivision, kTimingDivisionCount>& timing_divisions();
// The division at `index`; an index above 7 stops the program.
const TimingDivision& timing_division(std::size_t index);
double division_milliseconds(const TimingDivision& division, double tempo_bpm);

// Samples of a delay given in milliseconds, or in beats when `beats` is not
// 0 (then held to 1..2000 ms at the tempo).
double delay_samples_from_beats(double milliseconds, double beats, double tempo_bpm,
                                double sample_rate);

}  // namespace velloran::fx
