/*
 * Turns a reconstruction storage into a shared, prepared mixture that carries error bounds, value
 * ranges, moment trees and harmonic components. Preparation certifies every frame, plans the
 * memory from the certified records, builds each part against that plan and then derives the
 * bounds that span frames and levels. A second route plans the same sizes from a wavetable spec
 * alone, using the same planners, so its leases can match what assembly checks. The result owns
 * the storage its parts point into. A refusal at any stage ends the work with a failure value.
 */
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp-core/enclosure/f64_interval.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/memory/shared_record.hpp"
#include "dsp-core/periodic/enclosure.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;
using Failure = MixturePreparationFailure;

// 493/315 widened by one ulp on each side.
constexpr F64Interval kLebesgue{1.5650793650793648, 1.5650793650793653};

// NaN and infinity fail the first test; zero passes.
bool usable(double v) { return std::isfinite(v) && v >= 0.0; }

// Comparisons that skip NaN, so one NaN value never hides the others.
void keep_largest(double& best, double candidate) {
  if (candidate > best) best = candidate;
}

// Looks at the first coefficient of each span only. An empty table gives 0.
double peak_of(std::span<const SpanPolynomial> spans) {
  double peak = 0.0;
  for (const SpanPolynomial& span : spans) keep_largest(peak, std::fabs(span.c[0]));
  return peak;
}

// Twice the largest distance between the order bounds of two records.
double record_distance(const TaylorRecord& a, const TaylorRecord& b) {
  double largest = 0.0;
  for (std::size_t k = 0; k < kTaylorOrders; ++k) {
    // Bounds are lifted to point intervals so that the rounding of the subtraction stays inside
    // the result. If 3 against 5 is the widest gap of all orders, the function returns about 4.
    const F64Interval d = dsp::subtract_intervals(dsp::lift_point(taylor_bound(a, k)), dsp::lift_point(taylor_bound(b, k)));
    keep_largest(largest, dsp::interval_magnitude(d));
  }
  return 2.0 * largest;
}

// A lease without a budget matches every size, which is how prepare_wavetable_mixture runs without
// charging anything. A lease with a budget must equal the planned size.
bool matches(const dsp::Reservation& lease, dsp::StorageSize size) {
  return !lease.budget() || lease.size() == size;
}

// Translates the planners' codes: 0 is a bad shape, every other value an overflow.
SynthError storage_error(std::uint8_t flag) {
  return SynthError::memory(dsp::SynthesisMemoryError::storage(
      flag == 0 ? dsp::StorageLayoutError::InvalidShape : dsp::StorageLayoutError::CapacityOverflow));
}

bool add_size(dsp::StorageSize& into, dsp::StorageSize size) {
  return !__builtin_add_overflow(into.bytes, size.bytes, &into.bytes) &&
         !__builtin_add_overflow(into.allocations, size.allocations, &into.allocations);
}

// The stage plans of the work, each refusal with its own failure.
struct StageLevels {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> taylor;  // (c, F)
  std::vector<std::uint64_t> frames;
  std::vector<MomentTreeLevel> trees;
};

// Splits a list of levels into three lists in the same order, one for each planner. The accessors
// let certified records and spec plans go through the same code, so both routes size their work
// alike. The lists hold copies of the counts and do not depend on the source afterwards.
template <class Level>
StageLevels stage_levels(std::span<const Level> levels, auto harmonics, auto frames) {
  StageLevels out;
  for (const Level& level : levels) {
    out.taylor.emplace_back(harmonics(level), frames(level));
    out.frames.push_back(frames(level));
    out.trees.push_back({harmonics(level), frames(level)});
  }
  return out;
}

}  // namespace

