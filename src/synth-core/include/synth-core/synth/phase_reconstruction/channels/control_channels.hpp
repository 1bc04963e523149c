#pragma once

// A control channel of one output-sample interval: a polynomial of degree at
// most 19 in the centred position x in [-0.5, 0.5], with enclosure
// coefficients, evaluated in enclosure arithmetic. Binomial-weighted products
// C(k, j) c_k are kept in one-time cells so each is computed at most once per
// channel. Nothing here allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "dsp-core/enclosure/channel_products.hpp"
#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"

namespace velloran::synth {

inline constexpr std::size_t kChannelTerms = 20;
inline constexpr std::size_t kProductCells = 210;

using ChannelCoefficients20 = std::array<Enclosure, kChannelTerms>;

struct ControlChannel {
  ChannelCoefficients20 coefficients{};
  // d_k = k c_k at index k - 1 when known, [0, 0] otherwise.
  std::array<Enclosure, 19> derivative_products{};
  std::uint64_t degree = 0;
};

// Cell (k, j), 0 <= j <= k <= 19, at index j + k (k + 1) / 2.
struct ChannelProductTable {
  std::array<dsp::ProductCell, kProductCells> cells{};
};
using DerivativeCells = std::array<dsp::ProductCell, 19>;

// A borrowed view of one channel: over a full product table (every order) or
// over the 19 first-order cells only.
struct ChannelView {
  const ChannelCoefficients20* coefficients = nullptr;
  ChannelProductTable* table = nullptr;
  DerivativeCells* derivatives = nullptr;
  std::uint64_t degree = 0;
};

ChannelView full_channel_view(const ChannelCoefficients20& coefficients, ChannelProductTable& table,
                              std::uint64_t degree);
ChannelView derivative_channel_view(const ChannelCoefficients20& coefficients,
                                    DerivativeCells& cells, std::uint64_t degree);

// The product C(k, j) c_k, filling its cell on first use.
Enclosure channel_product(const ChannelView& view, std::size_t k, std::size_t j);

// T_j(x) = sum over k = j..n of C(k, j) c_k x^(k - j); exactly [0, 0] for j > n.
Enclosure evaluate_channel_taylor(const ChannelView& view, std::size_t j, const Enclosure& x);
// p'(x); only order 1 exists.
Enclosure evaluate_channel_derivative(const ChannelView& view, std::size_t j, const Enclosure& x);
Enclosure enclose_channel_value(const ChannelView& view, const Enclosure& x);
ChannelCoefficients20 reexpand_channel(const ChannelView& view, bool packed, const Enclosure& x);
// T_j(x) s^j for j = 0..19.
ChannelCoefficients20 scaled_channel_taylor(const ChannelView& view, bool packed, const Enclosure& x,
                                            const Enclosure& s);
// p at the centred position of [b, c] within sub-interval n of 32.
std::optional<Enclosure> enclose_channel_on_panel(const ChannelView& view, std::uint64_t n, double b,
                                                  double c);

Enclosure running_power_term(std::size_t k, const ChannelCoefficients20& c, Enclosure& power,
                             const Enclosure& step);
Enclosure channel_series_term(const ChannelView& view, const Enclosure& x, Enclosure& power,
                              const Enclosure& step, std::size_t k);
ChannelCoefficients20 collect_channel_series(const ChannelView& view, const Enclosure& x,
                                             const Enclosure& step);

// Pre-fills fresh tables: the known first-order products of every channel
// and the known order-0 values of channel 1. A filled cell stops the program.
void seed_channel_products(std::array<ChannelProductTable, 4>& tables,
                           const std::array<ControlChannel, 4>& channels,
                           const std::array<std::optional<Enclosure>, 20>& known);

// Four values widened by the rounding of a binary64 evaluation of the four
// channels over the sub-range: each result lies at or above its value.
std::array<Enclosure, 4> enclose_rounded_values(const std::array<double, 4>& values,
                                                const ChannelView& p0, const ChannelView& p1,
                                                const ChannelView& p2, const ChannelView& p3,
                                                const Enclosure& sub_range);

}  // namespace velloran::synth
