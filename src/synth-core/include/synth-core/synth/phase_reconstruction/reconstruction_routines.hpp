#pragma once

// Small routines of phase-reconstruction sources and the coloured-noise
// retuner: the cell span of one affine reader step, phase enclosures within
// a cell, the sub-step location of a phase interval, rigorous lower bounds of
// a split image, and the retuning of one noise section.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "dsp-core/enclosure/f64_interval.hpp"
#include "synth-core/synth/noise/coefficients/noise_section_kernels.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/integrator/phase_mixture_integrator.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"

namespace velloran::synth {

struct AffineCellSpan {
  double start = 0.0;  // s * N
  double rate = 0.0;   // r * N
  std::int64_t first_cell = 0;
  std::int64_t direction = 1;
  std::uint64_t cells = 1;
  friend bool operator==(const AffineCellSpan&, const AffineCellSpan&) = default;
};

// s and r as fractions of the period; N a power of two in 8..=65536.
std::optional<AffineCellSpan> scale_affine_cell_bounds(double s, double r, std::uint64_t n);

// p + rate - k clamped into [0, 1]; nothing when an end is not finite.
std::optional<dsp::F64Interval> enclose_cell_phase(const dsp::F64Interval& phase, std::int64_t k,
                                                   const dsp::F64Interval& rate);

struct CellStep {
  double position = 0.0;  // the midpoint's place within its cell, at most 1
  double rate = 0.0;      // the rate over 32
  double spread = 0.0;    // the advanced interval lies within this of its midpoint
};
std::optional<CellStep> locate_cell_step(const dsp::F64Interval& phase, double rate,
                                         std::uint64_t sub_step);

struct IntervalImage {
  double remainder = 0.0;  // x (1 - y)
  double share = 0.0;      // x y
  double per_count = 0.0;  // x y / count
};
// Lower bounds, present only when all three are strictly positive.
std::optional<IntervalImage> enclose_interval_image(double x, double y, double count);

using ValuePairs = std::array<std::array<double, 2>, 4>;
std::optional<ValuePairs> finite_values_or_none(const ValuePairs& values);

// The retune of one noise section from its reference (pole) shape and its
// target (zero) shape, w being a squared frequency ratio; the same roundings
// as the shaper's section kernels, which it shares.
struct RetunedSection {
  std::array<double, 2> reference{};  // c1 / c0, c2 / c0 of the reference
  std::array<double, 3> target{};     // g (c0, c1, c2) of the target over the reference's c0
};
RetunedSection retune_noise_section(const NoiseSectionShape& reference,
                                    const NoiseSectionShape& target, double x);

// The tables of phase-reconstructed sources and whether their vector kernels
// may run: AVX2 of the effective processor features (detected on first use,
// capped by a forced kernel level).
struct PhaseKernelRecord {
  std::shared_ptr<const PhaseSourceTables> tables;
  bool avx2 = false;
};
void detect_kernel_features(PhaseKernelRecord& record);

// One pass of the phase-mixture integrator, refused unless the 25
// magnitude bounds of the component it integrates (the first of the source)
// are all finite; the refusal is the integrator's invalid-input result
// (InvalidTrajectory for the whole sample, zero counters).
PartitionOutcome integrate_checked_mixture(const SourceRequest& request, const NodeChannels5& trajectory,
                                           PhaseMixtureSource source, PhaseMixtureWork& work);

}  // namespace velloran::synth
