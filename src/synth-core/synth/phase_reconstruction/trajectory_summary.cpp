/*
 * Bounds the rounding error of evaluating five channels, each interpolated through twenty nodes,
 * over t in [0, 1], and encloses the coefficients of the same interpolants in intervals. The
 * summary step runs first: it refuses non-finite samples, records which channels are constant and
 * derives the error radii. The coefficient step reads those flags back and reaches the samples
 * through the pointer held in the summary, so the node record must stay alive and unchanged
 * between the two.
 */
#include "synth-core/synth/phase_reconstruction/trajectory_summary.hpp"

#include <cmath>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "synth-core/synth/phase_reconstruction/polynomial_bases.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;

constexpr double kU = kUnitRoundoff;
constexpr double kEta = kSmallestSubnormal;
constexpr double kTwoPi = 6.283185307179586;

double mag(const F64Interval& a) { return std::fmax(std::fabs(a.lo), std::fabs(a.hi)); }

bool finite_ends(const F64Interval& a) { return std::isfinite(a.lo) && std::isfinite(a.hi); }

double value(const NodeChannels5& n, std::size_t ch, std::size_t node) {
  // Samples are interleaved by node: channel 2 at node 9 is entry 2 + 5 * 9 = 47.
  return n.values[ch + 5 * node];
}

// s encloses the channel's values over t in [0, 1]; r bounds how far its computed value may lie
// from the exact one.
struct ChannelBound {
  F64Interval s;
  double r = 0.0;
};

}  // namespace

std::optional<TrajectorySummary> summarize_phase_trajectory(const NodeChannels5& nodes) {
  for (double v : nodes.values) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  // Only the low byte counts. The coefficient step applies the same mask, and both must agree on
  // whether channel 0 is a line.
  const bool linear = (nodes.linear_phase & 0xff) != 0;
  if (linear && !std::isfinite(nodes.phase_slope)) return std::nullopt;

  TrajectorySummary summary;
  summary.nodes = &nodes;
  for (std::size_t c = 0; c < 5; ++c) {
    summary.constant[c] = cardinal_component_is_constant(c, nodes.values).constant ? 1 : 0;
  }
  const auto& constant = summary.constant;
  // A linear channel 0 needs no basis even when its samples differ, because only its node 9 and
  // the slope are read.
  const bool basis_needed =
      !(constant[1] && constant[2] && constant[3] && constant[4] && (constant[0] || linear));

  // Weight enclosures of the 20 basis polynomials over t in [0, 1] and the
  // error bound of their binary64 evaluation.
  std::array<F64Interval, 20> weight{};
  std::array<double, 20> weight_error{};
  if (basis_needed) {
    for (int i = 0; i < 20; ++i) {
      F64Interval p{1.0, 1.0};
      double e = 0.0;
      for (int j = 0; j < 20; ++j) {
        if (j == i) continue;
        // Nodes sit at -9 to 10, so t in [0, 1] runs from node 9 to node 10. For i = 9, j = 10 the
        // factor is [-1, 0] / -1, which is [0, 1].
        const double node = j - 9;
        const F64Interval a = dsp::subtract_intervals({0.0, 1.0}, {node, node});
        const double q = i - j;
        const F64Interval f = dsp::divide_intervals(a, {q, q});
        const double s = kU * mag(a) + kEta;
        const double aq = std::fabs(q);
        // The subtraction's error carried through the division, plus the division's own rounding;
        // kEta covers results too small for a relative bound.
        const double delta = s / aq + (kU * (mag(a) + s) / aq + kEta);
        // Product error: each factor's error times the other's magnitude, both errors together,
        // then the multiplication's rounding. It needs the product before this factor, so p is
        // updated afterwards.
        e = mag(p) * delta + mag(f) * e + e * delta + (kU * (mag(p) + e) * (mag(f) + delta) + kEta);
        p = dsp::multiply_intervals(p, f);
      }
      weight[i] = p;
      weight_error[i] = e;
    }
  }

  std::array<ChannelBound, 5> bound;
  for (std::size_t c = 0; c < 5; ++c) {
    if (c == 0 && linear) {
      const double v = value(nodes, 0, 9);
      const double s = nodes.phase_slope;
      const F64Interval moved = dsp::widen_outward(std::fmin(0.0, s), std::fmax(0.0, s));
      const F64Interval s0 = dsp::add_intervals({v, v}, moved);
      const double e1 = kU * std::fabs(s) + kEta;
      bound[0] = {s0, e1 + (kU * (mag(s0) + e1) + kEta)};
      continue;
    }
    // A constant channel is returned as its stored sample without arithmetic, hence radius zero.
    if (constant[c]) {
      const double v = value(nodes, c, 0);
      bound[c] = {{v, v}, 0.0};
      continue;
    }
    F64Interval sum = dsp::kZeroInterval;
    double r = 0.0;
    for (std::size_t k = 0; k < 20; ++k) {
      const double v = value(nodes, c, k);
      const F64Interval term = dsp::scale_interval(weight[k], v);
      const double ve = std::fabs(v) * weight_error[k];
      const double t = ve + (kU * (mag(term) + ve) + kEta);
      sum = dsp::add_intervals(sum, term);
      // The rounding term takes the magnitude of the new partial sum, so sum must already include
      // this term.
      r = (r + t) + (kU * (mag(sum) + r + t) + kEta);
    }
    bound[c] = {sum, r};
  }

  // The phase is channel 0 plus channel 1 over two pi, so channel 1's radius counts only through
  // this quotient.
  const F64Interval q_enclosure = dsp::divide_intervals(bound[1].s, {kTwoPi, kTwoPi});
  const double q = bound[1].r / kTwoPi + (kU * (mag(bound[1].s) + bound[1].r) / kTwoPi + kEta);
  const F64Interval h = dsp::add_intervals(bound[0].s, q_enclosure);
  summary.phase_radius = (bound[0].r + q) + (kU * (mag(h) + bound[0].r + q) + kEta);
  summary.radius_4 = bound[4].r;
  summary.radius_2 = bound[2].r;
  summary.radius_3 = bound[3].r;
  for (double r : {summary.phase_radius, summary.radius_4, summary.radius_2, summary.radius_3}) {
    if (!std::isfinite(r) || r < 0.0) return std::nullopt;
  }
  return summary;
}

