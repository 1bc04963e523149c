#pragma once

// Local Taylor expansions: of a cell polynomial about an uncertain abscissa,
// of the unit rotation about the centre of a phase interval, and the term
// ratios of the cosine and sine series of the harmonics of a phase increment.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dsp-core/enclosure/interval_groups.hpp"
#include "dsp-core/periodic/entry.hpp"

namespace velloran::dsp {

using TaylorCell = std::array<F64Interval, 8>;
using HarmonicRatioEntry = std::array<F64Interval, 24>;

struct RotationCentre {
  double cos = 0.0;
  double sin = 0.0;
  double error = 0.0;  // at most 4
};

// Coefficients of p(t + w) in powers of w for every t in [a, b] within [0, 1].
std::optional<TaylorCell> bound_cell_taylor(const PeriodicCell& cell, double a, double b);
// v and w are Lipschitz rates of the caller; [lo, hi] a phase interval in cycles.
std::optional<RotationCentre> center_taylor_cell(double v, double w, double lo, double hi);
std::vector<HarmonicRatioEntry> build_harmonic_ratio_table(std::size_t count, F64Interval theta);
// count must not exceed the slice.
std::vector<F64Interval> copy_taylor_derivatives(std::size_t count, std::span<const F64Interval> values);
// (m, r): the midpoint and an upward bound of its distance to either end.
MidpointRadius measure_interval_midpoint(double a, double b);

}  // namespace velloran::dsp
