/*
 * A rectangle in the complex plane, with one enclosure for each of its axes.
 */
#pragma once

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::dsp {

struct ComplexInterval {
  F64Interval re;
  F64Interval im;
  friend constexpr bool operator==(const ComplexInterval&, const ComplexInterval&) = default;
};

}  // namespace velloran::dsp
