/*
 * Integrates a mixture over a run of sub-intervals for the case where the carrier has a linear
 * phase and its other channels are constant. integrate_affine_carrier screens the trajectory and
 * the classification, charges the work budget, selects the components and obtains an error bound.
 * It then tries the cell reader, and falls back on summing harmonics when the reader does not
 * apply. Moments from the harmonic path are widened by a radius derived from the error bound and
 * certified against the tolerance. Results are three-way: admitted, failed with an error, or not
 * applicable, and the work counters in the shared work record keep what was spent even when the
 * attempt is dropped.
 */
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_carrier.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "synth-core/synth/phase_reconstruction/channels/validated_controls.hpp"
#include "synth-core/synth/phase_reconstruction/enclosure_vectors.hpp"
#include "synth-core/synth/phase_reconstruction/integration/affine/affine_cell_certification.hpp"
#include "synth-core/synth/phase_reconstruction/integration/reader/affine_reader.hpp"
#include "synth-core/synth/phase_reconstruction/reconstruction_routines.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kNodes = 20;
constexpr std::size_t kCurrentNode = 9;

bool finite(const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); }
bool is_zero(const Enclosure& e) { return e.lo == 0.0 && e.hi == 0.0; }
Enclosure point(double x) { return {x, x}; }

// Values are stored node by node with five channels each, so channel 2 at node 9 is element 2 + 5
// * 9 = 47.
double channel_at(const NodeChannels5& t, std::size_t channel, std::size_t node) {
  return t.values[channel + 5 * node];
}

CarrierOutcome failed(PhaseMixtureFailure failure, std::uint64_t index, const PhaseMixtureWork& work) {
  CarrierOutcome outcome;
  outcome.kind = CarrierOutcomeKind::Failed;
  outcome.error = {failure, index, 0.0, 1.0, work};
  return outcome;
}

// Relies on a default-constructed outcome meaning "not applicable", so changing that default would
// change what each decline in this file reports.
CarrierOutcome not_applicable() { return {}; }

// Channels 1 to 4 hold one value over the whole interval; NaN never equals.
bool other_channels_constant(const NodeChannels5& t) {
  for (std::size_t channel = 1; channel < 5; ++channel) {
    const double first = channel_at(t, channel, 0);
    for (std::size_t node = 0; node < kNodes; ++node) {
      if (!(channel_at(t, channel, node) == first)) return false;
    }
  }
  return true;
}

// One candidate and one stable panel per sub-interval, against the budget.
std::optional<CarrierOutcome> count_carrier_panels(const AffineCarrierContext& context, std::uint64_t begin,
                                                   std::uint64_t end, PhaseMixtureWork& work) {
  const std::uint32_t ceiling = std::max(context.limits.max_candidate_panels, work.candidate_panels);
  for (std::uint64_t i = begin; i < end; ++i) {
    // The test comes before the increment, so the ceiling itself can be reached but not passed.
    // With a ceiling of 10, 8 panels already spent and the run 0 to 4, intervals 0 and 1 are
    // charged and the failure names interval 2.
    if (work.candidate_panels >= ceiling) return failed(PhaseMixtureFailure::WorkBudgetExceeded, i, work);
    ++work.candidate_panels;
    if (!increment_work_counter(work.stable_panels)) return failed(PhaseMixtureFailure::WorkBudgetExceeded, i, work);
  }
  return std::nullopt;
}

}  // namespace

