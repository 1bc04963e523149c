/*
 * Steps fixed-size groups of smoothers once per call and returns their new values in input order.
 * The pointers are dereferenced unchecked, so they must be non-null, and a smoother listed twice
 * advances twice.
 */
#include "fx-core/smoothing/smoother_batch.hpp"

#include <span>

namespace velloran::fx {
namespace {

template <std::size_t N>
std::array<float, N> snapping(const std::array<ParameterSmoother*, N>& smoothers) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = step_smoother_snapping(*smoothers[i]).first;
  return out;
}

}  // namespace

std::array<float, 5> step_smoothers_5(const std::array<ParameterSmoother*, 5>& smoothers) {
  return snapping(smoothers);
}

std::array<float, 3> step_smoothers_3(const std::array<ParameterSmoother*, 3>& smoothers) {
  return snapping(smoothers);
}

std::array<double, 4> step_gated_smoothers_4(const std::array<ParameterSmoother*, 4>& smoothers) {
  std::array<double, 4> out{};
  // Keeps the value and drops the returned floor; a fading smoother reaches exact zero here.
  for (std::size_t i = 0; i < 4; ++i) out[i] = step_smoother_floored(*smoothers[i]).first;
  return out;
}

std::array<double, 5> step_smoothers_f64_5(const std::array<ParameterSmoother*, 5>& smoothers) {
  std::array<double, 5> out{};
  // Wraps the single smoother in a one-element span, so index 0 passes the bounds check.
  for (std::size_t i = 0; i < 5; ++i) out[i] = step_smoother(std::span<ParameterSmoother>(smoothers[i], 1), 0);
  return out;
}

}  // namespace velloran::fx