std::optional<ChannelCoefficients> interpolate_channel_coefficients(
    const TrajectorySummary& summary) {
  if (summary.nodes == nullptr) base::panic("trajectory summary without its record");
  const NodeChannels5& nodes = *summary.nodes;
  const bool linear = (nodes.linear_phase & 0xff) != 0;
  std::array<std::array<Enclosure, 20>, 5> a{};
  std::array<bool, 5> fixed{};
  for (std::size_t c = 0; c < 5; ++c) fixed[c] = summary.constant[c] != 0 || (c == 0 && linear);

  for (std::size_t c = 0; c < 5; ++c) {
    if (c == 0 && linear) {
      const double z = value(nodes, 0, 9);
      const double s = nodes.phase_slope;
      // z + s * t equals (z + s / 2) + s * (t - 1/2), so the coefficients are taken about the
      // midpoint: z = 0.25, s = 0.5 gives about 0.5 and 0.5. The outward steps cover a halving
      // that rounds.
      const F64Interval h = s != s ? dsp::kWholeLine
                                   : F64Interval{dsp::next_down(0.5 * s), dsp::next_up(0.5 * s)};
      a[0][0] = dsp::add_intervals(dsp::lift_point(z), h);
      a[0][1] = dsp::lift_point(s);
    } else if (summary.constant[c] != 0) {
      a[c][0] = dsp::lift_point(value(nodes, c, 0));
    }
  }
  const bool all_fixed = fixed[0] && fixed[1] && fixed[2] && fixed[3] && fixed[4];
  if (!all_fixed) {
    for (std::size_t i = 0; i < 20; ++i) {
      const BasisRow row = fixed_midpoint_basis_row(i);
      for (std::size_t c = 0; c < 5; ++c) {
        if (fixed[c]) continue;
        // Basis polynomials sum to one, so node 9's value can be taken out here and added back
        // once to coefficient 0. Row widths are then scaled by differences between samples, not by
        // their size.
        const F64Interval difference =
            dsp::subtract_intervals(dsp::lift_point(value(nodes, c, i)),
                                    dsp::lift_point(value(nodes, c, 9)));
        for (std::size_t k = 0; k < 20; ++k) {
          a[c][k] = add_enclosure(a[c][k], dsp::multiply_intervals(row[k], difference));
        }
      }
    }
    for (std::size_t c = 0; c < 5; ++c) {
      if (!fixed[c]) a[c][0] = add_enclosure(a[c][0], dsp::lift_point(value(nodes, c, 9)));
    }
  }
  const CardinalSamples samples{a[0], a[1], a[2], a[3], a[4]};
  ChannelCoefficients out;
  for (std::size_t k = 0; k < 20; ++k) {
    out[k] = cardinal_sample_enclosures(k, samples);
    for (const Enclosure& e : out[k]) {
      // Finite samples can still overflow in the interval arithmetic; one unbounded end rejects
      // the whole set.
      if (!finite_ends(e)) return std::nullopt;
    }
  }
  return out;
}

}  // namespace velloran::synth
