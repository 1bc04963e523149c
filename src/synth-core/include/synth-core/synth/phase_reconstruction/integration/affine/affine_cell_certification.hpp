#pragma once

// Certification of one affine cell reading: its eight coefficient intervals,
// widened by the cell's error half-width, must each be narrow enough for the
// tolerance before the affine carrier reader may use the cell.

#include <array>
#include <optional>

#include "dsp-core/enclosure/f64_interval.hpp"

namespace velloran::synth {

struct CertifiedAffineCell {
  std::array<dsp::F64Interval, 8> widened{};
  std::array<double, 8> radii{};
  std::array<double, 4> midpoints{};  // of the first four widened intervals
  bool present = false;
};

// None when h is negative or not finite, when a widened end or a radius is
// not finite, when a radius exceeds the tolerance, or when one of the first
// four midpoints is not finite.
std::optional<CertifiedAffineCell> certify_affine_cell(const std::array<dsp::F64Interval, 8>& coefficients,
                                                       double half_width, double tolerance);

}  // namespace velloran::synth
