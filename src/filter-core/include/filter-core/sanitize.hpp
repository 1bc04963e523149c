#pragma once

// The controls of every filter follow one rule: a value that is not finite
// takes its default, then the value is clamped to its range.

#include <cmath>

#include "base/result.hpp"

namespace velloran::filter {

// Clamp whose bounds come from the filter itself; bounds out of order are a
// broken invariant of the caller, never an input.
template <class T>
constexpr T clamp_checked(T value, T lo, T hi) {
  if (!(lo <= hi)) base::panic("assertion failed: min <= max");
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

template <class T>
constexpr T finite_or(T value, T fallback) {
  return std::isfinite(value) ? value : fallback;
}

template <class T>
constexpr T sanitize_control(T value, T fallback, T lo, T hi) {
  return clamp_checked(finite_or(value, fallback), lo, hi);
}

// Signals are limited to plus or minus one million; non-finite samples are
// silence.
template <class T>
constexpr T sanitize_signal(T value) {
  if (!std::isfinite(value)) return T(0);
  return clamp_checked(value, T(-1e6), T(1e6));
}

}  // namespace velloran::filter
