#pragma once

// Degree-7 Bernstein moments of a periodic frame over arbitrary spans: a
// binary tree of enclosed moments over the cell table, the extension operators
// that move a piece's moments into an outer interval, and the oscillatory
// moments of the Bernstein basis against a rotating phase.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dsp-core/enclosure/interval_groups.hpp"
#include "dsp-core/memory/exact_array.hpp"
#include "dsp-core/periodic/entry.hpp"
#include "dsp-core/spectral_proof/complex_interval.hpp"

namespace velloran::dsp {

using MomentVector = std::array<F64Interval, 8>;
// T[a][j] = integral over [0, 1] of B_a(u) u^j.
using BernsteinMomentTable = std::array<std::array<F64Interval, 8>, 8>;
using BasisPolynomial = std::array<F64Interval, 9>;

struct MomentTree {
  ExactArray<MomentVector> nodes;  // heap order, root first; one allocation
  std::size_t cells = 0;
};

struct MomentTreeNode {
  std::size_t index = 0;
  std::size_t span = 0;
  MomentVector moments{};
};

BernsteinMomentTable build_bernstein_rows();
std::optional<MomentVector> enclose_cell_moments(const PeriodicCell& cell, const BernsteinMomentTable& table);
// The piece occupies [0, t] (left) or [t, 1] (right) of the outer interval.
std::optional<MomentVector> extend_moments_left(const MomentVector& mu, F64Interval t);
std::optional<MomentVector> extend_moments_right(const MomentVector& mu, F64Interval t);
std::optional<MomentVector> merge_moment_nodes(const MomentVector& left, const MomentVector& right);
// The frame length must be a power of two of at least 8.
std::optional<MomentTree> build_moment_tree(Frame frame);
std::optional<MomentTreeNode> locate_moment_tree_node(const MomentTree& tree, std::size_t start,
                                                      std::size_t length);
// The node's contribution over [A, B] (query-local, 0 <= A <= B <= 1).
std::optional<MomentVector> extend_node_moments(const MomentVector& mu, bool mirrored, F64Interval a,
                                                F64Interval b);
std::optional<BasisPolynomial> enclose_bernstein_basis7(std::size_t k, double a, double b);
BasisPolynomial multiply_interval_polynomials(const BasisPolynomial& p, const BasisPolynomial& q);

struct OscillatoryMoments {
  std::uint64_t converged = 0;
  std::array<ComplexInterval, 8> w{};
  std::uint32_t terms = 0;
};

struct OscillatoryTail {
  bool converged = false;
  std::array<ComplexInterval, 8> w{};
};

// W_i = integral over [0, 1] of B_i(u) e^(i theta u) for every theta in the
// interval, each part at most tolerance wide (half-width).
OscillatoryMoments enclose_oscillatory_bernstein_moments(double theta_lo, double theta_hi, double tolerance);
OscillatoryTail check_oscillatory_tail(const std::array<ComplexInterval, 8>& terms,
                                       const std::array<ComplexInterval, 8>& sums, std::uint32_t g,
                                       double magnitude, double tolerance);

}  // namespace velloran::dsp
