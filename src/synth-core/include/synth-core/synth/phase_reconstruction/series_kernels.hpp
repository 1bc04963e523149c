#pragma once

// One-element kernels of the series, projection and scan loops: each call
// produces the element of the index it is given, and kernels with a running
// power advance it as a side effect so call k sees the k-th power.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"

namespace velloran::synth {

using BasisRows = std::array<std::array<Enclosure, 8>, 8>;
using AmplitudeCoefficients = std::array<Enclosure, 9>;
using SeriesRow24 = std::array<Enclosure, 24>;

Series24 convolve_basis_row(const BasisRows& rows, std::size_t r, const Enclosure& z,
                            std::span<const Enclosure, 31> s);
Enclosure power_series_term(std::size_t k, const AmplitudeCoefficients& c, Enclosure& power,
                            const Enclosure& step);
// w * (U - L) / (k + 1), then L *= a and U *= b.
Enclosure integral_power_term(std::size_t k, Enclosure& upper_power, Enclosure& lower_power,
                              const Enclosure& a, const Enclosure& b, const Enclosure& w);
Enclosure project_row(const MomentRows& matrix, std::size_t r, const Series24& v,
                      const Enclosure& z);

double lower_bound_of_scaled_span(double a, double b, double s);
double panel_upper_sum(std::size_t lane, const std::array<double, 8>& a,
                       const std::array<double, 8>& b);
Enclosure clamp_product_to_eighth(const Enclosure& x, const Enclosure& y);
double lower_sum_clamped_unit(double x, const Enclosure& q);
Enclosure history_window_entry(const std::array<Enclosure, 32>& history, std::size_t i,
                               std::size_t offset);

// True at the first NaN, infinite or negative value (-0.0 is not negative).
bool any_negative_or_nonfinite(std::optional<std::span<const double>> first,
                               std::optional<std::span<const double>> second,
                               std::span<const double> third);
// The first enclosure with a non-finite end, rows of the first run first.
std::optional<Enclosure> find_nonfinite_enclosure(std::span<const SeriesRow24> first,
                                                  std::span<const SeriesRow24> second);

}  // namespace velloran::synth
