#pragma once

// Error-free sums of binary64 values: hi is the rounded sum and lo the exact
// rounding error, so hi + lo equals a + b exactly. The engine's compensated
// sums, double-binary64 phases and smoother states are built on these.

namespace velloran::dsp {

struct DoubleSum {
  double hi;
  double lo;
};

// Knuth's TwoSum: exact for any finite a and b.
inline DoubleSum two_sum(double a, double b) noexcept {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's FastTwoSum: exact when |a| >= |b| (or a is zero).
inline DoubleSum quick_two_sum(double a, double b) noexcept {
  const double s = a + b;
  return {s, b - (s - a)};
}

}  // namespace velloran::dsp