// Certifies all frames or returns nothing: one refused frame, an empty level or an empty list
// discards the whole result. Levels and frames keep the order of the storage, and later stages
// pair them up by index.
std::optional<std::vector<LevelFrameRecords>> collect_level_frame_records(
    std::span<const ReconstructionLevel> levels) {
  if (levels.empty()) return std::nullopt;
  std::vector<LevelFrameRecords> out;
  out.reserve(levels.size());
  for (const ReconstructionLevel& level : levels) {
    if (level.frame_count() == 0) return std::nullopt;
    LevelFrameRecords records;
    records.harmonic_count = level.harmonic_count;
    records.frames.reserve(level.frame_count());
    for (const ReconstructionFrameTable& table : level.frame_tables()) {
      // The cell count must be a power of two and at least 8. For 8 the test gives 8 & 7 = 0 and
      // passes; for 12 it gives 12 & 11 = 8 and refuses.
      if (table.cell_count() < 8 || (table.cell_count() & (table.cell_count() - 1)) != 0) return std::nullopt;
      auto certificate = dsp::certify_harmonic_table(table.spans(), level.harmonic_count);
      if (!certificate) return std::nullopt;
      FrameRecord record;
      // The order of these values is a contract, because later stages read them back through the
      // kSummary indices.
      record.summary = {static_cast<double>(level.harmonic_count),
                        peak_of(table.spans()),
                        certificate->residual,
                        certificate->cell_deviation,
                        certificate->interpolation_remainder,
                        certificate->evaluation_rounding,
                        certificate->phase_rounding,
                        certificate->amplitude_bound,
                        certificate->total};
      record.coefficients = std::move(certificate->coefficients);
      records.frames.push_back(std::move(record));
    }
    out.push_back(std::move(records));
  }
  return out;
}

// Keeps the storage together with the records certified from it, so that the two cannot drift
// apart before assembly. A null storage or a refused frame gives no bound.
std::optional<HarmonicBound> bound_reconstruction_harmonics(std::shared_ptr<const ReconstructionStorage> storage) {
  if (!storage) return std::nullopt;
  auto levels = collect_level_frame_records(storage->levels());
  if (!levels) return std::nullopt;
  double c = 0.0;
  double d = 0.0;
  for (const LevelFrameRecords& level : *levels) {
    // The two maxima are taken separately and may come from different frames. Their sum is
    // therefore at least as large as the sum for any single frame.
    for (const FrameRecord& frame : level.frames) {
      keep_largest(c, frame.summary[kSummaryScale]);
      keep_largest(d, frame.summary[kSummaryDeviation]);
    }
  }
  const F64Interval h = dsp::add_intervals({c, c}, {d, d});
  const F64Interval l = rounding_allowance(h);
  const F64Interval m = dsp::add_intervals(h, l);
  const F64Interval o = rounding_allowance(m);
  const double u = dsp::add_intervals(dsp::add_intervals({c, c}, l), o).hi;
  if (!std::isfinite(u)) return std::nullopt;
  return HarmonicBound{std::move(storage), std::move(*levels), u};
}

// Builds one record per frame from its certified coefficients. The plan, the storage and the frame
// records are matched by index, and a disagreement in level, frame or harmonic count is refused,
// since the memory was sized from the plan.
base::Result<TaylorTables, MixturePreparationFailure> build_taylor_tables(const HarmonicBound& bound,
                                                                           const TaylorGeometry& geometry,
                                                                           dsp::Reservation derivative_lease) {
  const std::span<const ReconstructionLevel> levels = bound.storage->levels();
  if (geometry.entries.size() != levels.size() || bound.levels.size() != levels.size()) {
    return base::unexpected(Failure::TaylorPreparation);
  }
  TaylorTables tables;
  // Built once, for the largest harmonic count, and shared by all levels. Each evaluation below
  // passes its own level's count.
  tables.derivatives = dsp::build_reserved_derivative_table(
      geometry.largest_harmonic_count, geometry.derivative_table_bytes, std::move(derivative_lease));
  if (!tables.derivatives) return base::unexpected(Failure::TaylorPreparation);
  tables.levels = dsp::ExactArray<TaylorLevel>(levels.size());
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const TaylorLevelEntry& entry = geometry.entries[k];
    const LevelFrameRecords& frames = bound.levels[k];
    if (entry.frame_count != levels[k].frame_count() || entry.harmonic_count != levels[k].harmonic_count ||
        frames.frames.size() != entry.frame_count) {
      return base::unexpected(Failure::TaylorPreparation);
    }
    TaylorLevel& level = tables.levels[k];
    level.harmonic_count = entry.harmonic_count;
    level.records = dsp::ExactArray<TaylorRecord>(entry.frame_count);
    for (std::size_t f = 0; f < entry.frame_count; ++f) {
      const FrameRecord& frame = frames.frames[f];
      const double scale = frame.summary[kSummaryScale];
      if (!usable(scale)) return base::unexpected(Failure::TaylorPreparation);
      TaylorRecord& record = level.records[f];
      record.scale = scale;
      const auto series = dsp::evaluate_taylor_derivatives(frame.coefficients, tables.derivatives,
                                                           static_cast<std::size_t>(entry.harmonic_count));
      if (!series) {
        record.status = kTaylorRecordFailed;
        return base::unexpected(Failure::TaylorPreparation);
      }
      // Fixed layout of the record: order, remainder order and harmonic count, then the order
      // bounds from kTaylorBoundsAt on, then deviation and peak. For entries made by
      // size_taylor_levels the first two slots are 23 and 24. Readers index these slots directly,
      // so moving one means changing them as well.
      record.data[0] = static_cast<double>(entry.order);
      record.data[1] = static_cast<double>(entry.remainder_order);
      record.data[2] = static_cast<double>(entry.harmonic_count);
      std::copy(series->bounds.begin(), series->bounds.end(), record.data.begin() + kTaylorBoundsAt);
      record.data[kTaylorBoundsAt + kTaylorOrders] = frame.summary[kSummaryDeviation];
      record.data[kTaylorBoundsAt + kTaylorOrders + 1] = frame.summary[kSummaryPeak];
      record.status = series->silent ? kTaylorRecordSilent : kTaylorRecordReady;
    }
  }
  return tables;
}

