#pragma once

// The harmonic certificate of one periodic frame: a band-limited series fitted
// to the samples, and a proven bound on its distance from what the cell table
// yields under double-precision Horner evaluation.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "dsp-core/enclosure/interval_groups.hpp"
#include "dsp-core/periodic/entry.hpp"

namespace velloran::dsp {

struct HarmonicPair {
  double a = 0.0;
  double b = 0.0;
};

struct HarmonicCertificate {
  std::vector<HarmonicPair> coefficients;  // k = 1..K
  double residual = 0.0;
  double cell_deviation = 0.0;
  double interpolation_remainder = 0.0;
  double evaluation_rounding = 0.0;
  double phase_rounding = 0.0;
  double total = 0.0;
  double amplitude_bound = 0.0;
};

inline constexpr F64Interval LAGRANGE_LEBESGUE_BOUND{1.5650793650793648, 1.5650793650793653};
inline constexpr F64Interval INTERPOLATION_REMAINDER_FACTOR{0.0010681152343749998,
                                                            0.0010681152343750002};

// (a_k, b_k) for k = first..last of the unscaled forward transform (re, im)
// of a real frame of length n; empty when first > last.
std::vector<HarmonicPair> extract_harmonic_pairs(std::size_t first, std::size_t last,
                                                 std::span<const double> re,
                                                 std::span<const double> im, std::size_t n);

LagrangeMatrixEnclosure build_lagrange_matrix_enclosure();
F64Interval horner_rounding_factor();

// None for a count outside 1..N/2-1 or when any bound is not finite and
// non-negative. The frame length must be a power of two.
std::optional<HarmonicCertificate> certify_harmonic_table(Frame frame, std::size_t count);

}  // namespace velloran::dsp
