#pragma once

// Element-wise helpers on the fixed vectors of the phase-mixture code (eight
// panel moments, twenty Taylor coefficients), so every caller shares one
// rounding rule for each.

#include <array>
#include <cstdint>
#include <span>

#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"

namespace velloran::synth {

using SeriesVector20 = std::array<Enclosure, 20>;
using BoundVector = std::array<double, 8>;

MomentVector add_to_each(const MomentVector& v, const Enclosure& e);
// No zero shortcut: every element goes through the interval product.
MomentVector multiply_each_by(const MomentVector& v, const Enclosure& e);
SeriesVector20 map_vector_20(const SeriesVector20& v, const Enclosure& e);
BoundVector midpoints_of(const MomentVector& v);
BoundVector radii_of(const MomentVector& v);
// Certified lower bounds of (8 v_k) * f.
BoundVector lower_bounds_of(const MomentVector& v, double f);
// Certified upper bounds of v_k * s, never exactly 0.
BoundVector upper_scaled(const MomentVector& v, double s);
BoundVector upper_products_of(const MomentVector& v, double t);
MomentVector clamp_products_to_eighth(const MomentVector& v, const Enclosure& e);

// Walks a run of counts, turning each into an enclosure of count / 5040.
class CountFractions {
 public:
  explicit CountFractions(std::span<const std::uint64_t> counts) : counts_(counts) {}
  bool done() const { return next_ >= counts_.size(); }
  // The next count's fraction; call only while !done().
  Enclosure map_count_to_fraction();

 private:
  std::span<const std::uint64_t> counts_;
  std::size_t next_ = 0;
};

}  // namespace velloran::synth