// Gathers views of the frames' cells; the cells themselves stay in the level. The temporary grid
// only has to live through the call that reduces it to hulls. A table without cells has no range
// and is refused.
std::optional<LevelReaders> build_level_readers(const ReaderLevelLayout& layout, const ReconstructionLevel& level) {
  if (layout.frame_count != level.frame_count()) return std::nullopt;
  std::vector<dsp::Frame> grid;
  grid.reserve(level.frame_count());
  for (const ReconstructionFrameTable& table : level.frame_tables()) {
    if (table.spans().empty()) return std::nullopt;
    grid.push_back(table.spans());
  }
  return collect_grid_hulls(grid.size(), grid);
}

// Stores one lower and upper value per frame. The read enclosures use this pair as the range over
// the whole period. The grid must hold at least count frames.
LevelReaders collect_grid_hulls(std::size_t count, dsp::FrameGrid grid) {
  LevelReaders hulls(count);
  for (std::size_t i = 0; i < count; ++i) {
    const F64Interval hull = dsp::read_frame_grid_entry(grid, i);
    hulls[i] = {hull.lo, hull.hi};
  }
  return hulls;
}

base::Result<MixtureReaders, MixturePreparationFailure> build_mixture_readers(const ReconstructionStorage& storage,
                                                                              const ReaderLayout& layout) {
  const std::span<const ReconstructionLevel> levels = storage.levels();
  if (layout.level_count != levels.size() || layout.levels.size() != levels.size()) {
    return base::unexpected(Failure::ReaderPreparation);
  }
  // All frame counts are compared before the first level is built, so a mismatch in a late level
  // costs no work.
  for (std::size_t k = 0; k < levels.size(); ++k) {
    if (layout.levels[k].frame_count != levels[k].frame_count()) return base::unexpected(Failure::ReaderPreparation);
  }
  MixtureReaders readers(levels.size());
  for (std::size_t k = 0; k < levels.size(); ++k) {
    auto level = build_level_readers(layout.levels[k], levels[k]);
    if (!level) return base::unexpected(Failure::ReaderPreparation);
    for (const ReaderEntry& entry : *level) {
      // The hull is handed out unchanged when a phase is infinite, so an infinite or NaN end must
      // not get into the readers.
      if (!std::isfinite(entry.lower) || !std::isfinite(entry.upper)) {
        return base::unexpected(Failure::ReaderPreparation);
      }
    }
    readers[k] = std::move(*level);
  }
  return readers;
}

// Adds the shared records of the mixture, its storage, the derivative table and the component
// table. The planner and the lease check both call this, so a further shared record has to be
// added here to keep them equal.
dsp::StorageSize mixture_record_size() {
  const dsp::StorageSize mixture = dsp::shared_record_size<PreparedWavetableMixture>();
  const dsp::StorageSize storage = dsp::shared_record_size<ReconstructionStorage>();
  const dsp::StorageSize table = dsp::shared_record_size<dsp::TaylorDerivativeTable>();
  const dsp::StorageSize components = dsp::shared_record_size<MixtureComponentTable>();
  return {mixture.bytes + storage.bytes + table.bytes + components.bytes,
          mixture.allocations + storage.allocations + table.allocations + components.allocations};
}