// Builds the list of components that contribute, each with its gain: amplitude times the constants
// of its frame and level weights. Running out of budget is an error, while a gain that is not
// finite just marks the result abandoned, which integrate_affine_carrier turns into "not
// applicable". The slopes of the weights are not looked at here, so the caller must have checked
// that they are zero.
base::Result<CarrierComponents, PhaseMixtureIntegrationError> select_affine_components(
    const AffineCarrierContext& context, const MixtureClassification& classification, std::uint64_t begin,
    PhaseMixtureWork& work, double amplitude) {
  const auto failure = [&](PhaseMixtureFailure kind) {
    return base::unexpected(PhaseMixtureIntegrationError{kind, begin, 0.0, 1.0, work});
  };
  if (context.plan == nullptr || !context.plan->mixture) base::panic("affine carrier without a prepared mixture");
  if (classification.count > 4) base::panic("mixture classification with more than four components");
  CarrierComponents out;
  for (std::size_t i = 0; i < classification.count; ++i) {
    const MixtureComponent& c = classification.components[i];
    const HarmonicComponent& component = mixture_component(*context.plan->mixture, c.level, c.frame);
    // A component whose first bound is zero is counted and left out; it uses up none of the
    // component budget.
    if (component.bounds[0] == 0.0) {
      if (!increment_work_counter(work.zero_components)) return failure(PhaseMixtureFailure::WorkBudgetExceeded);
      continue;
    }
    // Attempts and reader hull calls draw on one budget. The sum is taken in 64 bits so that it
    // cannot wrap: with a budget of 10, 6 attempts and 4 hull calls already refuse the next
    // component.
    const std::uint64_t spent = std::uint64_t{work.component_attempts} + work.reader_hull_calls;
    // The comparison with the 32-bit maximum keeps the plain increment below from wrapping to
    // zero.
    if (work.component_attempts == std::numeric_limits<std::uint32_t>::max() ||
        spent >= context.limits.component_budget) {
      return failure(PhaseMixtureFailure::ComponentBudgetExceeded);
    }
    ++work.component_attempts;
    if (!increment_work_counter(work.affine_component_attempts)) {
      return failure(PhaseMixtureFailure::ComponentBudgetExceeded);
    }
    const Enclosure gain = multiply_enclosure(multiply_enclosure(dsp::lift_point(amplitude), c.frame_weight.constant),
                                              c.level_weight.constant);
    if (!finite(gain)) {
      out.abandoned = true;
      return out;
    }
    if (out.count == 4) base::panic("affine carrier with more than four components");
    // The list stores the component's address and does not own it, so the plan's mixture has to
    // outlive the list.
    out.items[out.count++] = {&component, gain};
  }
  return out;
}

// Chains three bounds, each needed by the next step: a certified mixture bound from the upper ends
// of the widened controls, an enclosure of channel 0 over the whole panel from 0 to 1, and from
// these the evaluation error bound. If an early step fails, a default admission is returned, and
// the caller tests its ok flag before using the bound.
AffineReaderAdmission admit_affine_reader(const AffineCarrierContext& context,
                                          const MixtureClassification& classification) {
  if (context.plan == nullptr || context.controls == nullptr || !context.plan->mixture) return {};
  const std::array<Enclosure, 4>& widened = context.controls->widened;
  const CertifiedBound b =
      certify_mixture_bound(*context.plan, classification, widened[0].hi, widened[2].hi, widened[3].hi);
  if (!b.ok) return {};
  const std::optional<Enclosure> e = enclose_channel_on_panel(context.channel, 0, 0.0, 1.0);
  if (!e) return {};
  const ErrorBound bound =
      evaluation_error_bound({0.0, 0.0}, widened[1], *e, context.plan->mixture->harmonic_bound, b.bound, 0.0);
  return {bound.ok, bound.bound};
}

// The upper end of the radius serves as the half-width for certification. The target record is
// written only after the cell has been certified, so a refusal leaves it as it was.
bool admit_affine_sub_interval(double tolerance, const MomentVector& moments, const Enclosure& radius,
                               SubIntervalResult& into) {
  const std::optional<CertifiedAffineCell> cell = certify_affine_cell(moments, radius.hi, tolerance);
  if (!cell) return false;
  store_certified_sub_interval(*cell, into);
  return true;
}

