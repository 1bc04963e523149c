#pragma once

// The size of a comb resonator's delay history: one period of its lowest
// frequency at the given rate, plus guard samples for the interpolated read.

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "synth-core/synth/comb/comb_history_error.hpp"

namespace velloran::synth {

// The highest internal rate a comb runs at; shape validation sizes every
// history there.
inline constexpr double kCombMaximumSampleRate = 1536000.0;
inline constexpr std::uint64_t kCombGuardSamples = 4;
inline constexpr std::uint64_t kCombSampleBytes = 8;

struct CombHistoryLayout {
  double sample_rate = 0.0;
  // ceil(sample_rate / minimum_frequency_hz) + kCombGuardSamples.
  std::uint64_t capacity = 0;
  // capacity * kCombSampleBytes.
  std::uint64_t bytes = 0;
  std::uint16_t minimum_frequency_hz = 0;
  friend bool operator==(const CombHistoryLayout&, const CombHistoryLayout&) = default;
};

// Tests the rate (finite, 8000..=1536000 Hz), then the minimum (20..=1000 Hz),
// then that the capacity and its byte count fit 64 bits.
base::Result<CombHistoryLayout, CombHistoryError> plan_comb_history(double sample_rate,
                                                                    std::uint16_t minimum_frequency_hz);

// The record rendering of broken-invariant messages:
// `CombLayout { sample_rate: 48000.0, minimum_frequency_hz: 20, capacity: 2404, bytes: 19232 }`.
std::string debug_comb_history_layout(const CombHistoryLayout& layout);

// The capacity for a history of ceil(periods) samples plus the guard samples,
// refused when it or its byte count does not fit 64 bits. Within the accepted
// rates and minimums it always fits.
base::Result<std::uint64_t, CombHistoryError> comb_history_capacity(double periods);

}  // namespace velloran::synth
