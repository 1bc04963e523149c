#pragma once

// Enclosed 16-point Gauss-Legendre nodes and weights and the degree-7
// Bernstein basis over sub-intervals [a, b] of [0, 1].

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "dsp-core/enclosure/interval_groups.hpp"

namespace velloran::dsp {

// The stored rules on [0, 1] in ascending node order.
std::span<const F64Interval, 16> gauss16_nodes();
std::span<const F64Interval, 16> gauss16_weights();
std::span<const F64Interval, 8> gauss8_nodes();
std::span<const F64Interval, 8> gauss8_weights();

inline constexpr std::array<double, 8> kBinomialRow7{1, 7, 21, 35, 35, 21, 7, 1};

// (node, weight) of entry i mapped onto [a, b]; none unless i <= 15 and
// 0 <= a < b <= 1 with finite ends.
std::optional<std::pair<F64Interval, F64Interval>> get_gauss16_node_weight(std::size_t i, double a,
                                                                           double b);
// Element k encloses the range of C(7,k) x^k (1-x)^(7-k) over x in [a, b].
std::optional<std::array<F64Interval, 8>> enclose_unit_subinterval_weights(double a, double b);

}  // namespace velloran::dsp
