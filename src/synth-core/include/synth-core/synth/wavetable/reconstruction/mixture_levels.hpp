#pragma once

// The level ranges of a wavetable mixture plan: level i serves the
// fundamentals in [start, start + span) that keep all c_i of its harmonics
// below the band limit b.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velloran::synth {

struct MixtureLevelEntry {
  std::uint64_t harmonics = 0;  // c
  double start = 0.0;
  double span = 0.0;
  // The level's frame tables, one per frame (owned by the template).
  std::span<const std::vector<float>> tables;
};

// Level 0: start 0.5 b / c_0, span b / c_0 - start; level i: start
// b / c_(i-1), span b / c_i - start. The template must hold `levels` counts
// and table lists (a broken invariant otherwise).
std::vector<MixtureLevelEntry> plan_mixture_levels(std::size_t levels, std::span<const std::uint64_t> harmonics,
                                                   std::span<const std::vector<std::vector<float>>> tables,
                                                   double band_limit);

}  // namespace velloran::synth
