#pragma once

// Fixed polynomial tables and small polynomial kernels of phase
// reconstruction: the midpoint cardinal basis on the nodes -9.5..9.5, the
// gather of one cardinal sample, the constant-component test, re-expansion of
// a cubic, a weighted pair product and the packed cubic sine.

#include <array>
#include <cstddef>
#include <span>

#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

namespace velloran::synth {

using BasisRow = std::array<Enclosure, 20>;

// Row k: enclosures of the coefficients of x^0..x^19 of the cardinal
// polynomial of node k - 9.5.
BasisRow fixed_midpoint_basis_row(std::size_t k);
// Stops the program unless both ends are finite and ordered.
const Enclosure& check_basis_endpoints(const Enclosure& e);

// Five parallel runs of 20 enclosures: the trajectory's samples at the nodes.
struct CardinalSamples {
  std::array<Enclosure, 20> a{};
  std::array<Enclosure, 20> b{};
  std::array<Enclosure, 20> c{};
  std::array<Enclosure, 20> d{};
  std::array<Enclosure, 20> e{};
};

// A[k] + B[k] / 2pi, then E[k], C[k], D[k].
std::array<Enclosure, 4> cardinal_sample_enclosures(std::size_t k, const CardinalSamples& samples);

struct ComponentConstancy {
  bool constant = false;
  double value = 0.0;
};
// rows: 20 samples of 5 components, row after row.
ComponentConstancy cardinal_component_is_constant(std::size_t component,
                                                  std::span<const double, 100> rows);

using Cubic = std::array<double, 4>;
// q(t) = p(e + a t) in plain binary64.
Cubic recentre_cubic(const Cubic& p, double e, double a);

double combine_weighted_pair_products(const std::array<double, 4>& s,
                                      const std::array<double, 7>& w);

// sin(2 pi x) from the cubic table; a non-finite phase gives 0.
double evaluate_packed_sine(double x, const SineCubicTable& table);

struct SineSegment {
  std::size_t index = 0;
  double t = 0.0;
};
// The segment and local fraction evaluate_packed_sine uses for x.
SineSegment packed_sine_segment(double x);

}  // namespace velloran::synth
