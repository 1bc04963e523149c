/*
 * Works out which frames and mip levels a wavetable lookup blends, and bounds the result. A
 * mixture is bound to a sample rate, planned into frequency bands, then classified for a range of
 * positions and frequencies, and the classification is certified against the same plan. Weights
 * are affine forms with interval coefficients, so one classification covers a whole range of
 * inputs. A range that would need different frames, levels or formulas at its two ends yields
 * nothing.
 */
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"

#include <algorithm>
#include <cmath>

#include "dsp-core/enclosure/absolute_value.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;

constexpr double kU = kUnitRoundoff;
constexpr double kEta = kSmallestSubnormal;
constexpr F64Interval kOne{1.0, 1.0};

bool finite_ends(const F64Interval& a) { return std::isfinite(a.lo) && std::isfinite(a.hi); }

// A zero slope makes the weight the same across the input range.
WeightForm fixed_weight(const Enclosure& constant) { return {dsp::kZeroInterval, constant}; }

WeightedPair single(std::uint64_t index, std::uint8_t axis) {
  WeightedPair p;
  p.axis = axis;
  p.count = 1;
  p.components[0] = {index, fixed_weight(kOne)};
  return p;
}

WeightedPair affine_pair(std::uint64_t first, const WeightForm& a, std::uint64_t second,
                         const WeightForm& b, std::uint8_t axis) {
  WeightedPair p;
  p.axis = axis;
  p.count = 2;
  p.components[0] = {first, a};
  p.components[1] = {second, b};
  return p;
}

// Picks the frame or pair of neighbouring frames for a position, where 0 is the first frame and 1
// the last. An exact position gives constant weights, and a range gives weights affine in the
// position.
std::optional<WeightedPair> frame_axis(const PreparedWavetableMixture& m, bool exact, const F64Interval& p,
                                       double x) {
  const std::uint64_t frames = m.first_level_frames();
  if (frames == 0) return std::nullopt;
  const double w = static_cast<double>(frames - 1);
  if (exact) {
    if (!std::isfinite(x) || x < p.lo || x > p.hi) return std::nullopt;
    const double t = w * std::clamp(x, 0.0, 1.0);
    const auto i = static_cast<std::uint64_t>(std::clamp(t, 0.0, 255.0));
    // With five frames and x = 0.35, t is 1.4, so frames 1 and 2 get weights 0.6 and 0.4. At x = 1
    // both indices become 4 and collapse to a single frame.
    return build_weighted_pair(i, std::min(frames - 1, i + 1), 0, t - static_cast<double>(i));
  }
  if (p.hi <= 0.0 || frames == 1) return single(0, 0);
  if (p.lo >= 1.0) return single(frames - 1, 0);
  // A range that crosses an end of the table mixes clamped and unclamped positions, which no
  // single affine form describes.
  if (p.lo < 0.0 || p.hi > 1.0) return std::nullopt;
  // Both ends are widened by one step, so rounding in the product cannot hide a crossing into
  // another frame.
  const double lo = dsp::next_down(p.lo * w);
  const double hi = dsp::next_up(p.hi * w);
  // Stopping at frames - 2 keeps i + 1 a valid frame when the range touches the last one.
  const auto i = std::min(static_cast<std::uint64_t>(std::min(w, std::max(lo, 0.0))), frames - 2);
  const double next = static_cast<double>(i + 1);
  if (std::min(w, std::max(hi, 0.0)) > next) return std::nullopt;
  const double fi = static_cast<double>(i);
  // The weights are (i + 1) - w * p and w * p - i, which sum to 1. For five frames and positions
  // 0.3 to 0.4, they are 2 - 4p and 4p - 1.
  return affine_pair(i, {{-w, -w}, {next, next}}, i + 1, {{w, w}, {-fi, -fi}}, 0);
}

// The first level whose band reaches f, else the last.
std::size_t level_for(const WavetableMixturePlan& plan, double f) {
  // With a cutoff of 21600 and levels of 64 and 32 harmonics, f = 500 skips the first, since 32000
  // exceeds the cutoff, and takes the second at 16000.
  for (std::size_t o = 0; o < plan.bands.size(); ++o) {
    if (plan.cutoff >= static_cast<double>(plan.bands[o].harmonic_count) * f) return o;
  }
  return plan.bands.size() - 1;
}

