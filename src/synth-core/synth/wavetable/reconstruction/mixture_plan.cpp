/*
 * Computes how many bytes and allocations a mixture needs before anything is built, and supplies
 * the failure texts and rounding helpers used along the way. The Taylor geometry and the reader
 * layout are planned first, then plan_mixture_work adds the moment trees, cross-level bounds and
 * component blocks to them. Builders later check their input against these plans, so a changed
 * allocation there needs the same change here. Planning errors are codes: 0 for an unacceptable
 * shape, 1 for a size that overflows.
 */
#include "synth-core/synth/wavetable/reconstruction/mixture_plan.hpp"

#include <xmmintrin.h>

#include <algorithm>
#include <limits>
#include <string>

#include "dsp-core/periodic/harmonic.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;

// Returns true when the result fits in 64 bits. On overflow out still receives the wrapped value,
// so callers must stop on false.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
// A false return can leave the byte count already changed, so the total is unusable after a
// failure.
bool add_size(dsp::StorageSize& into, std::uint64_t bytes, std::uint64_t allocations) {
  return add(into.bytes, bytes, into.bytes) && add(into.allocations, allocations, into.allocations);
}

// Largest relative error of one double operation rounded to nearest. kTiny adds the absolute part,
// which matters when a product underflows and the relative bound no longer holds.
constexpr double kUnitRoundoff = 0x1p-53;
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Both ends scaled and moved one step outward, then ordered.
F64Interval scale_outward(F64Interval x, double factor) {
  const double a = x.lo * factor;
  const double b = x.hi * factor;
  return dsp::widen_outward(std::min(a, b), std::max(a, b));
}

F64Interval plus_tiny(F64Interval x) { return dsp::add_intervals(x, {kTiny, kTiny}); }

}  // namespace

std::string_view display(MixturePreparationFailure failure) {
  switch (failure) {
    case MixturePreparationFailure::InvalidRate: return "InvalidRate";
    case MixturePreparationFailure::UnsupportedArithmetic: return "UnsupportedArithmetic";
    case MixturePreparationFailure::HarmonicPreparation: return "HarmonicPreparation";
    case MixturePreparationFailure::TaylorPreparation: return "TaylorPreparation";
    case MixturePreparationFailure::ReaderPreparation: return "ReaderPreparation";
    case MixturePreparationFailure::NonfiniteBounds: return "NonfiniteBounds";
  }
  base::panic("mixture preparation failure outside its six codes");
}

SynthError mixture_failure_error(MixturePreparationFailure failure) {
  return SynthError::invalid_patch("wavetable mixture preparation: " + std::string(display(failure)));
}

SynthError harmonic_failure_error() { return mixture_failure_error(MixturePreparationFailure::HarmonicPreparation); }

// Reads the SSE control register: all exceptions masked, rounding to nearest, flush-to-zero and
// denormals-are-zero off. The mask leaves out the six sticky exception flags, so 0x1FA0, with the
// inexact flag raised, passes, while 0x9F80, with flush-to-zero on, fails.
bool default_floating_point_environment() { return (_mm_getcsr() & 0xFFC0u) == 0x1F80u; }

// Adds up three rounding errors, each the unit roundoff times a running magnitude plus the
// smallest denormal. For value 1 the magnitudes are about 2, 2 and 3, so the result is about 7 *
// 2^-53, or 7.8e-16. The argument is expected to be a non-negative magnitude.
F64Interval rounding_allowance(F64Interval value) {
  const F64Interval x = scale_outward(value, 2.0);
  const F64Interval o = plus_tiny(scale_outward(x, kUnitRoundoff));
  const F64Interval r = dsp::add_intervals(x, o);
  const F64Interval w = plus_tiny(scale_outward(r, kUnitRoundoff));
  const F64Interval b = dsp::add_intervals(value, dsp::add_intervals(r, w));
  const F64Interval f = plus_tiny(scale_outward(b, kUnitRoundoff));
  return dsp::add_intervals(dsp::add_intervals(o, w), f);
}

base::Result<std::vector<TaylorLevelEntry>, PlanCode> size_taylor_levels(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> levels, dsp::StorageSize& accumulated) {
  std::vector<TaylorLevelEntry> entries;
  entries.reserve(levels.size());
  for (auto [c, frames] : levels) {
    std::uint64_t bytes = 0;
    // A level without frames adds no bytes and no allocation. The sum goes into the caller's
    // total, which already holds the block for the level entries.
    if (!mul(frames, kTaylorRecordBytes, bytes) || !add_size(accumulated, bytes, frames != 0 ? 1 : 0)) {
      return base::unexpected(PlanCode{1});
    }
    // Degree-23 Taylor series with the remainder bounded at order 24.
    entries.push_back({frames, 23, 24, c});
  }
  return entries;
}

