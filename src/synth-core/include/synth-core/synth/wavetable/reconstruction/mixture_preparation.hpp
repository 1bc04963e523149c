#pragma once

// A prepared wavetable mixture: everything the moment-law wavetable
// oscillator reads besides the raw level tables. Built once per bank at
// compile time from its reconstruction storage, either without a budget
// (prepare_wavetable_mixture) or inside exact leases carved from a plan
// (plan_mixture_preparation, then assemble_wavetable_mixture).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/exact_array.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "dsp-core/periodic/derivative_table.hpp"
#include "dsp-core/periodic/harmonic.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/phase_reconstruction/moment_trees.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_plan.hpp"
#include "synth-core/synth/wavetable/reconstruction/reconstruction_storage.hpp"

namespace velloran::synth {

// The nine summary numbers of one frame table, from its harmonic
// certificate (dsp::certify_harmonic_table).
enum FrameSummary : std::size_t {
  kSummaryHarmonicCount = 0,
  kSummaryPeak = 1,                     // the largest |sample| of the table
  kSummaryResidual = 2,                 // series against samples
  kSummaryCellDeviation = 3,            // cells against exact interpolation
  kSummaryInterpolationRemainder = 4,
  kSummaryEvaluationRounding = 5,
  kSummaryPhaseRounding = 6,
  kSummaryScale = 7,      // 2 sum (|a_k| + |b_k|), the series' amplitude
  kSummaryDeviation = 8,  // table against series, all terms
};

struct FrameRecord {
  std::array<double, 9> summary{};
  std::vector<dsp::HarmonicPair> coefficients;  // harmonics 1..=c
};

struct LevelFrameRecords {
  std::vector<FrameRecord> frames;
  std::uint64_t harmonic_count = 0;
};

// None when a level has no frames or a frame table has no certificate.
std::optional<std::vector<LevelFrameRecords>> collect_level_frame_records(
    std::span<const ReconstructionLevel> levels);

struct HarmonicBound {
  std::shared_ptr<const ReconstructionStorage> storage;
  std::vector<LevelFrameRecords> levels;
  double bound = 0.0;  // u, finite
};

std::optional<HarmonicBound> bound_reconstruction_harmonics(std::shared_ptr<const ReconstructionStorage> storage);

// One frame's Taylor record: the frame's scale, 30 values of derivative
// data and a status byte. Counting the scale as the first value, the fifth
// is the order-0 bound (A, zero for a silent frame) and the sixth the
// order-1 bound (B).
struct TaylorRecord {
  double scale = 0.0;
  std::array<double, 30> data{};
  std::uint8_t status = 0;
};
static_assert(sizeof(TaylorRecord) == 256);

inline constexpr std::uint8_t kTaylorRecordReady = 0;
inline constexpr std::uint8_t kTaylorRecordSilent = 1;
inline constexpr std::uint8_t kTaylorRecordFailed = 2;
// data: order, remainder order, harmonic count, then M0..M24, then the
// frame's deviation and peak.
inline constexpr std::size_t kTaylorBoundsAt = 3;
inline constexpr std::size_t kTaylorOrders = 25;

inline double taylor_bound(const TaylorRecord& record, std::size_t order) {
  return record.data[kTaylorBoundsAt + order];
}

// 24 bytes per level.
struct TaylorLevel {
  dsp::ExactArray<TaylorRecord> records;
  std::uint64_t harmonic_count = 0;
};
static_assert(sizeof(TaylorLevel) == 24);

struct TaylorTables {
  std::shared_ptr<const dsp::TaylorDerivativeTable> derivatives;
  dsp::ExactArray<TaylorLevel> levels;
};

// The range of one frame table over its period.
struct ReaderEntry {
  double lower = 0.0;
  double upper = 0.0;
};
static_assert(sizeof(ReaderEntry) == 16);

using LevelReaders = dsp::ExactArray<ReaderEntry>;
using MixtureReaders = dsp::ExactArray<LevelReaders>;

struct MixtureComponentTable;

struct PreparedWavetableMixture {
  std::shared_ptr<const ReconstructionStorage> storage;
  TaylorTables taylor;
  MixtureReaders readers;
  MomentTreeLevels moment_trees;
  dsp::ExactArray<double> cross_level_bounds;  // one per level, the last 0
  double largest_taylor_a = 0.0;
  double largest_taylor_b = 0.0;
  double frame_step_bound = 0.0;
  double harmonic_bound = 0.0;  // u
  double storage_bound = 0.0;
  dsp::Reservation lease;  // pays for the work plan; none without a budget
  // One harmonic component per frame and level (mixture_component).
  std::shared_ptr<const MixtureComponentTable> components;

  std::size_t level_count() const { return taylor.levels.size(); }
  std::uint64_t first_level_frames() const {
    return taylor.levels.empty() ? 0 : taylor.levels[0].records.size();
  }
};

using SharedMixture = std::shared_ptr<const PreparedWavetableMixture>;

// Needs the default floating-point environment; no leases.
base::Result<SharedMixture, MixturePreparationFailure> prepare_wavetable_mixture(
    std::shared_ptr<const ReconstructionStorage> storage);

base::Result<TaylorTables, MixturePreparationFailure> build_taylor_tables(const HarmonicBound& bound,
                                                                           const TaylorGeometry& geometry,
                                                                           dsp::Reservation derivative_lease);

// Entry i is the hull of frame i of the grid (lowest lower and highest
// upper bound of its cells), for i in 0 .. count; every i must lie inside
// the grid.
LevelReaders collect_grid_hulls(std::size_t count, dsp::FrameGrid grid);

std::optional<LevelReaders> build_level_readers(const ReaderLevelLayout& layout, const ReconstructionLevel& level);
base::Result<MixtureReaders, MixturePreparationFailure> build_mixture_readers(const ReconstructionStorage& storage,
                                                                              const ReaderLayout& layout);

// Leases without a budget stand for the unbudgeted path. A lease with a
// budget must equal its stage's plan exactly. The mixture keeps
// `record_lease` beside the work lease: what its shared records take.
base::Result<SharedMixture, MixturePreparationFailure> assemble_wavetable_mixture(
    HarmonicBound bound, MixtureWorkPlan plan, dsp::Reservation derivative_lease, dsp::Reservation work_lease,
    dsp::Reservation record_lease = {});

// The blocks of the four shared records a prepared mixture holds: the
// mixture itself, its reconstruction storage, its derivative table and its
// component table.
dsp::StorageSize mixture_record_size();

// The sizes of one bank's mixture: its storage, its derivative table
// (384 M bytes in one allocation), its work and its shared records.
struct MixturePreparationPlan {
  ReconstructionStoragePlan storage;
  MixtureWorkPlan work;
  dsp::StorageSize records;
  dsp::StorageSize total;
};

dsp::StorageSize derivative_table_size(const MixtureWorkPlan& work);

// The storage error: flag 0 when a stage refuses the bank's shape, 1 on
// overflow. The wavetable record must outlive the plan.
base::Result<MixturePreparationPlan, SynthError> plan_mixture_preparation(const WavetableSpec& spec);

}  // namespace velloran::synth