// Kept apart from the work total because the derivative table takes its own lease. No bytes means
// no allocation.
dsp::StorageSize derivative_table_size(const MixtureWorkPlan& work) {
  const std::uint64_t bytes = work.taylor.derivative_table_bytes;
  return {bytes, bytes != 0 ? 1u : 0u};
}

// Builds the Taylor tables, readers and moment trees, derives the bounds, and only then fills the
// mixture and builds its components. The mixture stays local until the end, so no caller sees a
// partly filled one.
base::Result<SharedMixture, MixturePreparationFailure> assemble_wavetable_mixture(
    HarmonicBound bound, MixtureWorkPlan plan, dsp::Reservation derivative_lease, dsp::Reservation work_lease,
    dsp::Reservation record_lease) {
  // A mismatching lease is dropped on the way out, which returns it.
  if (!matches(work_lease, plan.total) || !matches(derivative_lease, derivative_table_size(plan)) ||
      !matches(record_lease, mixture_record_size()) || !bound.storage) {
    return base::unexpected(Failure::TaylorPreparation);
  }
  // The reference outlives the later move of bound.storage, because moving a shared pointer
  // changes the owner and leaves the object where it is.
  const ReconstructionStorage& storage = *bound.storage;
  auto taylor = build_taylor_tables(bound, plan.taylor, std::move(derivative_lease));
  if (!taylor) return base::unexpected(taylor.error());
  auto readers = build_mixture_readers(storage, plan.readers);
  if (!readers) return base::unexpected(readers.error());
  auto trees = build_moment_trees(std::move(plan.moment_trees), storage.levels());
  if (!trees) return base::unexpected(Failure::ReaderPreparation);
  const std::size_t level_count = storage.level_count();
  if (taylor->levels.size() != level_count) return base::unexpected(Failure::TaylorPreparation);

  auto mixture = dsp::make_shared_record<PreparedWavetableMixture>();
  double a = 0.0;
  double b = 0.0;
  double frame_step = 0.0;
  // Collects the largest order 0 and order 1 bounds of all frames, and the largest distance
  // between neighbouring frames of the same level. A level with a single frame adds no distance.
  for (const TaylorLevel& level : taylor->levels) {
    for (std::size_t f = 0; f < level.records.size(); ++f) {
      keep_largest(a, taylor_bound(level.records[f], 0));
      keep_largest(b, taylor_bound(level.records[f], 1));
      if (f + 1 < level.records.size()) keep_largest(frame_step, record_distance(level.records[f], level.records[f + 1]));
    }
  }
  mixture->cross_level_bounds = dsp::ExactArray<double>(level_count);
  // Slot k compares level k with level k + 1, so with three levels the loop writes slots 0 and 1.
  for (std::size_t k = 0; k + 1 < level_count; ++k) {
    const TaylorLevel& here = taylor->levels[k];
    const TaylorLevel& next = taylor->levels[k + 1];
    double cross = 0.0;
    // Frames are compared by index, and only as far as both levels have them.
    const std::size_t shared = std::min(here.records.size(), next.records.size());
    for (std::size_t f = 0; f < shared; ++f) keep_largest(cross, record_distance(here.records[f], next.records[f]));
    mixture->cross_level_bounds[k] = cross;
  }
  double storage_bound = 0.0;
  for (const LevelFrameRecords& level : bound.levels) {
    for (const FrameRecord& frame : level.frames) {
      // Bounds the stored table's error per frame as residual times 493/315, plus cell deviation,
      // plus interpolation remainder. Values of 0.001, 0.0005 and 0.0002 give about 0.002265.
      // Taking the upper end of the sum keeps the rounding on the large side.
      const F64Interval residual = dsp::multiply_intervals(dsp::lift_point(frame.summary[kSummaryResidual]), kLebesgue);
      const F64Interval sum = dsp::add_intervals(
          dsp::add_intervals(residual, dsp::lift_point(frame.summary[kSummaryCellDeviation])),
          dsp::lift_point(frame.summary[kSummaryInterpolationRemainder]));
      keep_largest(storage_bound, sum.hi);
    }
  }
  // One negative, infinite or NaN figure refuses the whole mixture, before anything is moved into
  // it.
  bool finite = usable(a) && usable(b) && usable(frame_step) && usable(bound.bound) && usable(storage_bound);
  for (double cross : mixture->cross_level_bounds) finite = finite && usable(cross);
  if (!finite) return base::unexpected(Failure::NonfiniteBounds);

  // These moves must come before the components are built, since those point into the mixture's
  // own storage, derivative table and trees. Replacing or resizing one of them afterwards would
  // leave the components dangling.
  mixture->storage = std::move(bound.storage);
  mixture->taylor = std::move(*taylor);
  mixture->readers = std::move(*readers);
  mixture->moment_trees = std::move(*trees);
  mixture->largest_taylor_a = a;
  mixture->largest_taylor_b = b;
  mixture->frame_step_bound = frame_step;
  mixture->harmonic_bound = bound.bound;
  mixture->storage_bound = storage_bound;
  auto components = build_mixture_components(*mixture, bound.levels);
  if (!components) return base::unexpected(Failure::TaylorPreparation);
  // Moving the table keeps its heap blocks, so the harmonic spans inside the components remain
  // valid.
  mixture->components = dsp::make_shared_record<MixtureComponentTable>(std::move(*components));
  // Both leases end up in the mixture and are held for as long as it lives.
  mixture->lease = std::move(work_lease);
  dsp::join_reservation(mixture->lease, std::move(record_lease));
  return SharedMixture(std::move(mixture));
}

