#pragma once

#include <initializer_list>

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::dsp {

// [min, max] of candidate products, one step outward at each finite end (a
// zero end becomes -eta or +eta); a NaN candidate gives the whole line. No
// zero shortcut: these products keep their widening.
constexpr F64Interval hull_of_products(std::initializer_list<double> products) {
  double lo = kInfinity;
  double hi = -kInfinity;
  for (double p : products) {
    if (p != p) return kWholeLine;
    if (p < lo) lo = p;
    if (p > hi) hi = p;
  }
  return widen_outward(lo, hi);
}

constexpr F64Interval times_point_outward(const F64Interval& a, double v) {
  return hull_of_products({a.lo * v, a.hi * v});
}

}  // namespace velloran::dsp
