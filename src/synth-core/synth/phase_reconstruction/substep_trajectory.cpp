/*
 * Evaluates channels sampled at 20 nodes over the interval from x = 0 to x = 1, which is divided
 * into 32 sub-steps. One path fills plain 32-sample blocks for three channels; the other encloses
 * values and rates of five channels over a range of x by Lagrange interpolation. Both take
 * shortcuts for a flat channel and for a linear channel 0, whose base value is read at node 9, the
 * node at x = 0. Nodes are interleaved, with the channels of one node side by side.
 */
#include "synth-core/synth/phase_reconstruction/substep_trajectory.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_weights.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;

constexpr F64Interval kTwoPi{6.283185307179586, 6.283185307179586};

// Node r of channel ch sits at ch + Stride * r. A channel containing NaN does not count as flat.
template <std::size_t Stride, std::size_t N>
bool channel_is_flat(const std::array<double, N>& values, std::size_t ch) {
  const double v = values[ch];
  if (v != v) return false;
  for (std::size_t r = 1; r < 20; ++r) {
    if (values[ch + Stride * r] != v) return false;
  }
  return true;
}

// Interval times a node value, ordered and widened; NaN gives the whole line.
F64Interval times_value(const F64Interval& a, double v) { return dsp::scale_interval(a, v); }

}  // namespace

// Writes channel ch from out[32 * ch] onwards. Bit 0 of flags makes channel 0 linear, and slope is
// used in that case alone.
void fill_kernel_weight_blocks(const KernelWeightTable& table, const NodeChannels3& nodes,
                               std::uint32_t flags, SubStepBlocks& out, double slope) {
  for (std::size_t ch = 0; ch < 3; ++ch) {
    double* block = out.data() + 32 * ch;
    if (ch == 0 && (flags & 1u) != 0) {
      const double v = nodes[3 * 9];
      for (std::size_t i = 0; i < 32; ++i) {
        // Samples lie at the ends of the sub-steps, x = (i + 1) / 32. With v = 1 and slope 0.5 the
        // first is 1.015625 and the last 1.5.
        block[i] = ((static_cast<double>(i + 1) * slope) * (1.0 / 32.0)) + v;
      }
      continue;
    }
    if (channel_is_flat<3>(nodes, ch)) {
      std::fill(block, block + 32, nodes[ch]);
      continue;
    }
    Block32 mixed;
    mix_kernel_weights(table.level, table, nodes, ch, mixed);
    std::copy(mixed.begin(), mixed.end(), block);
  }
}

// Maps lo and hi, fractions of one sub-step, to x: sub-step 4 with [0, 1] covers about [0.125,
// 0.15625]. Missing nodes panic, but a bad range or sub-step returns empty.
std::optional<TrajectoryEnclosure> enclose_substep_trajectory(const SubStepTrajectoryRef& request,
                                                              double lo, double hi) {
  if (request.nodes == nullptr) base::panic("sub-step trajectory request without its nodes");
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo < 0.0 || hi < lo || hi > 1.0) {
    return std::nullopt;
  }
  if (request.sub_step >= 32) return std::nullopt;
  const double s = static_cast<double>(request.sub_step);
  F64Interval x = dsp::divide_intervals(dsp::add_intervals({s, s}, {lo, hi}), {32.0, 32.0});
  // Outward rounding can push the ends slightly past 0 or 1.
  x.lo = std::clamp(x.lo, 0.0, 1.0);
  x.hi = std::clamp(x.hi, 0.0, 1.0);
  return enclose_lagrange_channels(*request.nodes, x.lo, x.hi);
}

