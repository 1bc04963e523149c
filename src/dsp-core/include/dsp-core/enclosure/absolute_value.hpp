#pragma once

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::dsp {

// |a| enclosed without widening: a itself, its exact negation, or
// [0, larger magnitude] when a holds zero (a NaN -lo gives hi).
constexpr F64Interval absolute_interval(const F64Interval& a) {
  if (a.lo >= 0.0) return a;
  if (a.hi <= 0.0) return {-a.hi, -a.lo};
  return {0.0, interval_magnitude(a)};
}

}  // namespace velloran::dsp
