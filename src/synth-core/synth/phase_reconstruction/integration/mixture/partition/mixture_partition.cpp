/*
 * Integrates the mixture over 32 sub-intervals by adaptive bisection. Each panel first goes
 * through the stable route, which sums Taylor or reader-polynomial enclosures of the components.
 * If that cannot certify it, the boundary route encloses the read by one constant interval and
 * admits the panel against a small error budget. A panel that neither accepts is halved. Accepted
 * moments are summed per sub-interval and checked against the full tolerance at the end. The work
 * counters and the completion cache are shared by the sub-intervals, while each gets a fresh
 * boundary budget.
 */
#include "synth-core/synth/phase_reconstruction/integration/mixture/partition/mixture_partition.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "synth-core/synth/phase_reconstruction/enclosure_vectors.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panels/sub_interval_context.hpp"
#include "synth-core/synth/phase_reconstruction/integration/reader/reader_polynomial_completion.hpp"
#include "synth-core/synth/phase_reconstruction/panels/bernstein_integrals.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"
#include "synth-core/synth/wavetable/reconstruction/read_enclosures.hpp"

namespace velloran::synth {
namespace {

// The largest depth limit the stack serves: it holds at most depth + 2
// entries after a split, so splitting a panel of depth 52 would need a 54th.
constexpr std::uint8_t kLargestDepthLimit = static_cast<std::uint8_t>(kPanelStackEntries - 1);

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }
bool all_finite(const MomentVector& v) { return std::all_of(v.begin(), v.end(), finite); }

base::Unexpected<PhaseMixtureIntegrationError> failure(PhaseMixtureFailure kind, std::uint64_t n, double lo,
                                                       double hi, const PhaseMixtureWork& work) {
  return base::unexpected(PhaseMixtureIntegrationError{kind, n, lo, hi, work});
}

// A fixed-size stack, so bisection allocates nothing. Neither top nor pop checks for an empty
// stack, so the caller tests empty first.
class PanelStack {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  PanelStackEntry& top() { return entries_[size_ - 1]; }
  void push(const PanelStackEntry& e) {
    if (size_ == entries_.size()) base::panic("panel stack beyond 53 entries");
    entries_[size_++] = e;
  }
  void pop() { --size_; }

