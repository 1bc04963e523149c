/*
 * Turns the prepared components of one panel into eight moment enclosures. It first tries series
 * kept in the cache at a fixed anchor point and shifted to the panel's phase span, which saves
 * summing the harmonics again. If that fails or comes out too wide, it builds the series directly
 * over the span. Both ways share one preflight, add up the components and finally widen by the
 * panel's radii. The cache must be set up by new_completion_cache before its first use, and the
 * work counters are charged along the way.
 */
#include "synth-core/synth/phase_reconstruction/integration/mixture/completion/candidates/panel_candidates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/periodic/cell_taylor.hpp"
#include "synth-core/synth/phase_reconstruction/integration/taylor/projection/rows/panel_preflight.hpp"

namespace velloran::synth {
namespace {

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }

// Ends the panel when a counter cannot take its increment, and charges its n components as
// refinements.
PanelCompletion budget_failure(PhaseMixtureWork& work, std::size_t n) {
  add_saturating(work.taylor_preflight_refinements, n);
  return {PanelCompletion::Kind::Failed, {}, PhaseMixtureFailure::WorkBudgetExceeded};
}

// A radius equal to its tolerance passes. The negated comparison also rejects a NaN tolerance.
bool within_moment_tolerances(const PanelEnclosure& enclosure, const MomentTolerances& tolerances) {
  for (std::size_t k = 0; k < 8; ++k) {
    if (!finite(enclosure[k])) return false;
    const dsp::MidpointRadius mr = dsp::measure_interval_midpoint(enclosure[k].lo, enclosure[k].hi);
    if (!std::isfinite(mr.radius) || !(mr.radius <= tolerances[k])) return false;
  }
  return true;
}

// The harmonic's rotation over the whole cell: the running rotation with its
// error radius, which already covers the cell's offsets.
dsp::RotationInterval enclose_taylor_series_symmetric(const dsp::ApproxRotation& running) {
  return dsp::widen_rotation(running);
}

// Adds the harmonic's 25 Taylor terms in the phase offset to acc.
void add_harmonic_terms(const dsp::HarmonicPair& pair, const dsp::DerivativeEntry& d,
                        const dsp::ApproxRotation& running, Series25& acc) {
  const dsp::RotationInterval product =
      dsp::enclose_rotation_product(pair.a, pair.b, enclose_taylor_series_symmetric(running));
  Series25 t{};
  t[0] = dsp::scale_interval(product.cos, 2.0);
  t[1] = dsp::negate_interval(dsp::multiply_intervals_skip_zero(dsp::scale_interval(product.sin, 2.0), d[0]));
  for (std::size_t k = 0; k + 2 < 25; ++k) {
    t[k + 2] = dsp::negate_interval(dsp::multiply_intervals_skip_zero(t[k], d[k + 1]));
  }
  for (std::size_t k = 0; k < 25; ++k) acc[k] = dsp::add_intervals_skip_zero(acc[k], t[k]);
}

}  // namespace

// Adds [-r, r] to each moment. A negative or non-finite radius, or a non-finite result, gives the
// default answer instead. The failure field is filled in even on success and means something only
// for the Failed kind.
PanelCompletion widen_panel_enclosure(const PanelEnclosure& enclosure, const PanelRadii& radii) {
  PanelCompletion out{PanelCompletion::Kind::Completed, enclosure, PhaseMixtureFailure::WorkBudgetExceeded};
  for (std::size_t k = 0; k < 8; ++k) {
    const double r = radii[k];
    if (!std::isfinite(r) || r < 0.0) return {};
    out.enclosure[k] = add_enclosure(enclosure[k], {-r, r});
  }
  for (const Enclosure& e : out.enclosure) {
    if (!finite(e)) return {};
  }
  return out;
}