void store_certified_sub_interval(const CertifiedAffineCell& cell, SubIntervalResult& into) {
  into.moments = cell.widened;
  // The cell keeps four midpoints; the record takes all eight, by the same rule.
  const BoundVector midpoints = midpoints_of(cell.widened);
  std::copy(midpoints.begin(), midpoints.end(), into.midpoints.begin());
  std::copy(cell.radii.begin(), cell.radii.end(), into.radii.begin());
  // One panel per sub-interval, in step with what count_carrier_panels charges.
  into.candidate_panels = 1;
}

// Turns the error bound into a symmetric interval of one eighth of its size, taking the upper end
// of the product so that rounding cannot shrink it. A bound of 0.8 gives about {-0.1, 0.1}, and a
// zero bound gives a radius of exactly zero without multiplying.
std::optional<Enclosure> admission_radius(double bound) {
  const double r = bound == 0.0 ? 0.0 : multiply_enclosure({0.125, 0.125}, dsp::lift_point(bound)).hi;
  if (!std::isfinite(r) || !(r >= 0.0)) return std::nullopt;
  return Enclosure{-r, r};
}

// Admission is all or nothing: the first sub-interval that cannot be certified discards the whole
// outcome, including records already filled in. An empty run is not applicable.
CarrierOutcome admit_affine_sub_intervals(double tolerance, const SubIntervalMoments& moments, std::uint64_t begin,
                                          std::uint64_t end, PhaseMixtureWork& work, const Enclosure& radius) {
  CarrierOutcome outcome;
  // Capped at 32, the number of sub-intervals the phase slope is divided over.
  end = std::min<std::uint64_t>(end, 32);
  if (begin >= end) return not_applicable();
  for (std::uint64_t i = begin; i < end; ++i) {
    if (!admit_affine_sub_interval(tolerance, moments[i], radius, outcome.result.intervals[i])) {
      return not_applicable();
    }
  }
  std::uint32_t admitted = 0;
  // The sum goes into a separate variable, so an overflow leaves the counter in work unchanged for
  // the error report.
  if (__builtin_add_overflow(work.affine_admitted_intervals, end - begin, &admitted)) {
    return failed(PhaseMixtureFailure::WorkBudgetExceeded, begin, work);
  }
  work.affine_admitted_intervals = admitted;
  outcome.kind = CarrierOutcomeKind::Admitted;
  // This is the running total in work, not just the panels of this run.
  outcome.result.candidate_panels = work.candidate_panels;
  return outcome;
}