 private:
  std::array<PanelStackEntry, kPanelStackEntries> entries_{};
  std::size_t size_ = 0;
};

// What the stable route of one panel ends in.
enum class StableEnd : std::uint8_t {
  Accepted,
  BoundaryCounted,  // the panel is a boundary panel
  BoundaryQuiet,    // the series methods could not certify it
  Failed,
};

// The moments mean something only for Accepted and the failure only for Failed.
struct StableAnswer {
  StableEnd end = StableEnd::BoundaryQuiet;
  MomentVector moments{};
  PhaseMixtureFailure failure = PhaseMixtureFailure::WorkBudgetExceeded;
};

StableAnswer stable_end(StableEnd end) { return {end, {}, PhaseMixtureFailure::WorkBudgetExceeded}; }
StableAnswer stable_failure(PhaseMixtureFailure kind) { return {StableEnd::Failed, {}, kind}; }

// Adds n to a counter, holding at the maximum; false when it did not fit.
bool add_counter(std::uint32_t& counter, std::uint64_t n) { return !add_saturating(counter, n); }

// Stable components and boundary reads draw on one budget. It is tested before the increment, so a
// budget of 10 is spent at 7 attempts and 3 reads. The 64-bit sum keeps two large counters from
// wrapping.
bool component_budget_spent(const PhaseMixtureWork& work, std::uint32_t budget) {
  return std::uint64_t{work.component_attempts} + work.reader_hull_calls >= budget;
}

// A point whose value is exactly known: a channel of degree 0 with a point
// coefficient.
bool exact_channel(const ChannelView& view) {
  if (view.coefficients == nullptr || view.degree != 0) return false;
  const Enclosure& c = (*view.coefficients)[0];
  return c.lo == c.hi;
}

// The working state of one panel within sub-interval n, with lo and hi as fractions of it. The
// tolerances are empty until the stable route fills them in.
struct Panel {
  const PartitionInput& input;
  const NodeChannels5& trajectory;
  std::uint64_t n = 0;
  double lo = 0.0;
  double hi = 1.0;
  BernsteinIntegrals basis{};
  BoundVector tolerances{};
  PhaseMixtureWork& work;
  CompletionCache& cache;
};

// Tests run roughly from cheap to costly: classification, error bound, component preparation, the
// summed radii, then the completions. An exit before stable_panels is incremented is
// BoundaryCounted, and one after it is BoundaryQuiet, so a panel enters just one of the two
// counters.
StableAnswer run_stable_route(Panel& p, double stable_share) {
  const PartitionContext& partition = *p.input.context;
  const WavetableMixturePlan& plan = *p.input.plan;
  const ChannelBundle& bundle = partition.head.channels;
  const std::array<Enclosure, 4>& widened = partition.head.widened;
  PhaseMixtureWork& work = p.work;
  // Derived from the panel's own basis integrals, so the allowed error follows the panel instead
  // of being the same for each size.
  p.tolerances = lower_bounds_of(p.basis, stable_share);

  const auto vq = enclose_frequency_and_position(bundle, p.n, p.lo, p.hi);
  const double y = widened[2].hi;
  // -0 passes as not negative.
  if (!vq || !std::isfinite(y) || y < 0.0) return stable_end(StableEnd::BoundaryCounted);
  const Enclosure& v = vq->first;
  const Enclosure& q = vq->second;

  const bool frequency_exact = exact_channel(bundle[2]);
  const bool position_exact = exact_channel(bundle[3]);
  // Zero stands in when the channel is not exact; the flags passed along tell the classifier
  // whether the value counts.
  const double exact_frequency = frequency_exact ? (*bundle[2].coefficients)[0].lo : 0.0;
  const double exact_position = position_exact ? (*bundle[3].coefficients)[0].lo : 0.0;
  // The frequency range is passed both as it is and widened by y on each side, so the
  // classification can account for the control's uncertainty.
  const std::optional<MixtureClassification> classification =
      classify_mixture(plan, position_exact, frequency_exact, q, v, dsp::add_intervals(v, {-y, y}),
                       exact_position, exact_frequency);
  if (!classification) return stable_end(StableEnd::BoundaryCounted);
  if (!increment_work_counter(work.stable_panels)) return stable_failure(PhaseMixtureFailure::WorkBudgetExceeded);

  const CertifiedBound bound = certify_mixture_bound(plan, *classification, widened[0].hi, widened[3].hi, y);
  if (!bound.ok) return stable_end(StableEnd::BoundaryQuiet);
  const std::optional<Enclosure> amplitude = enclose_channel_over_panel(bundle, p.n, p.lo, p.hi);
  if (!amplitude) return stable_end(StableEnd::BoundaryQuiet);
  // The mixture's size is the harmonic bound's; only the excess perturbs.
  const ErrorBound error = evaluation_error_bound({0.0, 0.0}, widened[1], *amplitude, plan.mixture->largest_taylor_a,
                                                  mixture_bound_excess(plan, bound.bound), 0.0);
  if (!error.ok) return stable_end(StableEnd::BoundaryQuiet);
  const BoundVector radii = upper_scaled(p.basis, error.bound);
  std::array<Enclosure, 8> accumulated{};
  // Starts as points at the evaluation radii. The component radii are added as intervals, so the
  // lower ends stay below the true sums.
  for (std::size_t m = 0; m < 8; ++m) accumulated[m] = {radii[m], radii[m]};

  // Components: their records point into the panel's context, which stays
  // in place until the panel is finished.
  if (classification->count > 4) base::panic("mixture classification with more than four components");
  // Built at the first component that is not zero, and then kept. Panels made up of zero
  // components never pay for it.
  std::optional<SubIntervalContext> context;
  std::array<PanelComponentRecord, 4> records{};
  std::array<const HarmonicComponent*, 4> components{};
  // Counts the components kept, while j walks the classification. With three components and the
  // middle one zero, the records fill places 0 and 1 and k ends at 2.
  std::size_t k = 0;
  const bool whole_sub_interval = p.lo == 0.0 && p.hi == 1.0;
  RemainderOptions options;
  // Only an undivided sub-interval uses the cached series slots; split panels prepare their powers
  // without them.
  if (whole_sub_interval) options.powers = &p.cache.series_slots;
  // Reads k by reference, so it charges the components prepared up to the moment of failure.
  const auto preparation_failed = [&] {
    if (!add_counter(work.taylor_preparation_failures, 1) || !add_counter(work.taylor_preflight_refinements, k)) {
      return stable_failure(PhaseMixtureFailure::WorkBudgetExceeded);
    }
    return stable_end(StableEnd::BoundaryQuiet);
  };
  const auto& taylor_levels = plan.mixture->taylor.levels;
  for (std::size_t j = 0; j < classification->count; ++j) {
    const MixtureComponent& entry = classification->components[j];
    if (entry.level >= taylor_levels.size() || entry.frame >= taylor_levels[entry.level].records.size()) {
      base::panic(fmt::format("mixture component of level {} frame {} beyond the tables", entry.level, entry.frame));
    }
    // A zero order-0 bound means the component adds nothing, so it is counted and dropped before
    // it costs budget or a record.
    if (taylor_bound(taylor_levels[entry.level].records[entry.frame], 0) == 0.0) {
      if (!increment_work_counter(work.zero_components)) return stable_failure(PhaseMixtureFailure::WorkBudgetExceeded);
      continue;
    }
    // Must come before the attempt is counted, or the last permitted component would be refused.
    if (component_budget_spent(work, p.input.limits.component_budget)) {
      add_saturating(work.taylor_preflight_refinements, k);
      return stable_failure(PhaseMixtureFailure::ComponentBudgetExceeded);
    }
    if (!increment_work_counter(work.component_attempts)) {
      return stable_failure(PhaseMixtureFailure::WorkBudgetExceeded);
    }
    if (!context) {
      auto built = prepare_panel_context(partition, p.n, p.basis, p.lo, p.hi);
      if (!std::holds_alternative<SubIntervalContext>(built)) return preparation_failed();
      context.emplace(std::get<SubIntervalContext>(built));
      if (partition.gauss_rows != nullptr) gauss_rows_for_view(*partition.gauss_rows);
    }
    const HarmonicComponent& component = mixture_component(*plan.mixture, entry.level, entry.frame);
    // The frame weight follows the morph position, the level weight the
    // playing frequency.
    const std::array<AffineSeriesFactor, 2> factors{
        AffineSeriesFactor{entry.frame_weight.slope, entry.frame_weight.constant, 1},
        AffineSeriesFactor{entry.level_weight.slope, entry.level_weight.constant, 2}};
    auto record = prepare_panel_component(partition, *context, component, factors, options,
                                          std::span<const Enclosure>(context->local_series[0].data(), 20));
    if (!std::holds_alternative<PanelComponentRecord>(record)) return preparation_failed();
    records[k] = std::get<PanelComponentRecord>(record);
    // The anchor cache recognises components by this address, so it has to be the plan's component
    // and not a copy.
    components[k] = &component;
    for (std::size_t m = 0; m < 8; ++m) {
      accumulated[m] = dsp::add_intervals(accumulated[m], dsp::lift_point(records[k].radii[m]));
    }
    ++k;
  }

  // If even the lower end of a summed radius exceeds its tolerance, no completion can pass, since
  // the radii are added to each result. Comparing the lower end means rounding alone cannot reject
  // a panel.
  for (std::size_t m = 0; m < 8; ++m) {
    if (accumulated[m].lo > p.tolerances[m]) {
      if (!add_counter(work.taylor_preflight_refinements, k)) {
        return stable_failure(PhaseMixtureFailure::WorkBudgetExceeded);
      }
      return stable_end(StableEnd::BoundaryQuiet);
    }
  }

  MomentVector completed{};
  bool have_completion = false;
  // With no component kept there is no context for the reader to work on, and the candidate below
  // handles that case.
  if (k >= 1) {
    ReaderCompletionInput reader_input;
    reader_input.classification = &*classification;
    reader_input.basis_integrals = p.basis;
    reader_input.tolerances = p.tolerances;
    reader_input.evaluation_error = error.bound;
    reader_input.amplitude = *amplitude;
    const ReaderCompletion reader = complete_reader_polynomial(partition, *context, reader_input, work);
    switch (reader.kind) {
      case ReaderCompletionKind::Completed:
        // The reader covers the k components at once, so they are charged together, as the Taylor
        // completion would have charged them.
        if (!add_counter(work.taylor_completion_attempts, k)) {
          return stable_failure(PhaseMixtureFailure::WorkBudgetExceeded);
        }
        completed = reader.moments;
        have_completion = true;
        break;
      case ReaderCompletionKind::Failed:
        if (!add_counter(work.taylor_preflight_refinements, k)) {
          return stable_failure(PhaseMixtureFailure::WorkBudgetExceeded);
        }
        return stable_failure(reader.failure);
      // Declining is not a failure: the Taylor series below can still complete the panel, and the
      // fallback is only counted.
      case ReaderCompletionKind::Declined:
        if (!increment_work_counter(work.reader_polynomial_fallbacks)) {
          add_saturating(work.taylor_preflight_refinements, k);
          return stable_failure(PhaseMixtureFailure::WorkBudgetExceeded);
        }
        break;
    }
  }
  if (!have_completion) {
    // The context is null exactly when k is 0, and the moments are then zero widened by the
    // evaluation radii.
    const PanelCompletion candidate = complete_panel_candidate(
        partition, context ? &*context : nullptr, std::span<const PanelComponentRecord>(records.data(), k),
        std::span<const HarmonicComponent* const>(components.data(), k), radii, p.tolerances, p.cache, work);
    switch (candidate.kind) {
      case PanelCompletion::Kind::Completed:
        completed = candidate.enclosure;
        break;
      case PanelCompletion::Kind::NotCompleted:
        return stable_end(StableEnd::BoundaryQuiet);
      case PanelCompletion::Kind::Failed:
        return stable_failure(candidate.failure);
    }
  }
  // Applies to both completions. The directly built Taylor sums in particular have not been
  // compared with the tolerances before this point.
  if (!within_moment_tolerances(completed, p.tolerances)) return stable_end(StableEnd::BoundaryQuiet);
  return {StableEnd::Accepted, completed, PhaseMixtureFailure::WorkBudgetExceeded};
}

// The two split answers differ in their cause: SplitHull found no finite enclosure, SplitAdmission
// found one that the budget refused. The caller needs this to name the failure once the panel can
// no longer be divided.
enum class BoundaryEnd : std::uint8_t { Admitted, SplitHull, SplitAdmission, Failed };

struct BoundaryAnswer {
  BoundaryEnd end = BoundaryEnd::SplitHull;
  MomentVector moments{};
  PhaseMixtureFailure failure = PhaseMixtureFailure::WorkBudgetExceeded;
};

// Encloses the integrand by a single interval over the panel. This needs no smoothness, so it
// works across the places the stable route cannot handle, but it gets tight only on narrow panels.
BoundaryAnswer run_boundary_route(Panel& p, bool counted, BoundaryBudget& budget) {
  PhaseMixtureWork& work = p.work;
  // A panel that came through BoundaryQuiet is already in stable_panels and is not counted again.
  if (counted && !increment_work_counter(work.boundary_panels)) {
    return {BoundaryEnd::Failed, {}, PhaseMixtureFailure::WorkBudgetExceeded};
  }
  if (component_budget_spent(work, p.input.limits.component_budget)) {
    return {BoundaryEnd::Failed, {}, PhaseMixtureFailure::ComponentBudgetExceeded};
  }
  if (!increment_work_counter(work.reader_hull_calls)) {
    return {BoundaryEnd::Failed, {}, PhaseMixtureFailure::WorkBudgetExceeded};
  }
  const std::optional<TrajectoryEnclosure> t = enclose_substep_trajectory({&p.trajectory, p.n}, p.lo, p.hi);
  // The default answer is SplitHull, asking for a narrower panel on which the enclosure may exist.
  if (!t) return {};
  // Phase, channel 4 (frequency), channel 2 (amplitude), channel 3 (morph).
  const Enclosure& phase = (*t)[4];
  const Enclosure& frequency = (*t)[5];
  const Enclosure& amplitude = (*t)[6];
  const Enclosure& morph = (*t)[7];
  const std::optional<Enclosure> read =
      enclose_mip_read(*p.input.plan->mixture, phase, morph, frequency, p.input.plan->rate);
  if (!read || !finite(*read)) return {};
  // Read times amplitude lies in one interval over the whole panel, so each moment is enclosed by
  // that interval times its basis integral.
  const MomentVector moments = multiply_each_by(p.basis, dsp::multiply_intervals(*read, amplitude));
  if (!all_finite(moments)) return {};
  if (!admit_boundary_panel(budget, moments)) return {BoundaryEnd::SplitAdmission, {}, {}};
  if (!increment_work_counter(work.boundary_admitted_panels)) {
    return {BoundaryEnd::Failed, {}, PhaseMixtureFailure::WorkBudgetExceeded};
  }
  return {BoundaryEnd::Admitted, moments, {}};
}

void add_moments(MomentVector& sums, const MomentVector& moments) {
  for (std::size_t m = 0; m < 8; ++m) sums[m] = dsp::add_intervals(sums[m], moments[m]);
}

}  // namespace

