/*
 * Works out how many samples and bytes a set of history buffers needs at a sample rate, and
 * reports overflow as an error instead of wrapping. The fixed-size wrappers all lead to one
 * template, and the chorus and pattern delay add their own lengths in milliseconds. The pair
 * builders plan first and then allocate from the plan.
 */
#include "fx-core/history/history_plan.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {
namespace {

constexpr std::uint64_t kLargestBuffer = std::uint64_t{1} << 61;

std::uint64_t saturating_whole(double value) {
  // The negated test sends NaN to 0 along with zero and negative values. The next line catches
  // 2^64 and above, since converting a double that doesn't fit the integer is undefined.
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

double chorus_rate(double sample_rate) {
  // Clamping would let NaN through, so non-finite rates are replaced first.
  if (!std::isfinite(sample_rate)) return 48000.0;
  return std::clamp(sample_rate, 8000.0, 384000.0);
}

}  // namespace

template <std::size_t N>
base::Result<HistoryPlan<N>, HistoryLayoutError> plan_history(const std::array<double, N>& lengths_ms,
                                                             double sample_rate) {
  HistoryPlan<N> plan;
  for (std::size_t i = 0; i < N; ++i) {
    // A partial frame rounds up. For 78 ms at 48000 this gives 3744, so 3747 samples and 14988
    // bytes per buffer.
    const std::uint64_t whole = saturating_whole(std::ceil(lengths_ms[i] * sample_rate * 0.001));
    // Keeps samples below 2^61, so the addition of 3 and the multiplication by 4 can't wrap.
    if (whole >= kLargestBuffer - 3) return base::unexpected(HistoryLayoutError::CapacityOverflow);
    const std::uint64_t samples = whole + 3;
    const std::uint64_t bytes = samples * 4;
    // Tested before adding, because the unsigned sum would wrap silently. Each buffer is under
    // 2^63 bytes, so two always fit but larger sets may not.
    if (plan.total_bytes > UINT64_MAX - bytes) {
      return base::unexpected(HistoryLayoutError::CapacityOverflow);
    }
    plan.samples[i] = samples;
    plan.bytes[i] = bytes;
    plan.total_bytes += bytes;
    plan.buffers += samples != 0 ? 1 : 0;
  }
  return plan;
}

// The template's body is in this source file, so other sources can link only against the sizes
// instantiated here.
template base::Result<HistoryPlan<2>, HistoryLayoutError> plan_history(const std::array<double, 2>&, double);
template base::Result<HistoryPlan<4>, HistoryLayoutError> plan_history(const std::array<double, 4>&, double);
template base::Result<HistoryPlan<6>, HistoryLayoutError> plan_history(const std::array<double, 6>&, double);
template base::Result<HistoryPlan<8>, HistoryLayoutError> plan_history(const std::array<double, 8>&, double);

base::Result<HistoryPlan<2>, HistoryLayoutError> plan_two(double a_ms, double b_ms, double sample_rate) {
  return plan_history<2>({a_ms, b_ms}, sample_rate);
}
base::Result<HistoryPlan<4>, HistoryLayoutError> plan_four(const std::array<double, 4>& lengths_ms,
                                                          double sample_rate) {
  return plan_history<4>(lengths_ms, sample_rate);
}
base::Result<HistoryPlan<6>, HistoryLayoutError> plan_six(const std::array<double, 6>& lengths_ms,
                                                         double sample_rate) {
  return plan_history<6>(lengths_ms, sample_rate);
}
base::Result<HistoryPlan<8>, HistoryLayoutError> plan_eight(const std::array<double, 8>& lengths_ms,
                                                           double sample_rate) {
  return plan_history<8>(lengths_ms, sample_rate);
}

base::Result<HistoryPlan<2>, HistoryLayoutError> plan_stereo_chorus_history(double sample_rate) {
  return plan_two(78.0, 78.0, chorus_rate(sample_rate));
}

// Unlike the chorus, the rate is used as given: NaN or a negative rate plans the minimum of 3
// samples per buffer, and an infinite one returns CapacityOverflow.
base::Result<HistoryPlan<2>, HistoryLayoutError> plan_pattern_delay_history(double sample_rate) {
  return plan_two(6000.0, 6000.0, sample_rate);
}

base::Result<std::array<HistoryBuffer, 2>, HistoryLayoutError> new_history_pair(double sample_rate) {
  const HistoryPlan<2> plan = VL_TRY(plan_stereo_chorus_history(sample_rate));
  return allocate_history_buffers(plan);
}

base::Result<std::array<HistoryBuffer, 2>, HistoryLayoutError> new_long_history_pair(double sample_rate) {
  const HistoryPlan<2> plan = VL_TRY(plan_pattern_delay_history(sample_rate));
  return allocate_history_buffers(plan);
}

}  // namespace velloran::fx