// Picks the level or pair of levels for a frequency and reports the base level in chosen. The
// weighting range sets the blend weights, but the reported range must fall on the same level too.
std::optional<WeightedPair> level_axis(const WavetableMixturePlan& plan, bool exact,
                                       const F64Interval& weighting, const F64Interval& reported,
                                       double x, std::uint64_t& chosen) {
  const std::size_t levels = plan.bands.size();
  if (levels == 0) return std::nullopt;
  if (exact) {
    if (!std::isfinite(x) || x < weighting.lo || x > weighting.hi || x < reported.lo ||
        x > reported.hi) {
      return std::nullopt;
    }
    const double f = std::fabs(x);
    const std::size_t o = level_for(plan, f);
    chosen = o;
    const LevelBand& band = plan.bands[o];
    double t = 0.0;
    // The last level has no successor to blend with, so t stays 0. For a band starting at 337.5
    // with width 337.5, f = 506.25 gives 0.5.
    if (o + 1 < levels && band.width > 0.0) t = std::clamp((f - band.start) / band.width, 0.0, 1.0);
    return build_weighted_pair(o, std::min<std::uint64_t>(o + 1, levels - 1), 1, t);
  }
  const F64Interval m = dsp::absolute_interval(weighting);
  const F64Interval mr = dsp::absolute_interval(reported);
  const std::size_t o = level_for(plan, std::min(m.lo, mr.lo));
  const std::size_t o2 = level_for(plan, std::max(m.hi, mr.hi));
  // Both ranges must choose one level from their lowest to their highest magnitude, or the bands
  // would differ within the range.
  if (o != o2) return std::nullopt;
  chosen = o;
  const LevelBand& band = plan.bands[o];
  // Below the band start the fraction is 0 throughout, so this level stands alone.
  if (o + 1 == levels || band.width <= 0.0 || band.start >= m.hi) return single(o, 1);
  // The rounded-down distance already fills the band, so the fraction is 1 throughout and the next
  // level stands alone.
  if (dsp::subtract_intervals({m.lo, m.lo}, {band.start, band.start}).lo >= band.width) {
    return single(o + 1, 1);
  }
  // A range only partly inside the band would meet the clamp, which is not affine.
  if (m.lo < band.start ||
      dsp::subtract_intervals({m.hi, m.hi}, {band.start, band.start}).hi > band.width) {
    return std::nullopt;
  }
  // The magnitude bends at zero, so a range with both signs has no single slope.
  if (weighting.lo < 0.0 && 0.0 < weighting.hi) return std::nullopt;
  const double sign = weighting.lo >= 0.0 ? 1.0 : -1.0;
  const F64Interval width{band.width, band.width};
  // For |f| = sign * f, the fraction (|f| - start) / width becomes slope * f + constant.
  const Enclosure slope = dsp::divide_intervals({sign, sign}, width);
  const Enclosure constant = dsp::divide_intervals({-band.start, -band.start}, width);
  return build_affine_weight_pair(slope, constant, o, o + 1);
}

}  // namespace

WeightedPair build_weighted_pair(std::uint64_t first, std::uint64_t second, std::uint8_t axis,
                                 double t) {
  // Dropping a zero-weight partner keeps the component count down and avoids naming one index
  // twice.
  if (first == second || t == 0.0) return single(first, axis);
  if (t == 1.0) return single(second, axis);
  return affine_pair(first, fixed_weight(dsp::subtract_intervals(kOne, {t, t})), second,
                     fixed_weight({t, t}), axis);
}

std::optional<WeightedPair> build_affine_weight_pair(const Enclosure& slope,
                                                     const Enclosure& constant,
                                                     std::uint64_t first, std::uint64_t second) {
  if (!finite_ends(slope) || !finite_ends(constant)) return std::nullopt;
  const WeightForm rising{slope, constant};
  // The first weight is one minus the second, formed in intervals so that rounding stays enclosed.
  const WeightForm falling{dsp::negate_interval(slope), dsp::subtract_intervals(kOne, constant)};
  if (!finite_ends(falling.slope) || !finite_ends(falling.constant)) return std::nullopt;
  return affine_pair(first, falling, second, rising, 1);
}

// Bounds the rounding error in computing (magnitude - start) / width, with kU as the relative and
// kEta as the absolute term.
Enclosure band_fraction_allowance(const Enclosure& magnitude, double start, double width) {
  // Outside the band the clamped fraction is constant, so no allowance is added.
  if (magnitude.hi <= start || magnitude.lo >= start + width) return dsp::kZeroInterval;
  const F64Interval distance =
      dsp::absolute_interval(dsp::subtract_intervals(magnitude, {start, start}));
  // Error from the subtraction is scaled by the division, and the division then adds its own kU
  // and kEta.
  F64Interval e = dsp::add_intervals(dsp::scale_interval(distance, kU), {kEta, kEta});
  e = dsp::divide_intervals(e, {width, width});
  e = dsp::add_intervals(dsp::add_intervals(e, {kU, kU}), {kEta, kEta});
  return {std::clamp(e.lo, 0.0, 1.0), std::clamp(e.hi, 0.0, 1.0)};
}

