/*
 * Holds checked steps for phase reconstruction: which grid cells an affine phase crosses, where a
 * phase sits within its cell, and thin wrappers around noise section and mixture calls. Interval
 * arithmetic carries the rounding error, and NaN ends of a phase are widened to infinite ones so
 * that one finiteness test rejects them. Unusable numbers give an empty optional, or an error
 * outcome for the mixture, while an empty mixture source panics.
 */
#include "synth-core/synth/phase_reconstruction/reconstruction_routines.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;

bool finite_ends(const F64Interval& a) { return std::isfinite(a.lo) && std::isfinite(a.hi); }

F64Interval widen_nan(const F64Interval& a) {
  return {a.lo != a.lo ? -dsp::kInfinity : a.lo, a.hi != a.hi ? dsp::kInfinity : a.hi};
}

}  // namespace

// Works in cell units on a grid of n cells; n is a power of two, so scaling by it normally adds no
// rounding. The cell numbers are not wrapped: a start at 0 with a negative rate begins in cell -1.
// At most 129 cells are reported.
std::optional<AffineCellSpan> scale_affine_cell_bounds(double s, double r, std::uint64_t n) {
  if (n < 8 || n > 65536 || !std::has_single_bit(n)) return std::nullopt;
  const double cells = static_cast<double>(n);
  const double start = s * cells;
  const double rate = r * cells;
  if (!std::isfinite(start) || !std::isfinite(rate) || start < 0.0 || start > cells ||
      std::fabs(rate) > 128.0) {
    return std::nullopt;
  }
  const auto first = static_cast<std::int64_t>(std::floor(start));
  // A phase at rest stays in one cell; direction is set to 1 although nothing moves.
  if (rate == 0.0) return AffineCellSpan{start, rate, first, 1, 1};
  const F64Interval end = dsp::add_intervals({start, start}, {rate, rate});
  if (!finite_ends(end) || end.lo < -129.0 || end.hi > cells + 129.0) return std::nullopt;
  const bool on_edge = std::floor(start) == start;
  // Moving down from an edge enters the cell below it. With start 3 and rate -1.5 the walk begins
  // in cell 2 and ends in cell 1, a count of 2.
  const std::int64_t first_cell = on_edge && rate < 0.0 ? first - 1 : first;
  const std::int64_t direction = rate > 0.0 ? 1 : -1;
  // Takes the outer end in the direction of travel, so rounding may add a cell but not drop one.
  const auto last = static_cast<std::int64_t>(std::floor(direction > 0 ? end.hi : end.lo));
  const std::int64_t crossed = (last - first_cell) * direction;
  if (crossed < 0 || crossed > 128) return std::nullopt;
  return AffineCellSpan{start, rate, first_cell, direction, static_cast<std::uint64_t>(crossed) + 1};
}

// Gives the position within cell k after adding rate, so phase 3.2, rate 0.5 and k = 3 give about
// 0.7. Whatever lies outside the cell is cut to its edges.
std::optional<F64Interval> enclose_cell_phase(const F64Interval& phase, std::int64_t k,
                                              const F64Interval& rate) {
  const double cell = static_cast<double>(k);
  const F64Interval e =
      dsp::subtract_intervals(dsp::add_intervals(widen_nan(phase), widen_nan(rate)), {cell, cell});
  if (!finite_ends(e)) return std::nullopt;
  return F64Interval{std::clamp(e.lo, 0.0, 1.0), std::clamp(e.hi, 0.0, 1.0)};
}

// Advances phase by sub_step parts out of 32 of rate. Phase 2.75, rate 8 and sub-step 4 reach
// 3.75, so the position is 0.75 and the step rate 0.25; spread is the radius left by the width of
// the phase and by rounding.
std::optional<CellStep> locate_cell_step(const F64Interval& phase, double rate,
                                         std::uint64_t sub_step) {
  const double k = static_cast<double>(sub_step);
  const F64Interval advance =
      dsp::divide_intervals(dsp::multiply_intervals(dsp::lift_point(rate), {k, k}), {32.0, 32.0});
  const F64Interval moved = dsp::add_intervals(widen_nan(phase), advance);
  if (!finite_ends(moved)) return std::nullopt;
  const dsp::MidpointRadius m = dsp::midpoint_enclosure(moved.lo, moved.hi);
  const CellStep step{std::min(m.midpoint - std::floor(m.midpoint), 1.0), rate / 32.0, m.radius};
  if (!std::isfinite(step.position) || !std::isfinite(step.rate) || !std::isfinite(step.spread)) {
    return std::nullopt;
  }
  return step;
}

// Gives lower bounds of x * (1 - y), x * y and x * y / count. For 0.5, 0.25 and 4 these lie at or
// just below 0.375, 0.125 and 0.03125.
std::optional<IntervalImage> enclose_interval_image(double x, double y, double count) {
  const F64Interval xi = dsp::lift_point(x);
  const F64Interval yi = dsp::lift_point(y);
  const F64Interval product = dsp::multiply_intervals(xi, yi);
  const IntervalImage image{
      dsp::multiply_intervals(xi, dsp::subtract_intervals({1.0, 1.0}, yi)).lo, product.lo,
      dsp::divide_intervals(product, dsp::lift_point(count)).lo};
  // Written as negated comparisons so that NaN is refused along with zero and negative values.
  if (!(image.remainder > 0.0) || !(image.share > 0.0) || !(image.per_count > 0.0)) {
    return std::nullopt;
  }
  return image;
}

std::optional<ValuePairs> finite_values_or_none(const ValuePairs& values) {
  for (const auto& pair : values) {
    for (double v : pair) {
      if (!std::isfinite(v)) return std::nullopt;
    }
  }
  return values;
}

RetunedSection retune_noise_section(const NoiseSectionShape& reference,
                                    const NoiseSectionShape& target, double x) {
  NoiseSectionCoefficients c;
  noise_section_coefficients(reference, target, x, c);
  return RetunedSection{{c.a1, c.a2}, {c.b0, c.b1, c.b2}};
}

void detect_kernel_features(PhaseKernelRecord& record) {
  record.tables = build_phase_source_tables();
  record.avx2 = dsp::effective_cpu_features().avx2;
}

// The check reads the 25 bounds of the first component in the first source entry; after that the
// arguments go on to integrate_phase_mixture unchanged.
PartitionOutcome integrate_checked_mixture(const SourceRequest& request, const NodeChannels5& trajectory,
                                           PhaseMixtureSource source, PhaseMixtureWork& work) {
  if (source.empty() || source.front().components.empty()) base::panic("checked mixture without a component");
  const std::array<double, 25>& coefficients = source.front().components.front().bounds;
  if (!std::all_of(coefficients.begin(), coefficients.end(), [](double c) { return std::isfinite(c); })) {
    // Reset first, so the error is built from fresh counters and not from those of an earlier run.
    work = PhaseMixtureWork{};
    return base::unexpected(whole_interval_error(PhaseMixtureFailure::InvalidTrajectory, work));
  }
  return integrate_phase_mixture(request, trajectory, source, work);
}

}  // namespace velloran::synth
