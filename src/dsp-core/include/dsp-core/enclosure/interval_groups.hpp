#pragma once

// Maps of the interval operations over small fixed groups, passed by value,
// and the rounded-up bound of the Gauss-rule moment integration.

#include <array>
#include <cstddef>
#include <optional>

#include "dsp-core/enclosure/f64_interval.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"

namespace velloran::dsp {

template <std::size_t N>
using IntervalGroup = std::array<F64Interval, N>;

// The same eight intervals when all sixteen ends are finite.
std::optional<IntervalGroup<8>> keep_finite_interval_octet(const IntervalGroup<8>& group);

IntervalGroup<8> scale_eight_intervals(const F64Interval& factor, const IntervalGroup<8>& group);

std::array<double, 8> measure_eight_interval_magnitudes(const IntervalGroup<8>& group);
std::array<double, 20> measure_twenty_interval_magnitudes(const IntervalGroup<20>& group);

std::array<double, 25> take_interval_upper_ends(const IntervalGroup<25>& group);

// midpoint_radius of each interval, in order.
std::array<MidpointRadius, 4> measure_four_interval_midpoints(const IntervalGroup<4>& group);

// Rounding-error bound of the Gauss-rule Bernstein moment integration from
// six non-negative magnitudes; never below 128 * 2^-1074.
double bound_gauss_rounding_error(double x1, double x2, double x3, double x4, double x5,
                                  double x6);

}  // namespace velloran::dsp
