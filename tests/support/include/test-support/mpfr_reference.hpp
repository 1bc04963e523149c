/*
 * Wraps an MPFR number in a value type with ordinary operators, so that tests can write reference
 * formulas and compare them with double intervals. Arithmetic and elementary functions go through
 * two private helpers that write into a fresh 512-bit result, rounded to nearest. contains and
 * ulps_wide then judge an interval against such a value or by its width.
 */
#pragma once

// A small MPFR value for exact references: 512 bits hold every sum and product
// of these tests exactly or far below a double's rounding.

#include <mpfr.h>

#include <string>

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::dsp::testing {

class Mp {
 public:
  static constexpr mpfr_prec_t kBits = 512;
  // mpfr_init2 leaves the value as NaN, so it is set to zero here; the other constructors delegate
  // to this one and find v_ already initialised.
  Mp() { mpfr_init2(v_, kBits), mpfr_set_zero(v_, 1); }
  Mp(double x) : Mp() { mpfr_set_d(v_, x, MPFR_RNDN); }  // NOLINT: implicit on purpose
  explicit Mp(const std::string& text) : Mp() { mpfr_set_str(v_, text.c_str(), 10, MPFR_RNDN); }
  Mp(const Mp& o) : Mp() { mpfr_set(v_, o.v_, MPFR_RNDN); }
  Mp& operator=(const Mp& o) {
    // Both sides have kBits of precision, so the copy is exact and v_ needs no new initialisation.
    mpfr_set(v_, o.v_, MPFR_RNDN);
    return *this;
  }
  ~Mp() { mpfr_clear(v_); }

  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }
  double to_double() const { return mpfr_get_d(v_, MPFR_RNDN); }

  friend Mp operator+(const Mp& a, const Mp& b) { return apply(mpfr_add, a, b); }
  friend Mp operator-(const Mp& a, const Mp& b) { return apply(mpfr_sub, a, b); }
  friend Mp operator*(const Mp& a, const Mp& b) { return apply(mpfr_mul, a, b); }
  friend Mp operator/(const Mp& a, const Mp& b) { return apply(mpfr_div, a, b); }
  Mp& operator+=(const Mp& b) { return *this = *this + b; }

  static Mp pi() {
    Mp r;
    mpfr_const_pi(r.v_, MPFR_RNDN);
    return r;
  }
  static Mp sin(const Mp& x) { return unary(mpfr_sin, x); }
  static Mp cos(const Mp& x) { return unary(mpfr_cos, x); }
  static Mp exp(const Mp& x) { return unary(mpfr_exp, x); }
  static Mp sqrt(const Mp& x) { return unary(mpfr_sqrt, x); }
  static Mp abs(const Mp& x) { return unary(mpfr_abs, x); }

 private:
  template <typename F>
  static Mp apply(F f, const Mp& a, const Mp& b) {
    Mp r;
    f(r.v_, a.v_, b.v_, MPFR_RNDN);
    return r;
  }
  template <typename F>
  static Mp unary(F f, const Mp& a) {
    Mp r;
    f(r.v_, a.v_, MPFR_RNDN);
    return r;
  }
  mpfr_t v_;
};

// Compares at full precision, both ends included; rounding x to a double first could move it
// across an end.
inline bool contains(const F64Interval& v, const Mp& x) {
  return mpfr_cmp_d(x.get(), v.lo) >= 0 && mpfr_cmp_d(x.get(), v.hi) <= 0;
}

// Number of doubles between the ends (0 for a point).
inline double ulps_wide(const F64Interval& v) {
  double steps = 0;
  // Stops at a million steps, so a very wide interval cannot keep the loop running.
  for (double x = v.lo; x < v.hi && steps < 1e6; x = next_up(x)) ++steps;
  return steps;
}

}  // namespace velloran::dsp::testing