base::Result<RateBindingGeometry, MixturePreparationFailure> bind_mixture_rate(
    SharedMixture mixture, double rate) {
  if (!mixture) base::panic("rate binding without its prepared mixture");
  // The negated comparison also refuses NaN.
  if (!(rate > 0.0) || !std::isfinite(rate)) {
    return base::unexpected(MixturePreparationFailure::InvalidRate);
  }
  if (!default_floating_point_environment()) {
    return base::unexpected(MixturePreparationFailure::UnsupportedArithmetic);
  }
  const std::uint64_t levels = mixture->level_count();
  if (mixture->cross_level_bounds.size() != levels) {
    base::panic("prepared mixture levels disagree with their cross-level bounds");
  }
  // At this limit 32 * levels is 2^63, which still fits in 64 bits.
  if (levels > (std::uint64_t{1} << 58)) base::panic("mip geometry is not addressable");
  return RateBindingGeometry{std::move(mixture), rate, levels, 32 * levels};
}

base::Result<WavetableMixturePlan, MixturePreparationFailure> plan_wavetable_mixture(
    const RateBindingGeometry& geometry, std::optional<dsp::Reservation> lease) {
  if (!default_floating_point_environment()) {
    return base::unexpected(MixturePreparationFailure::UnsupportedArithmetic);
  }
  // The lease must cover the one allocation made for the bands, or none when there are no levels.
  if (lease && (lease->bytes() != geometry.band_bytes ||
                lease->allocations() != (geometry.level_count > 0 ? 1u : 0u))) {
    base::panic("rate binding geometry lease mismatch");
  }
  const PreparedWavetableMixture& m = *geometry.mixture;
  WavetableMixturePlan plan;
  plan.rate = geometry.rate;
  // A rate of 48000 gives a cutoff of 21600.
  plan.cutoff = 0.45 * geometry.rate;
  const double b = plan.cutoff;
  bool usable = std::isfinite(b) && b >= 0.0;
  plan.bands.reserve(geometry.level_count);
  for (std::size_t i = 0; i < geometry.level_count; ++i) {
    LevelBand band;
    band.harmonic_count = m.taylor.levels[i].harmonic_count;
    const double c = static_cast<double>(band.harmonic_count);
    if (i == 0) {
      // The first level has no predecessor, so its blend begins at half its own limit: 64
      // harmonics under a 21600 cutoff give start 168.75 and width 168.75.
      band.start = 0.5 * b / c;
      band.width = b / c - band.start;
    } else {
      // A band starts where the previous level reaches the cutoff, so neighbouring bands meet
      // without a gap.
      band.start = b / static_cast<double>(m.taylor.levels[i - 1].harmonic_count);
      band.width = b / c - band.start;
    }
    band.cross_level_bound = m.cross_level_bounds[i];
    for (double v : {band.start, band.width, band.cross_level_bound}) {
      // A zero harmonic count gives nonfinite values, and a count larger than the previous level's
      // gives a negative width; either refuses the plan.
      usable = usable && std::isfinite(v) && v >= 0.0;
    }
    plan.bands.push_back(band);
  }
  // A refused plan drops the lease here, which releases it.
  if (!usable) return base::unexpected(MixturePreparationFailure::NonfiniteBounds);
  plan.mixture = geometry.mixture;
  plan.lease = std::move(lease);
  return plan;
}