// The order of checks matters: declines that come before the component loop cost no budget,
// whereas those inside it come after panels have been charged. An invalid run is the one early
// exit reported as a failure.
CarrierOutcome integrate_affine_carrier(const AffineCarrierContext& context, const NodeChannels5& trajectory,
                                        std::uint64_t begin, std::uint64_t end, PhaseMixtureWork& work) {
  if (!(begin < end && end <= 32)) return failed(PhaseMixtureFailure::InvalidInterval, begin, work);
  const PartitionLimits& limits = context.limits;
  // Just the existence of a result matters here; limits without an enclosure make the method not
  // applicable.
  if (!enclose_interval_image(limits.tolerance, limits.boundary_fraction,
                              static_cast<double>(limits.max_boundary_panels))) {
    return not_applicable();
  }
  if ((trajectory.linear_phase & 0xff) == 0 || !std::isfinite(trajectory.phase_slope)) return not_applicable();
  for (double v : trajectory.values) {
    if (!std::isfinite(v)) return not_applicable();
  }
  if (!other_channels_constant(trajectory)) return not_applicable();
  if (context.plan == nullptr || !context.plan->mixture) return not_applicable();

  const double c0 = channel_at(trajectory, 0, kCurrentNode);
  const double c1 = channel_at(trajectory, 1, kCurrentNode);
  // Channel 1 is divided by kTwoPi before it is added to channel 0, so a value of about 3.14159
  // shifts the start by about 0.5. Zero skips the division and leaves an offset of exactly zero.
  const Enclosure offset = c1 == 0.0 ? Enclosure{0.0, 0.0} : dsp::divide_intervals(point(c1), point(kTwoPi));
  const Enclosure start = add_enclosure(point(c0), offset);
  if (!finite(start)) return not_applicable();

  // Channels 1 to 4 were found equal at all 20 nodes, so the reading at this node stands for the
  // whole interval.
  const double amplitude = channel_at(trajectory, 2, kCurrentNode);
  const double position = channel_at(trajectory, 3, kCurrentNode);
  const double frequency = channel_at(trajectory, 4, kCurrentNode);
  const std::optional<MixtureClassification> classification =
      classify_mixture(*context.plan, true, true, dsp::lift_point(position), dsp::lift_point(frequency),
                       dsp::lift_point(frequency), position, frequency);
  if (!classification) return not_applicable();
  if (classification->count > 4) base::panic("mixture classification with more than four components");
  if (classification->count == 0) return not_applicable();
  for (std::size_t i = 0; i < classification->count; ++i) {
    const MixtureComponent& c = classification->components[i];
    for (const WeightForm* w : {&c.frame_weight, &c.level_weight}) {
      // Component gains are built from the weight constants alone, so a weight that varies over
      // the interval would be lost if it were let through here.
      if (!is_zero(w->slope) || !finite(w->constant)) return not_applicable();
    }
  }

  // This loop searches for the first component with a nonzero bound. Once one is found, the body
  // handles the entire classification and returns on each path, so the work is done at most once.
  // If all bounds are zero, nothing is charged and the answer is "not applicable".
  for (std::size_t i = 0; i < classification->count; ++i) {
    const MixtureComponent& c = classification->components[i];
    if (mixture_component(*context.plan->mixture, c.level, c.frame).bounds[0] == 0.0) continue;

    if (!increment_work_counter(work.affine_attempts)) {
      return failed(PhaseMixtureFailure::WorkBudgetExceeded, begin, work);
    }
    if (auto failure = count_carrier_panels(context, begin, end, work)) return *failure;
    auto selection = select_affine_components(context, *classification, begin, work, amplitude);
    if (!selection) {
      CarrierOutcome outcome;
      outcome.kind = CarrierOutcomeKind::Failed;
      outcome.error = selection.error();
      return outcome;
    }
    if (selection->abandoned) return not_applicable();
    const AffineReaderAdmission admission = admit_affine_reader(context, *classification);
    if (!admission.ok) return not_applicable();

    const AffineCarrierData carrier{start, trajectory.phase_slope, amplitude};
    // The span views the array inside selection, which must therefore stay alive through both
    // integration attempts.
    const std::span<const CarrierComponent> components(selection->items.data(), selection->count);
    CarrierOutcome read = integrate_affine_reader_cells(admission.bound, context, carrier, components, begin, end, work);
    // A failure from the reader is as final as an admission; the harmonic path runs only when the
    // reader says it does not apply.
    if (read.kind != CarrierOutcomeKind::NotApplicable) return read;

    // The harmonic moments do not yet include the evaluation error, so the same admission bound
    // that went to the reader is turned into a widening radius for them.
    const std::optional<Enclosure> radius = admission_radius(admission.bound);
    if (!radius) return not_applicable();
    AffineHarmonicsInput input;
    input.tolerance = limits.tolerance;
    input.mixture_bound = context.plan->mixture->harmonic_bound;
    input.carrier = carrier;
    input.components = components;
    input.begin = begin;
    input.end = end;
    const AffineHarmonicsAnswer harmonics = integrate_affine_harmonics(input, work);
    if (harmonics.kind == AffineHarmonicsKind::Failed) {
      CarrierOutcome outcome;
      outcome.kind = CarrierOutcomeKind::Failed;
      outcome.error = harmonics.error;
      return outcome;
    }
    if (harmonics.kind == AffineHarmonicsKind::Declined) return not_applicable();
    return admit_affine_sub_intervals(limits.tolerance, harmonics.moments, begin, end, work, *radius);
  }
  return not_applicable();
}

}  // namespace velloran::synth
