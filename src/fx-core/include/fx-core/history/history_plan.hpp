#pragma once

// Sizes of a processor's history buffers from lengths in milliseconds, fixed
// when a graph is compiled and turned into zeroed buffers when its runtime
// is built. Each buffer keeps 3 samples of headroom past its length so that
// the interpolating readers stay inside it.

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "fx-core/history/history_buffer.hpp"

namespace velloran::fx {

// The history builders fail with the storage layout error.
using HistoryLayoutError = dsp::StorageLayoutError;

template <std::size_t N>
struct HistoryPlan {
  std::array<std::uint64_t, N> samples{};
  // 4 per sample.
  std::array<std::uint64_t, N> bytes{};
  std::uint64_t total_bytes = 0;
  // Buffers with a nonzero sample count: the allocations the plan makes.
  std::uint64_t buffers = 0;

  dsp::StorageSize storage() const { return {total_bytes, buffers}; }
};

// ceil(length x rate x 0.001) + 3 samples per buffer; a buffer of 2^61
// samples or more, or a total that leaves u64, is a layout overflow.
template <std::size_t N>
base::Result<HistoryPlan<N>, HistoryLayoutError> plan_history(const std::array<double, N>& lengths_ms,
                                                             double sample_rate);

base::Result<HistoryPlan<2>, HistoryLayoutError> plan_two(double a_ms, double b_ms, double sample_rate);
base::Result<HistoryPlan<4>, HistoryLayoutError> plan_four(const std::array<double, 4>& lengths_ms,
                                                          double sample_rate);
base::Result<HistoryPlan<6>, HistoryLayoutError> plan_six(const std::array<double, 6>& lengths_ms,
                                                         double sample_rate);
base::Result<HistoryPlan<8>, HistoryLayoutError> plan_eight(const std::array<double, 8>& lengths_ms,
                                                           double sample_rate);

// Exactly sized, zeroed buffers in plan order.
template <std::size_t N>
std::array<HistoryBuffer, N> allocate_history_buffers(const HistoryPlan<N>& plan) {
  static_assert(N == 2 || N == 4 || N == 6 || N == 8);
  std::array<HistoryBuffer, N> buffers;
  for (std::size_t i = 0; i < N; ++i) {
    if (plan.samples[i] > SIZE_MAX / sizeof(float)) base::panic("history buffer outside the address space");
    buffers[i] = new_history_buffer(static_cast<std::size_t>(plan.samples[i]));
  }
  return buffers;
}

// The stereo chorus pair: 78 ms each at the rate made 48000 when not finite
// and held to 8000..384000.
base::Result<std::array<HistoryBuffer, 2>, HistoryLayoutError> new_history_pair(double sample_rate);
// The pattern delay pair: 6000 ms each at the rate as given.
base::Result<std::array<HistoryBuffer, 2>, HistoryLayoutError> new_long_history_pair(double sample_rate);

base::Result<HistoryPlan<2>, HistoryLayoutError> plan_stereo_chorus_history(double sample_rate);
base::Result<HistoryPlan<2>, HistoryLayoutError> plan_pattern_delay_history(double sample_rate);

}  // namespace velloran::fx