base::Result<TaylorGeometry, PlanCode> plan_taylor_geometry(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> levels) {
  if (levels.empty()) return base::unexpected(PlanCode{0});
  TaylorGeometry geometry;
  geometry.level_count = levels.size();
  if (geometry.level_count > std::uint64_t{0x7FFFFFFFFFFFFFFF} / 24) return base::unexpected(PlanCode{1});
  geometry.entry_bytes = 24 * geometry.level_count;
  for (auto [c, frames] : levels) geometry.largest_harmonic_count = std::max(geometry.largest_harmonic_count, c);
  geometry.tables = {geometry.entry_bytes, 1};
  auto entries = size_taylor_levels(levels, geometry.tables);
  if (!entries) return base::unexpected(entries.error());
  // Tested after sizing, so an overflowing size reports code 1 even when the harmonic count is out
  // of range too.
  if (geometry.largest_harmonic_count < 1 || geometry.largest_harmonic_count > 2047) {
    return base::unexpected(PlanCode{0});
  }
  geometry.entries = std::move(*entries);
  // Kept out of geometry.tables because the derivative table is charged through a lease of its
  // own. The count is at most 2047 here.
  geometry.derivative_table_bytes = kDerivativeEntryBytes * geometry.largest_harmonic_count;
  return geometry;
}

base::Result<ReaderLayout, PlanCode> plan_reader_layout(std::span<const std::uint64_t> frame_counts) {
  if (frame_counts.empty()) return base::unexpected(PlanCode{0});
  ReaderLayout layout;
  layout.level_count = frame_counts.size();
  if (!mul(16, layout.level_count, layout.list_bytes)) return base::unexpected(PlanCode{1});
  layout.total = {layout.list_bytes, 1};
  // Frame counts 3 and 2 give a list of 32 bytes and levels of 48 and 32 bytes, in total 112 bytes
  // in 3 allocations. A level without frames is refused with code 0.
  for (std::uint64_t frames : frame_counts) {
    if (frames == 0) return base::unexpected(PlanCode{0});
    std::uint64_t bytes = 0;
    if (!mul(16, frames, bytes) || !add_size(layout.total, bytes, bytes != 0 ? 1 : 0)) {
      return base::unexpected(PlanCode{1});
    }
    layout.levels.push_back({frames, bytes});
  }
  return layout;
}

base::Result<MixtureWorkPlan, PlanCode> plan_mixture_work(TaylorGeometry taylor, ReaderLayout readers,
                                                          std::span<const MomentTreeLevel> levels) {
  auto trees = size_moment_trees(levels);
  if (!trees) return base::unexpected(static_cast<PlanCode>(trees.error()));
  MixtureWorkPlan plan;
  plan.level_count = levels.size();
  plan.cross_bound_bytes = 8 * plan.level_count;
  std::uint64_t pairs = 0;
  std::uint64_t frames = 0;
  for (const TaylorLevelEntry& entry : taylor.entries) {
    std::uint64_t level_pairs = 0;
    if (!mul(entry.frame_count, entry.harmonic_count, level_pairs) || !add(pairs, level_pairs, pairs) ||
        !add(frames, entry.frame_count, frames)) {
      return base::unexpected(PlanCode{1});
    }
  }
  std::uint64_t pair_bytes = 0;
  std::uint64_t component_bytes = 0;
  // These are the three blocks that build_mixture_components reserves: pairs, components and level
  // starts. Levels of 3 frames with 5 harmonics and 2 frames with 4 need 23 pairs, 5 components
  // and 2 starts. An empty block counts no allocation.
  if (!mul(pairs, sizeof(dsp::HarmonicPair), pair_bytes) ||
      !mul(frames, harmonic_component_bytes(), component_bytes) ||
      !add_size(plan.components, pair_bytes, pairs > 0 ? 1 : 0) ||
      !add_size(plan.components, component_bytes, frames > 0 ? 1 : 0) ||
      !add_size(plan.components, sizeof(std::size_t) * taylor.entries.size(), taylor.entries.empty() ? 0 : 1)) {
    return base::unexpected(PlanCode{1});
  }
  // The total leaves out the derivative table and the shared records, which have their own sizes
  // and leases. It must be summed before the parts are moved into the plan.
  dsp::StorageSize total = readers.total;
  if (!add_size(total, taylor.tables.bytes, taylor.tables.allocations) ||
      !add_size(total, trees->total.bytes, trees->total.allocations) ||
      !add_size(total, plan.cross_bound_bytes, plan.level_count > 0 ? 1 : 0) ||
      !add_size(total, plan.components.bytes, plan.components.allocations)) {
    return base::unexpected(PlanCode{1});
  }
  plan.taylor = std::move(taylor);
  plan.readers = std::move(readers);
  plan.moment_trees = std::move(*trees);
  plan.total = total;
  return plan;
}

}  // namespace velloran::synth
