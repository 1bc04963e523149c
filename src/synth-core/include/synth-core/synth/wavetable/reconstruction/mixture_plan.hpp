#pragma once

// The sizing side of wavetable mixture preparation: the failure codes, the
// floating-point environment the certified bounds rely on, the rounding
// allowance of the harmonic bound, and the plans of the Taylor tables, the
// readers and the whole work storage of one mixture.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/enclosure/f64_interval.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/phase_reconstruction/moment_trees.hpp"

namespace velloran::synth {

enum class MixturePreparationFailure : std::uint8_t {
  InvalidRate = 0,
  UnsupportedArithmetic = 1,
  HarmonicPreparation = 2,
  TaylorPreparation = 3,
  ReaderPreparation = 4,
  NonfiniteBounds = 5,
};

// The variant's own name, e.g. "UnsupportedArithmetic".
std::string_view display(MixturePreparationFailure failure);

// The patch error "wavetable mixture preparation: {}" with the name.
SynthError mixture_failure_error(MixturePreparationFailure failure);
SynthError harmonic_failure_error();

// The calling thread's SSE control word, exception flags ignored, is 0x1F80:
// every exception masked, rounding to nearest, no flush-to-zero, no
// denormals-are-zero.
bool default_floating_point_environment();

// An outward-rounded allowance for the rounding error of a binary64
// evaluation whose exact value lies in [a, b].
dsp::F64Interval rounding_allowance(dsp::F64Interval value);

// A sizing refusal: 0 invalid, 1 overflow.
using PlanCode = std::uint8_t;

struct TaylorLevelEntry {
  std::uint64_t frame_count = 0;
  std::uint64_t order = 0;
  std::uint64_t remainder_order = 0;
  std::uint64_t harmonic_count = 0;
  friend bool operator==(const TaylorLevelEntry&, const TaylorLevelEntry&) = default;
};

inline constexpr std::uint64_t kTaylorRecordBytes = 256;
inline constexpr std::uint64_t kDerivativeEntryBytes = 384;

struct TaylorGeometry {
  std::vector<TaylorLevelEntry> entries;
  std::uint64_t level_count = 0;
  std::uint64_t entry_bytes = 0;  // 24 L
  std::uint64_t largest_harmonic_count = 0;  // M
  std::uint64_t derivative_table_bytes = 0;  // 384 M
  dsp::StorageSize tables;                   // the entry list and the records
};

// Onto `accumulated`: per level F records of 256 bytes in one allocation.
base::Result<std::vector<TaylorLevelEntry>, PlanCode> size_taylor_levels(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> levels, dsp::StorageSize& accumulated);

// Levels as (harmonic count c, frame count F) pairs.
base::Result<TaylorGeometry, PlanCode> plan_taylor_geometry(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> levels);

struct ReaderLevelLayout {
  std::uint64_t frame_count = 0;
  std::uint64_t bytes = 0;  // 16 F: two binary64 per frame
  friend bool operator==(const ReaderLevelLayout&, const ReaderLevelLayout&) = default;
};

struct ReaderLayout {
  std::vector<ReaderLevelLayout> levels;
  std::uint64_t level_count = 0;
  std::uint64_t list_bytes = 0;  // 16 L
  dsp::StorageSize total;
};

base::Result<ReaderLayout, PlanCode> plan_reader_layout(std::span<const std::uint64_t> frame_counts);

struct MixtureWorkPlan {
  TaylorGeometry taylor;
  ReaderLayout readers;
  MomentTreePlan moment_trees;
  std::uint64_t level_count = 0;
  std::uint64_t cross_bound_bytes = 0;  // 8 L
  // The harmonic components the integration borrows: every frame's pairs,
  // one record per frame and the level starts.
  dsp::StorageSize components;
  dsp::StorageSize total;
};

// The size of one frame's harmonic component record.
std::uint64_t harmonic_component_bytes();

// Levels as (harmonic count, frame count); the moment trees' reason code on
// their refusal, 1 on overflow.
base::Result<MixtureWorkPlan, PlanCode> plan_mixture_work(TaylorGeometry taylor, ReaderLayout readers,
                                                          std::span<const MomentTreeLevel> levels);

}  // namespace velloran::synth