// All or nothing: a refused panel leaves the budget as it was. With a limit of 1 and a total of
// 0.7 in one moment, a radius of 0.4 is refused even if the other seven fit.
bool admit_boundary_panel(BoundaryBudget& budget, const MomentVector& moments) {
  if (budget.admitted >= budget.capacity) return false;
  if (!all_finite(moments)) return false;
  const BoundVector radii = radii_of(moments);
  std::array<double, 8> totals{};
  for (std::size_t m = 0; m < 8; ++m) {
    // One limit applies to each moment, so a single wide panel cannot use up the allowance of the
    // others. The negation also refuses NaN.
    if (!(radii[m] <= budget.per_panel_limit)) return false;
    // Takes the upper end of the interval sum, so rounding cannot let the recorded total fall
    // below the true one.
    totals[m] = dsp::add_intervals({budget.totals[m], budget.totals[m]}, {radii[m], radii[m]}).hi;
    if (!std::isfinite(totals[m]) || !(totals[m] <= budget.limit)) return false;
  }
  // Committed only after all eight moments have passed.
  budget.totals = totals;
  ++budget.admitted;
  return true;
}

// Walks the panels of sub-interval n depth first and from left to right. Each panel is accepted,
// split or ends the integration, so an empty stack means that [0, 1] is covered without gaps.
SubIntervalOutcome integrate_sub_interval(const PartitionInput& input, const NodeChannels5& trajectory,
                                          std::uint64_t n, PhaseMixtureWork& work, CompletionCache& cache) {
  if (input.plan == nullptr || input.context == nullptr || input.source == nullptr) {
    base::panic("mixture partition without its plan, context or source");
  }
  // The counter runs on over the sub-intervals, so the start value is needed for this one's own
  // count. For the same reason max_candidate_panels limits the whole partition.
  const std::uint32_t c0 = work.candidate_panels;
  const std::optional<ToleranceShares> shares = split_integration_tolerance(input.limits);
  if (!shares) return failure(PhaseMixtureFailure::AccuracyNotMet, n, 0.0, 1.0, work);
  BoundaryBudget budget;
  budget.limit = shares->boundary;
  budget.per_panel_limit = shares->per_boundary_panel;
  budget.capacity = input.limits.max_boundary_panels;
  MomentVector sums{};
  PanelStack stack;
  stack.push({0.0, 1.0, 0});
  const std::uint8_t deepest_split = std::min(input.limits.max_depth, kLargestDepthLimit);

  while (!stack.empty()) {
    // A copy, because the split below overwrites the top of the stack while lo, hi and depth are
    // still in use.
    const PanelStackEntry entry = stack.top();
    const double lo = entry.lo;
    const double hi = entry.hi;
    // Tested before counting, so exactly max_candidate_panels panels may be processed.
    if (work.candidate_panels >= input.limits.max_candidate_panels) {
      return failure(PhaseMixtureFailure::WorkBudgetExceeded, n, lo, hi, work);
    }
    ++work.candidate_panels;
    Panel panel{input, trajectory, n, lo, hi, integrate_bernstein_basis(lo, hi), {}, work, cache};

    const StableAnswer stable = run_stable_route(panel, shares->stable);
    if (stable.end == StableEnd::Failed) return failure(stable.failure, n, lo, hi, work);
    if (stable.end == StableEnd::Accepted) {
      add_moments(sums, stable.moments);
      stack.pop();
      continue;
    }
    const BoundaryAnswer boundary = run_boundary_route(panel, stable.end == StableEnd::BoundaryCounted, budget);
    if (boundary.end == BoundaryEnd::Failed) return failure(boundary.failure, n, lo, hi, work);
    if (boundary.end == BoundaryEnd::Admitted) {
      add_moments(sums, boundary.moments);
      stack.pop();
      continue;
    }
    // At the depth limit the last answer picks the failure. A missing enclosure is
    // NonfiniteEnclosure. A refused one is DepthLimit while admissions remain, for example 3 of 4
    // used, and BoundaryBudgetExceeded once they are gone.
    if (entry.depth >= deepest_split) {
      PhaseMixtureFailure kind = PhaseMixtureFailure::NonfiniteEnclosure;
      if (boundary.end == BoundaryEnd::SplitAdmission) {
        kind = budget.admitted < budget.capacity ? PhaseMixtureFailure::DepthLimit
                                                 : PhaseMixtureFailure::BoundaryBudgetExceeded;
      }
      return failure(kind, n, lo, hi, work);
    }
    const double mid = 0.5 * lo + 0.5 * hi;
    // When lo and hi are neighbouring doubles the midpoint falls on one of them, and splitting
    // would return the same panel for ever.
    if (lo >= mid || mid >= hi) return failure(PhaseMixtureFailure::PrecisionFloor, n, lo, hi, work);
    const std::uint8_t depth = static_cast<std::uint8_t>(entry.depth + 1);
    // The right half replaces the parent and the left goes on top, so [0, 1] continues with [0,
    // 0.5] and then [0.5, 1]. A split thus adds only one entry.
    stack.top() = {mid, hi, depth};
    stack.push({lo, mid, depth});
  }

  SubIntervalResult result;
  result.moments = sums;
  result.radii = radii_of(sums);
  // The shares were given out separately to the two routes, so the summed radii are checked once
  // more against the full tolerance, including the rounding of the additions.
  for (double r : result.radii) {
    if (!std::isfinite(r) || !(r <= input.limits.tolerance)) {
      return failure(PhaseMixtureFailure::AccuracyNotMet, n, 0.0, 1.0, work);
    }
  }
  result.midpoints = midpoints_of(sums);
  for (double m : result.midpoints) {
    if (!std::isfinite(m)) return failure(PhaseMixtureFailure::NonfiniteEnclosure, n, 0.0, 1.0, work);
  }
  // Panels that were split count as well, not just the accepted ones.
  result.candidate_panels = work.candidate_panels - c0;
  return result;
}

// Runs the sub-intervals in order with one cache, so anchors built for one can serve the next. The
// first failure is returned as it stands and the finished intervals are dropped.
PartitionOutcome integrate_mixture_partition(const PartitionInput& input, const NodeChannels5& trajectory,
                                             PhaseMixtureWork& work) {
  if (input.context == nullptr) base::panic("mixture partition without its context");
  CompletionCache cache;
  new_completion_cache(*input.context, cache);
  // Spreads the panels counted before this call evenly, and must be read before the loop adds to
  // the counter. With 70 earlier panels each interval gets 2, and the remaining 6 show only in the
  // total.
  const std::uint32_t share = work.candidate_panels / 32;
  PartitionResult result;
  for (std::uint64_t n = 0; n < 32; ++n) {
    SubIntervalOutcome interval = integrate_sub_interval(input, trajectory, n, work, cache);
    if (!interval) return base::unexpected(std::move(interval).error());
    result.intervals[n] = *interval;
    result.intervals[n].candidate_panels += share;
  }
  result.candidate_panels = work.candidate_panels;
  return result;
}

}  // namespace velloran::synth
