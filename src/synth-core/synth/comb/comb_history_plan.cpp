/*
 * Turns a sample rate and a lowest frequency into the buffer size a comb needs. The longest period
 * in samples fixes the length, guard samples are added, and the byte size follows. Range checks
 * come before the division and overflow checks before each sum or product, so the layout holds no
 * wrapped figure.
 */
#include "synth-core/synth/comb/comb_history_plan.hpp"

#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace velloran::synth {

base::Result<std::uint64_t, CombHistoryError> comb_history_capacity(double periods) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // 2^64 as a double: a ceiling at or above it (or NaN) has no 64-bit count.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  // Rounding up keeps a fractional period inside the buffer: 44100 / 1000 = 44.1 gives 45, plus
  // the guard samples.
  const double samples = std::ceil(periods);
  if (!(samples >= 0.0 && samples < kTwoTo64)) return base::unexpected(CombHistoryError::CapacityOverflow);
  const auto length = static_cast<std::uint64_t>(samples);
  if (length > kMax - kCombGuardSamples) return base::unexpected(CombHistoryError::CapacityOverflow);
  const std::uint64_t capacity = length + kCombGuardSamples;
  // Dividing the maximum keeps the test itself from wrapping; plan_comb_history relies on it when
  // it multiplies capacity into bytes.
  if (capacity > kMax / kCombSampleBytes) return base::unexpected(CombHistoryError::CapacityOverflow);
  return capacity;
}

base::Result<CombHistoryLayout, CombHistoryError> plan_comb_history(double sample_rate,
                                                                    std::uint16_t minimum_frequency_hz) {
  if (!std::isfinite(sample_rate) || sample_rate < 8000.0 || sample_rate > kCombMaximumSampleRate) {
    return base::unexpected(CombHistoryError::RateOutOfRange);
  }
  if (minimum_frequency_hz < 20 || minimum_frequency_hz > 1000) {
    return base::unexpected(CombHistoryError::MinimumOutOfRange);
  }
  const auto capacity = comb_history_capacity(sample_rate / static_cast<double>(minimum_frequency_hz));
  if (!capacity) return base::unexpected(capacity.error());
  return CombHistoryLayout{sample_rate, *capacity, *capacity * kCombSampleBytes, minimum_frequency_hz};
}

std::string debug_comb_history_layout(const CombHistoryLayout& layout) {
  return base::DebugStruct("CombLayout")
      .field("sample_rate", base::debug_float(layout.sample_rate))
      .field("minimum_frequency_hz", layout.minimum_frequency_hz)
      .field("capacity", layout.capacity)
      .field("bytes", layout.bytes)
      .finish();
}

}  // namespace velloran::synth
