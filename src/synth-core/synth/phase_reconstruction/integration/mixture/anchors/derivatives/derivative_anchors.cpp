/*
 * Keeps phase-derivative series of mixture components at a fixed anchor point and reuses them for
 * other phase spans. A caller stores up to four series in a slot set, each tied to a component by
 * address. The shift function re-expands a stored series about the distance to a new span and adds
 * a remainder taken from the component's own bounds. The completion function then maps such a
 * series, or one built directly for the panel, through the panel's preflight rows and amplitude
 * series into eight moment enclosures. An empty optional means this route has no usable answer;
 * nothing here panics.
 */
#include "synth-core/synth/phase_reconstruction/integration/mixture/anchors/derivatives/derivative_anchors.hpp"

#include <algorithm>
#include <cmath>

#include "dsp-core/enclosure/packed/packed_kernels.hpp"
#include "dsp-core/numeric/error_free_sum.hpp"
#include "dsp-core/periodic/cell_taylor.hpp"

namespace velloran::synth {
namespace {

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

template <typename Range>
bool all_finite(const Range& r) {
  return std::all_of(std::begin(r), std::end(r), [](const Enclosure& e) { return finite(e); });
}

// Entry i is 24 choose i. The shift uses it to spread one bound on the 24th coefficient over the
// lower orders.
constexpr std::array<double, 25> kBinomials24{
    1,       24,      276,     2024,    10626,   42504,   134596,  346104, 735471,
    1307504, 1961256, 2496144, 2704156, 2496144, 1961256, 1307504, 735471, 346104,
    134596,  42504,   10626,   2024,    276,     24,      1};

// Components are matched by address, not by content, so an equal copy of a stored component is not
// found.
const DerivativeAnchor* find_anchor(const DerivativeAnchorSlots& slots, const HarmonicComponent& c) {
  for (const DerivativeAnchor& anchor : slots.slots) {
    if (anchor.component == &c) return &anchor;
  }
  return nullptr;
}

// Compares the three members of four channel views, not the values behind them. A partition that
// holds no channels has nothing to compare and passes.
bool same_channels(const PartitionContext& partition, const SubIntervalContext& context) {
  if (!partition.holds_channels) return true;
  for (std::size_t t = 0; t < 4; ++t) {
    const ChannelView& a = partition.head.channels[t];
    const ChannelView& b = context.head.channels[t];
    if (a.coefficients != b.coefficients || a.table != b.table || a.derivatives != b.derivatives) {
      return false;
    }
  }
  return true;
}

// [a - p, b - p], each end moved outward only when the difference is not
// exact, so a span equal to the anchor shifts by exactly [0, 0].
Enclosure exact_difference(double a, double b, double p) {
  if (p != p) return dsp::kWholeLine;
  const dsp::DoubleSum lo = dsp::two_sum(a, -p);
  const dsp::DoubleSum hi = dsp::two_sum(b, -p);
  // The second part of the sum is its rounding error. A negative error means the true difference
  // lies below the rounded one, so the lower end steps down; a positive error already leaves the
  // rounded value below the truth. The upper end mirrors this.
  const double lo_end = lo.lo < 0.0 ? dsp::next_down(lo.hi) : lo.hi;
  const double hi_end = hi.lo > 0.0 ? dsp::next_up(hi.hi) : hi.hi;
  // Written as a negation so that an unordered result from overflow also becomes the whole line,
  // which the shift then rejects as not finite.
  if (!(lo_end <= hi_end)) return dsp::kWholeLine;
  return {lo_end, hi_end};
}

}  // namespace

// Refuses non-finite series and components whose bounds could not serve as remainders, leaving the
// slots untouched. The position kept is a, so callers pass a span that is a single point.
bool store_derivative_anchor(DerivativeAnchorSlots& slots, const HarmonicComponent& component,
                             double a, double b, const Series25& coefficients) {
  if (!std::isfinite(a) || !std::isfinite(b) || !all_finite(coefficients)) return false;
  for (double bound : component.bounds) {
    if (!std::isfinite(bound) || bound < 0.0) return false;
  }
  // A component that already has a slot is updated in place, so it never occupies two slots and
  // the replacement index does not move.
  for (DerivativeAnchor& anchor : slots.slots) {
    if (anchor.component == &component) {
      anchor.position = a;
      anchor.coefficients = coefficients;
      return true;
    }
  }
  // New components take the slots in turn: after slot 3 the index wraps to 0 and the oldest
  // insertion is overwritten.
  slots.slots[slots.replacement] = DerivativeAnchor{&component, a, coefficients};
  slots.replacement = static_cast<std::uint8_t>((slots.replacement + 1) % 4);
  return true;
}

// Returns 25 coefficients valid over all of [a, b]: orders 0 to 23 from the stored polynomial plus
// a remainder, and order 24 from the bound alone.
std::optional<ShiftedAnchor> shift_derivative_anchor(const DerivativeAnchorSlots& slots,
                                                     const HarmonicComponent& component, double a,
                                                     double b) {
  const DerivativeAnchor* anchor = find_anchor(slots, component);
  if (anchor == nullptr || !std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  // A zero order-0 bound is answered with the zero series before the anchor's coefficients or the
  // distance are looked at.
  if (component.bounds[0] == 0.0) return ShiftedAnchor{};
  const Enclosure h = exact_difference(a, b, anchor->position);
  const double b24 = component.bounds[24];
  if (!all_finite(anchor->coefficients) || !finite(h) || !std::isfinite(b24) || b24 < 0.0) {
    return std::nullopt;
  }
  const Series25& c = anchor->coefficients;
  ShiftedAnchor out{};
  // With no displacement the coefficients are copied as they are, which avoids needless widening
  // through interval arithmetic.
  if (dsp::is_zero_interval(h)) {
    std::copy_n(c.begin(), 24, out.begin());
  } else {
    // Horner over polynomials: R = R (t + h) + c_k, from c_23 down.
    std::array<Enclosure, 24> r{};
    r[0] = c[23];
    // The first pass, k = 22, turns c_23 into c_23 t + (c_23 h + c_22). Each pass raises the
    // degree by one, up to 23.
    for (std::size_t k = 23; k-- > 0;) {
      const std::size_t top = 23 - k;  // degree of R after this step
      // Runs from the highest power down, since r[m] needs r[m - 1] from before this pass.
      for (std::size_t m = top + 1; m-- > 0;) {
        const Enclosure shifted = m > 0 ? r[m - 1] : dsp::kZeroInterval;
        const Enclosure scaled = m < top ? dsp::multiply_intervals_skip_zero(r[m], h) : dsp::kZeroInterval;
        r[m] = dsp::add_intervals_skip_zero(shifted, scaled);
      }
      r[0] = dsp::add_intervals_skip_zero(r[0], c[k]);
    }
    std::copy(r.begin(), r.end(), out.begin());
  }
  // The largest distance from the anchor to the span, so the remainder holds for each point of it.
  const double m = std::max(std::fabs(h.lo), std::fabs(h.hi));
  std::array<double, 25> powers{};
  powers[0] = 1.0;
  for (std::size_t i = 1; i < 25; ++i) powers[i] = m == 0.0 ? 0.0 : dsp::multiply_up(powers[i - 1], m);
  for (std::size_t i = 0; i < 24; ++i) {
    // The order-24 term re-expanded to order i has size at most b24 m^(24 - i) times 24 choose i.
    // With b24 = 2 and m = 0.5, order 23 gets 2 * 0.5 * 24 = 24 and order 22 gets 2 * 0.25 * 276 =
    // 138, before upward rounding.
    const double t = dsp::multiply_up(dsp::multiply_up(b24, powers[24 - i]), kBinomials24[i]);
    if (!std::isfinite(t) || t < 0.0) return std::nullopt;
    if (t != 0.0) out[i] = dsp::add_intervals(out[i], {-t, t});
  }
  // The stored order-24 coefficient belongs to the anchor point only, so the bound takes its
  // place.
  out[24] = {-b24, b24};
  if (!all_finite(out)) return std::nullopt;
  return out;
}

// Multiplies the phase series, mapped to panel coordinates, by the amplitude series and projects
// the product on the moment rows. The record's radii then account for what the truncated series
// leave out.
std::optional<ComponentCompletion> complete_component_from_batch(const PartitionContext& partition,
                                                                 const PanelComponentRecord& record,
                                                                 const HarmonicComponent& component,
                                                                 const PanelPreflight& preflight,
                                                                 const ComponentTaylorBatch& batch) {
  // The record, the preflight and the partition must describe the same panel context, tables and
  // component. Mixing them would give finite numbers that enclose the wrong integral.
  if (record.context == nullptr || !same_channels(partition, *record.context) ||
      record.context->shared_table != partition.shared_table || record.component != &component ||
      preflight.context != record.context || preflight.table == nullptr ||
      preflight.rows.size() < 24 || !batch.valid || !all_finite(batch.coefficients)) {
    return std::nullopt;
  }
  const std::uint8_t level = record.context->packed_kernels ? 1 : 0;
  Series24 mapped{};
  // Coefficients 0 to 23 are accumulated, each scaling its own preflight row. The 25th is checked
  // for finiteness above but takes no part in the sum.
  for (std::size_t k = 0; k < 24; ++k) {
    dsp::accumulate_scaled_packed(level, preflight.rows[k], mapped, batch.coefficients[k]);
  }
  const Series24 product = multiply_series(level, record.amplitude_series, mapped);
  const MomentVector moments = project_series_rows(level, product, *preflight.table);
  ComponentCompletion completion;
  for (std::size_t k = 0; k < 8; ++k) {
    const double r = record.radii[k];
    if (!std::isfinite(r) || r < 0.0) return std::nullopt;
    const Enclosure widened = dsp::add_intervals(moments[k], {-r, r});
    completion.widened[k] = widened;
    completion.measures[k] = dsp::measure_interval_midpoint(widened.lo, widened.hi);
    // Adding a zero-width interval gives a second form of the same enclosure, which is measured on
    // its own and must pass the same checks.
    const Enclosure second = add_enclosure(widened, {-0.0, 0.0});
    completion.second[k] = second;
    completion.second_measures[k] = dsp::measure_interval_midpoint(second.lo, second.hi);
  }
  // One unusable moment among the eight rejects the whole component, so callers never sum a partly
  // valid result.
  for (std::size_t k = 0; k < 8; ++k) {
    const auto ok = [](const Enclosure& e, const dsp::MidpointRadius& mr) {
      return finite(e) && std::isfinite(mr.midpoint) && std::isfinite(mr.radius) && !(mr.radius < 0.0);
    };
    if (!ok(completion.widened[k], completion.measures[k]) ||
        !ok(completion.second[k], completion.second_measures[k])) {
      return std::nullopt;
    }
  }
  completion.remainder_bound = record.remainder_bound;
  return completion;
}

}  // namespace velloran::synth