// Combines the frame and level choices into at most four components, each keeping its two weights
// apart. Nonfinite ranges and ranges that straddle a boundary return nothing.
std::optional<MixtureClassification> classify_mixture(const WavetableMixturePlan& plan,
                                                      bool position_exact, bool frequency_exact,
                                                      Enclosure position, Enclosure weighting,
                                                      Enclosure reported, double exact_position,
                                                      double exact_frequency) {
  if (!plan.mixture) return std::nullopt;
  for (const F64Interval& e : {position, weighting, reported}) {
    if (!finite_ends(e)) return std::nullopt;
  }
  const auto frames = frame_axis(*plan.mixture, position_exact, position, exact_position);
  if (!frames) return std::nullopt;
  std::uint64_t chosen = 0;
  const auto levels =
      level_axis(plan, frequency_exact, weighting, reported, exact_frequency, chosen);
  if (!levels) return std::nullopt;
  MixtureClassification out;
  for (std::size_t f = 0; f < frames->count; ++f) {
    for (std::size_t l = 0; l < levels->count; ++l) {
      out.components[out.count++] = {frames->components[f].index, levels->components[l].index,
                                     frames->components[f].weight, levels->components[l].weight};
    }
  }
  out.level = chosen;
  // Certification compares this address, so the plan must stay in place while the classification
  // is used.
  out.plan = &plan;
  out.frequency_magnitude = dsp::absolute_interval(reported);
  out.position_exact = position_exact;
  out.frequency_exact = frequency_exact;
  return out;
}

double mixture_bound_excess(const WavetableMixturePlan& plan, double bound) {
  const double harmonic = plan.mixture ? plan.mixture->harmonic_bound : 0.0;
  // Takes the upper end of the difference, so rounding cannot understate the excess, and a bound
  // below the harmonic one gives 0.
  return std::max(dsp::subtract_intervals({bound, bound}, {harmonic, harmonic}).hi, 0.0);
}

// Adds up the harmonic bound and the error terms: s1 scales the Taylor term, s2 the frame position
// and s3 the level blend. The terms are enclosures, and the upper end is what is returned.
CertifiedBound certify_mixture_bound(const WavetableMixturePlan& plan,
                                     const MixtureClassification& classification, double s1,
                                     double s2, double s3) {
  // A classification made from another plan, even an equal copy, gets the default result.
  if (classification.plan != &plan || !plan.mixture) return {};
  for (double s : {s1, s2, s3}) {
    if (!std::isfinite(s) || s < 0.0) return {};
  }
  const PreparedWavetableMixture& m = *plan.mixture;
  Enclosure bound = add_enclosure(dsp::lift_point(m.harmonic_bound),
                                  multiply_enclosure(dsp::lift_point(m.largest_taylor_b),
                                                     {s1, s1}));
  const std::uint64_t frames = m.first_level_frames();
  // An exact position or a single frame adds no frame-step error.
  if (frames != 1 && !classification.position_exact) {
    const double steps = static_cast<double>(frames - 1);
    // The slack covers rounding when the position is scaled by the number of frame steps.
    const Enclosure slack = add_enclosure(scale_enclosure({steps, steps}, kU), {kEta, kEta});
    const Enclosure spread = add_enclosure(multiply_enclosure({steps, steps}, {s2, s2}), slack);
    bound = add_enclosure(bound, multiply_enclosure(dsp::lift_point(m.frame_step_bound), spread));
  }
  const std::uint64_t o = classification.level;
  // The cross-level term applies only where a next level exists, the band has width and the
  // frequency is a range.
  if (o + 1 < plan.bands.size() && !classification.frequency_exact && plan.bands[o].width > 0.0) {
    const LevelBand& band = plan.bands[o];
    const Enclosure r =
        s3 != 0.0 ? dsp::divide_intervals({s3, s3}, {band.width, band.width}) : dsp::kZeroInterval;
    Enclosure v = add_enclosure(
        r, band_fraction_allowance(classification.frequency_magnitude, band.start, band.width));
    // The blend fraction lies between 0 and 1, so its error cannot exceed 1.
    v = {std::clamp(v.lo, 0.0, 1.0), std::clamp(v.hi, 0.0, 1.0)};
    bound = add_enclosure(bound, multiply_enclosure(dsp::lift_point(band.cross_level_bound), v));
  }
  // Zero is accepted, while a NaN or infinite sum makes the result not ok.
  const bool ok = bound.hi == 0.0 || (std::isfinite(bound.hi) && bound.hi > 0.0);
  return {ok, bound.hi};
}

// Returns nothing for an unusable plan or an index out of range. The span does not own the
// polynomials, so the mixture's storage must outlive it.
std::optional<std::span<const SpanPolynomial>> view_mixture_frame_table(const WavetableMixturePlan& plan,
                                                                        std::size_t level, std::size_t frame) {
  if (!(plan.rate > 0.0) || !std::isfinite(plan.rate) || !plan.mixture || !plan.mixture->storage) return std::nullopt;
  const auto levels = plan.mixture->storage->levels();
  if (level >= levels.size()) return std::nullopt;
  const auto tables = levels[level].frame_tables();
  if (frame >= tables.size()) return std::nullopt;
  return tables[frame].spans();
}

}  // namespace velloran::synth