// The rates are derivatives by x, so they are per 32 sub-steps and not per single one. The ends
// must come in ordered, as enclose_substep_trajectory passes them.
TrajectoryEnclosure enclose_lagrange_channels(const NodeChannels5& nodes, double x_lo,
                                              double x_hi) {
  const F64Interval x{x_lo, x_hi};
  const bool linear = (nodes.linear_phase & 0xff) != 0;
  std::array<bool, 5> flat;
  for (std::size_t ch = 0; ch < 5; ++ch) flat[ch] = channel_is_flat<5>(nodes.values, ch);
  // The basis takes 19 interval factors for each of 20 nodes, so it is left at zero when no
  // channel will read it.
  const bool basis_needed =
      !(flat[1] && flat[2] && flat[3] && flat[4] && (flat[0] || linear));

  std::array<F64Interval, 20> value_basis{};
  std::array<F64Interval, 20> rate_basis{};
  if (basis_needed) {
    for (int r = 0; r < 20; ++r) {
      const double d = r - 9;
      F64Interval v{1.0, 1.0};
      F64Interval dv = dsp::kZeroInterval;
      for (int m = -9; m <= 10; ++m) {
        // Leaving out the node itself gives the Lagrange product and also keeps q from being zero.
        if (m == r - 9) continue;
        const F64Interval q{d - m, d - m};
        const F64Interval j = dsp::divide_intervals(
            dsp::subtract_intervals(x, {static_cast<double>(m), static_cast<double>(m)}), q);
        // Product rule: the factor j = (x - m) / q has slope 1 / q. dv must be updated first,
        // since it needs v without the new factor.
        dv = dsp::add_intervals(dsp::multiply_intervals(dv, j), dsp::divide_intervals(v, q));
        v = dsp::multiply_intervals(v, j);
      }
      value_basis[r] = v;
      rate_basis[r] = dv;
    }
  }

  std::array<F64Interval, 5> value;
  std::array<F64Interval, 5> rate;
  for (std::size_t ch = 0; ch < 5; ++ch) {
    if (ch == 0 && linear) {
      const double b = nodes.values[5 * 9];
      const double s = nodes.phase_slope;
      // A NaN base spoils only the value, while a NaN slope spoils the rate as well.
      if (b != b || s != s) {
        value[0] = dsp::kWholeLine;
        rate[0] = s != s ? dsp::kWholeLine : F64Interval{s, s};
        continue;
      }
      // Zero times an infinite slope is NaN, so the products are tested again. A negative slope
      // reverses their order, which the branches below put right.
      const double p = x_lo * s;
      const double q = x_hi * s;
      const F64Interval moved = (p != p || q != q) ? dsp::kWholeLine
                                : p < q             ? dsp::widen_outward(p, q)
                                                    : dsp::widen_outward(q, p);
      value[0] = dsp::add_intervals({b, b}, moved);
      rate[0] = {s, s};
      continue;
    }
    if (flat[ch]) {
      value[ch] = {nodes.values[ch], nodes.values[ch]};
      rate[ch] = dsp::kZeroInterval;
      continue;
    }
    F64Interval v = times_value(value_basis[0], nodes.values[ch]);
    F64Interval dv = times_value(rate_basis[0], nodes.values[ch]);
    for (std::size_t r = 1; r < 20; ++r) {
      v = dsp::add_intervals(v, times_value(value_basis[r], nodes.values[ch + 5 * r]));
      dv = dsp::add_intervals(dv, times_value(rate_basis[r], nodes.values[ch + 5 * r]));
    }
    value[ch] = v;
    rate[ch] = dv;
  }
  // Channel 1 is an angle in radians and channel 0 counts turns, hence the division by two pi
  // before they are added.
  const F64Interval phase = dsp::add_intervals(value[0], dsp::divide_intervals(value[1], kTwoPi));
  const F64Interval phase_rate = dsp::add_intervals(rate[0], dsp::divide_intervals(rate[1], kTwoPi));
  // Rates come first, then values, each group in the order combined phase, channel 4, channel 2,
  // channel 3.
  return {phase_rate, rate[4], rate[2], rate[3], phase, value[4], value[2], value[3]};
}

}  // namespace velloran::synth
