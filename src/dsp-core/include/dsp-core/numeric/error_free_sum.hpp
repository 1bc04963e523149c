#pragma once

// Error-free sums and products of binary64 values: hi is the rounded result
// and lo the exact rounding error, so hi + lo equals a + b (a * b) exactly.
// The engine's compensated sums, double-binary64 phases and smoother states
// are built on these.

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

// Dekker's product from Veltkamp's halves, without fused multiply-add: hi
// is the rounded product and lo its rounding error, exact while |a| and |b|
// stay far below 2^996 and the partial products above the subnormals. V is
// a double or a vector of doubles, lane for lane the same bits.
template <class V>
[[gnu::always_inline]] inline void dekker_product(const V& a, const V& b, V& hi, V& lo) noexcept {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const V ca = kSplit * a;
  const V ah = ca - (ca - a);
  const V al = a - ah;
  const V cb = kSplit * b;
  const V bh = cb - (cb - b);
  const V bl = b - bh;
  hi = a * b;
  lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

}  // namespace velloran::dsp
