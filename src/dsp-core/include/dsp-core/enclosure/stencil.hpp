#pragma once

// Linear interpolation stencils between neighbouring grid points and the
// rounding-error bounds of the binary64 arithmetic done on the way.

#include <cstdint>
#include <optional>
#include <span>

#include "dsp-core/enclosure/interval_groups.hpp"

namespace velloran::dsp {

// The weight of grid point `index` at coordinate x is slope * x + intercept.
struct StencilEntry {
  std::uint64_t index = 0;
  F64Interval slope{0.0, 0.0};
  F64Interval intercept{0.0, 0.0};
  std::uint8_t axis = 0;
};

struct InterpolationStencil {
  StencilEntry first;
  StencilEntry second;  // axis 2: the stencil has one entry
  bool has_second() const { return second.axis != 2; }
};

struct StencilWeight {
  F64Interval slope{0.0, 0.0};
  F64Interval intercept{0.0, 0.0};
  std::uint8_t axis = 0;
};

InterpolationStencil build_interpolation_stencil(std::uint64_t a, std::uint64_t b, std::uint8_t axis, double x);
std::optional<StencilWeight> complement_stencil_weight(const StencilWeight& w);
F64Interval bound_cell_fraction_error(double lo, double hi, double cell_start, double cell_width);
double bound_sequence_difference(std::span<const F64Interval> a, std::span<const F64Interval> b);
// Encloses x * 2^-53 + eta.
F64Interval enclose_rounding_error(double x);

}  // namespace velloran::dsp