// Builds the coefficient series of up to four components over the phase span [lo, hi] in one pass.
// The lanes share a single running rotation, so the costly composition is done once per harmonic
// rather than once per component.
TaylorBatchSet build_component_taylor_batches(std::span<const HarmonicComponent* const> components,
                                              std::size_t count, double lo, double hi) {
  if (count > 4 || count > components.size()) {
    base::panic(fmt::format("Taylor batches of {} components", count));
  }
  TaylorBatchSet batches{};
  if (count == 0) return batches;
  const std::span<const HarmonicComponent* const> lanes = components.first(count);
  if (!std::isfinite(lo) || !std::isfinite(hi)) return batches;
  // The first component that is not silent supplies the cell values from which the rotation shared
  // by the lanes is centred.
  const HarmonicComponent* lead = nullptr;
  for (const HarmonicComponent* c : lanes) {
    if (!c->silent) {
      lead = c;
      break;
    }
  }
  // Silent components contribute nothing, so their zero coefficients are already a valid answer.
  if (lead == nullptr) {
    for (std::size_t i = 0; i < count; ++i) batches[i].valid = true;
    return batches;
  }
  const std::optional<dsp::RotationCentre> centre =
      dsp::center_taylor_cell(lead->cell_values[0], lead->cell_values[1], lo, hi);
  // Without a usable centre no harmonic can be summed, so each lane falls back to the constant
  // batch of its own component.
  if (!centre) {
    for (std::size_t i = 0; i < count; ++i) {
      batches[i] = fill_constant_taylor_batch(*lanes[i], dsp::kZeroInterval, dsp::kZeroInterval);
    }
    return batches;
  }
  const dsp::ApproxRotation base{centre->cos, centre->sin, centre->error};
  std::size_t harmonics = 0;
  for (const HarmonicComponent* c : lanes) {
    if (!c->silent) harmonics = std::max(harmonics, c->harmonic_count());
  }
  std::array<Series25, 4> acc{};
  // harmonics[0] uses the base rotation itself and each later one composes it once more, so
  // harmonics[2] sees three times the base angle. The step must happen even when the lanes skip a
  // harmonic, or the later angles would be wrong.
  dsp::ApproxRotation running = base;
  for (std::size_t j = 0; j < harmonics; ++j) {
    if (j > 0) running = dsp::compose_rotations_bounded(running, base);
    for (std::size_t i = 0; i < count; ++i) {
      const HarmonicComponent& c = *lanes[i];
      // Lanes may have different harmonic counts; a shorter one simply stops contributing.
      if (c.silent || j >= c.harmonic_count()) continue;
      const dsp::HarmonicPair& pair = c.harmonics[j];
      // Zero pairs are skipped before the series check, so trailing zero harmonics need no
      // factors.
      if (pair.a == 0.0 && pair.b == 0.0) continue;
      if (j >= c.series.size()) base::panic("harmonic component without its series factors");
      add_harmonic_terms(pair, c.series[j], running, acc[i]);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    batches[i] = clamp_taylor_batch_lane(i, lanes, dsp::kZeroInterval, std::span<const Series25>(acc).first(count));
  }
  return batches;
}

// Fixes one anchor point for the whole partition. If the rates cannot be enclosed, the cache is
// marked invalid and panels go straight to the direct build.
void new_completion_cache(const PartitionContext& partition, CompletionCache& cache) {
  const auto rates = enclose_panel_rates(partition.head.channels, 16, 0.0, 0.0, 1.0);
  cache.valid = rates.has_value();
  cache.anchor_point = rates ? dsp::lift_point(rates->first.lo) : dsp::kZeroInterval;
  cache.anchors = DerivativeAnchorSlots{};
  dsp::clear_series_slots(cache.series_slots);
  // Only the state is reset here; the tables are cleared when a panel first needs them.
  cache.preflight.state = kTableNotBuilt;
}

// Completed carries the enclosure, the default answer means the series could not enclose the
// panel, and Failed means a counter overflowed. The direct build does not test the tolerances, so
// the caller has to do so.
PanelCompletion complete_panel_candidate(const PartitionContext& partition,
                                         const SubIntervalContext* context,
                                         std::span<const PanelComponentRecord> records,
                                         std::span<const HarmonicComponent* const> components,
                                         const PanelRadii& radii, const MomentTolerances& tolerances,
                                         CompletionCache& cache, PhaseMixtureWork& work) {
  const std::size_t n = components.size();
  // Without components there is no context to need, and the moments are zero plus or minus the
  // radii.
  if (context == nullptr) {
    if (n == 0) return widen_panel_enclosure(PanelEnclosure{}, radii);
    add_saturating(work.taylor_completion_attempts, 1);
    base::panic("panel completion of components without a panel context");
  }
  if (n > 4) base::panic(fmt::format("panel completion of {} components", n));
  if (records.size() < n) base::panic("panel completion without a record per component");
  for (const HarmonicComponent* c : components) {
    if (c == nullptr) base::panic("panel completion of a missing component");
  }
  if (cache.preflight.state == kTableNotBuilt) {
    cache.preflight.table = MomentRows{};
    cache.preflight.rows = PowerRows24{};
    cache.preflight.state = kTableBuilt;
  }
  const auto prepared = prepare_panel_preflight(*context, cache.preflight);
  // Points into prepared, which must therefore outlive each use below. It is null when the
  // preparation ended in another alternative.
  const PanelPreflight* preflight = std::get_if<PanelPreflight>(&prepared);
  // The order-0 term of the local phase series, taken as the span of phases over which the
  // coefficients must hold.
  const Enclosure phase_span = context->local_series[0][0];

  if (n >= 1 && cache.valid && preflight != nullptr) {
    bool anchored = true;
    const bool all_present = std::all_of(components.begin(), components.end(), [&](const HarmonicComponent* c) {
      return std::any_of(cache.anchors.slots.begin(), cache.anchors.slots.end(),
                         [&](const DerivativeAnchor& a) { return a.component == c; });
    });
    // One missing component rebuilds the whole set. With anchors for A and C and a panel of A and
    // B, both A and B are built and C is dropped.
    if (!all_present) {
      if (add_saturating(work.derivative_anchor_builds, n)) return budget_failure(work, n);
      const TaylorBatchSet built =
          build_component_taylor_batches(components, n, cache.anchor_point.lo, cache.anchor_point.hi);
      cache.anchors = DerivativeAnchorSlots{};
      for (std::size_t j = 0; j < n; ++j) {
        // A component that fails here does not stop the others from being stored, but this panel
        // no longer uses the anchors.
        if (!built[j].valid) {
          anchored = false;
          continue;
        }
        if (!store_derivative_anchor(cache.anchors, *components[j], cache.anchor_point.lo,
                                     cache.anchor_point.hi, built[j].coefficients)) {
          anchored = false;
        }
      }
    }
    if (anchored) {
      PanelEnclosure sums{};
      // The sums stay local to this attempt, so a failure midway leaves nothing behind for the
      // direct build.
      for (std::size_t j = 0; j < n && anchored; ++j) {
        if (add_saturating(work.derivative_anchor_shifts, 1)) return budget_failure(work, n);
        const std::optional<ShiftedAnchor> shifted =
            shift_derivative_anchor(cache.anchors, *components[j], phase_span.lo, phase_span.hi);
        if (!shifted) {
          anchored = false;
          break;
        }
        if (add_saturating(work.derivative_anchor_completion_attempts, 1)) return budget_failure(work, n);
        const std::optional<ComponentCompletion> done = complete_component_from_batch(
            partition, records[j], *components[j], *preflight, ComponentTaylorBatch{true, *shifted});
        if (!done) {
          anchored = false;
          break;
        }
        for (std::size_t k = 0; k < 8; ++k) sums[k] = add_enclosure(sums[k], done->widened[k]);
      }
      if (anchored) {
        const PanelCompletion widened = widen_panel_enclosure(sums, radii);
        // Shifting over a long distance widens the coefficients, so the result counts only when it
        // meets the tolerances; otherwise the direct build gets its chance.
        if (widened.kind == PanelCompletion::Kind::Completed &&
            within_moment_tolerances(widened.enclosure, tolerances)) {
          add_saturating(work.taylor_completion_attempts, n);
          return widened;
        }
      }
    }
    // Reached when an anchor attempt was started and did not deliver; panels that skipped the
    // attempt are not counted.
    if (add_saturating(work.derivative_anchor_fallbacks, 1)) return budget_failure(work, n);
  }

  const TaylorBatchSet batches = build_component_taylor_batches(components, n, phase_span.lo, phase_span.hi);
  PanelEnclosure sums{};
  if (preflight == nullptr) {
    // The first component is charged as tried and failed, the rest as refinements: three
    // components give 1 attempt, 1 failure and 2 refinements.
    add_saturating(work.taylor_completion_attempts, 1);
    add_saturating(work.taylor_completion_failures, 1);
    add_saturating(work.taylor_preflight_refinements, n > 0 ? n - 1 : 0);
    return {};
  }
  for (std::size_t j = 0; j < n; ++j) {
    add_saturating(work.taylor_completion_attempts, 1);
    const std::optional<ComponentCompletion> done =
        complete_component_from_batch(partition, records[j], *components[j], *preflight, batches[j]);
    if (!done) {
      add_saturating(work.taylor_completion_failures, 1);
      // The components after the failed one were never tried. Failing at j = 1 of 4 leaves 2 of
      // them.
      add_saturating(work.taylor_preflight_refinements, n - (j + 1));
      return {};
    }
    for (std::size_t k = 0; k < 8; ++k) sums[k] = add_enclosure(sums[k], done->widened[k]);
  }
  return widen_panel_enclosure(sums, radii);
}

}  // namespace velloran::synth