base::Result<SharedMixture, MixturePreparationFailure> prepare_wavetable_mixture(
    std::shared_ptr<const ReconstructionStorage> storage) {
  // Checked first, because the enclosures computed next rely on rounding to nearest and on working
  // denormals.
  if (!default_floating_point_environment()) return base::unexpected(Failure::UnsupportedArithmetic);
  auto bound = bound_reconstruction_harmonics(std::move(storage));
  if (!bound) return base::unexpected(Failure::HarmonicPreparation);
  // Sizes come from the certified records, not from a spec, so the plan fits the storage at hand.
  const StageLevels levels = stage_levels<LevelFrameRecords>(
      bound->levels, [](const LevelFrameRecords& l) { return l.harmonic_count; },
      [](const LevelFrameRecords& l) { return static_cast<std::uint64_t>(l.frames.size()); });
  auto taylor = plan_taylor_geometry(levels.taylor);
  if (!taylor) return base::unexpected(Failure::TaylorPreparation);
  auto readers = plan_reader_layout(levels.frames);
  if (!readers) return base::unexpected(Failure::ReaderPreparation);
  auto work = plan_mixture_work(std::move(*taylor), std::move(*readers), levels.trees);
  // Every refusal of the combined plan is reported as a Taylor failure, including one that comes
  // from sizing the moment trees.
  if (!work) return base::unexpected(Failure::TaylorPreparation);
  // The empty leases carry no budget and so pass the size checks in assembly.
  return assemble_wavetable_mixture(std::move(*bound), std::move(*work), {}, {});
}

// Plans from the spec without building a table. An error of the storage plan is returned as it is;
// codes of the later planners go through storage_error.
base::Result<MixturePreparationPlan, SynthError> plan_mixture_preparation(const WavetableSpec& spec) {
  auto storage = VL_TRY(plan_reconstruction_storage(spec));
  const StageLevels levels = stage_levels<MipLevelPlan>(
      storage.levels, [](const MipLevelPlan& l) { return l.harmonic_count; },
      [](const MipLevelPlan& l) { return l.frame_count; });
  auto taylor = plan_taylor_geometry(levels.taylor);
  if (!taylor) return base::unexpected(storage_error(taylor.error()));
  auto readers = plan_reader_layout(levels.frames);
  if (!readers) return base::unexpected(storage_error(readers.error()));
  auto work = plan_mixture_work(std::move(*taylor), std::move(*readers), levels.trees);
  if (!work) return base::unexpected(storage_error(work.error()));
  MixturePreparationPlan plan{std::move(storage), std::move(*work), mixture_record_size(), {}};
  // The grand total is storage, derivative table, work and shared records, each added once. Every
  // addition is checked, and an overflow is reported as a capacity error.
  plan.total = plan.storage.total;
  if (!add_size(plan.total, derivative_table_size(plan.work)) || !add_size(plan.total, plan.work.total) ||
      !add_size(plan.total, plan.records)) {
    return base::unexpected(storage_error(1));
  }
  return plan;
}

}  // namespace velloran::synth
