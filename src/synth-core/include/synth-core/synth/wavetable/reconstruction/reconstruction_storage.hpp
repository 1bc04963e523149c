#pragma once

// The mip pyramid that a moment-law wavetable oscillator reads: for every
// level one band-limited table of degree-7 spans per frame, each level
// keeping half the harmonics of the one before. Planned first, with its exact
// bytes and allocations, so the budget can be asked before anything is built.
//
//   auto plan = plan_reconstruction_storage(spec);      // sizes only
//   auto lease = carve(plan->total);                    // the caller's budget
//   auto storage = build_reconstruction_storage(*plan, std::move(lease));

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/exact_array.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "dsp-core/periodic/entry.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

// A level table's cells: eight binary64 coefficients of sum c_k t^k over one
// span t in [0, 1].
using SpanPolynomial = dsp::PeriodicCell;

struct MipLevelPlan {
  std::uint64_t frame_count = 0;         // F
  std::uint64_t frame_header_bytes = 0;  // 16 F
  std::uint64_t table_length = 0;        // T = 32 (c + 1)
  std::uint64_t table_bytes = 0;         // 64 T per frame
  std::uint64_t harmonic_count = 0;      // c
  std::uint64_t cell_count = 0;          // T again, the builder's copy
  friend bool operator==(const MipLevelPlan&, const MipLevelPlan&) = default;
};

struct ReconstructionStoragePlan {
  std::vector<MipLevelPlan> levels;  // richest first
  const WavetableSpec* wavetable = nullptr;
  std::uint64_t level_count = 0;
  std::uint64_t level_list_bytes = 0;  // 24 L
  dsp::StorageSize total;
};

// A frame's table: 16 bytes beside its cells.
struct ReconstructionFrameTable {
  dsp::ExactArray<SpanPolynomial> cells;
  std::size_t cell_count() const { return cells.size(); }
  std::span<const SpanPolynomial> spans() const { return cells.span(); }
};
static_assert(sizeof(ReconstructionFrameTable) == 16);

// 24 bytes per level.
struct ReconstructionLevel {
  dsp::ExactArray<ReconstructionFrameTable> frames;
  std::uint64_t harmonic_count = 0;
  std::size_t frame_count() const { return frames.size(); }
  std::span<const ReconstructionFrameTable> frame_tables() const { return frames.span(); }
};
static_assert(sizeof(ReconstructionLevel) == 24);

struct ReconstructionStorage {
  dsp::Reservation lease;  // none on the unbudgeted path
  dsp::ExactArray<ReconstructionLevel> level_list;
  WavetableId wavetable_id = 0;
  std::uint8_t kernel_level = 0;  // the enclosure kernel level, read once at build
  std::size_t level_count() const { return level_list.size(); }
  std::span<const ReconstructionLevel> levels() const { return level_list.span(); }
};

// The storage error: InvalidShape for a bank the wavetable check refuses or a
// level table that is not a power of two up to 65536 cells, CapacityOverflow
// for a size beyond 64 bits.
base::Result<ReconstructionStoragePlan, SynthError> plan_reconstruction_storage(const WavetableSpec& spec);

// Builds every level from the frame spectra: harmonics 1..=c kept, scaled by
// T / N, resynthesised to T samples and turned into span cells. A lease, when
// it holds a budget, must equal the plan's totals (the caller carves it from
// the plan); the storage returns it when the last reference goes.
std::shared_ptr<const ReconstructionStorage> build_reconstruction_storage(const ReconstructionStoragePlan& plan,
                                                                          dsp::Reservation lease = {});

// One bank for a moment-law source: the wavetable check's text when it
// refuses the bank, else its unbudgeted reconstruction storage.
base::Result<std::shared_ptr<const ReconstructionStorage>, std::string> prepare_reconstruction_wavetable(
    const WavetableSpec& spec);

}  // namespace velloran::synth
