#pragma once

// Read-only data worth computing once per instrument and sharing among its
// voices: the phase-reconstruction tables, the comb history layouts, the
// wavetable mip geometries and the grain windows of granular nodes. Planned
// when an instrument is built, laid out in one synthesis-memory
// reservation, built, and handed to every voice's node construction.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/comb/comb_history_plan.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/control_laws.hpp"
#include "synth-core/synth/phase_reconstruction/kernel_tables.hpp"
#include "synth-core/synth/phase_reconstruction/moment_source_tables.hpp"
#include "synth-core/synth/phase_reconstruction/prefilter.hpp"
#include "synth-core/synth/sample/grain/grain_window.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxResourceNodes = 128;
inline constexpr std::size_t kMaxResourceWavetables = 16;
// Grain-window samples one instrument may hold.
inline constexpr std::uint64_t kGrainWindowBudget = 65536;

enum class NodeResourcePlanError : std::uint8_t { Limits, LayoutOverflow };

// A wavetable bank's mip geometry as its planner sized it, or the failure
// code of that planning.
struct WavetableGeometryPlan {
  // Not planned: no moment-law node reads the bank, its slot is absent.
  bool planned = false;
  std::uint64_t bytes = 0;
  std::uint8_t failure = 0;
  // What a planned bank's mixture slot is prepared from (`bytes` is its
  // band table); a planned bank without one fails with `failure`.
  std::optional<RateBindingGeometry> geometry;
};

// The internal rate of an instrument's nodes: the output rate (48000 when
// not finite, clamped to 8000..=384000) times the oversampling factor.
double node_resource_internal_rate(float sample_rate, std::uint32_t oversampling);

// One plan per wavetable bank: a bank with a prepared mixture is bound to
// 32 x the internal rate (its failure code kept when binding fails); a bank
// without one is not planned.
std::vector<WavetableGeometryPlan> plan_wavetable_geometries(std::span<const SharedMixture> mixtures,
                                                             double internal_rate);

// What the planner reads of a compiled program.
struct NodeResourceProgram {
  std::span<const CompiledNode> nodes;
  // The effective controls of every node, catalogue order.
  std::span<const std::vector<float>> controls;
  std::span<const WavetableGeometryPlan> wavetables;
  std::span<const MappingValue> macros;
  bool binary64_macros = false;
  // 1, 2 or 4.
  std::uint32_t oversampling = 1;
};

// The laid-out size of the moment integration's kernel tables with their
// shared owner record.
std::uint64_t moment_kernel_record_bytes();

// The byte sizes of the shared reconstruction tables this build lays out.
struct SharedTableSizes {
  std::uint64_t reconstruction = sizeof(PhaseSourceTables);
  std::uint64_t prefilter = sizeof(PrefilterTables);
  std::uint64_t moment_bank = moment_kernel_record_bytes();
};

enum class GrainWindowPlanKind : std::uint8_t { None, Own, Reference };

struct GrainWindowPlanSlot {
  GrainWindowPlanKind kind = GrainWindowPlanKind::None;
  // The requested window; its length stays the requested one.
  GrainWindowSpec spec;
  // Samples actually tabulated: the request cut to the remaining budget.
  std::uint64_t table_length = 0;
  std::uint64_t bytes = 0;
  // The referenced slot.
  std::size_t reference = 0;
};

struct NodeResourcePlan {
  MacroValueStore macros;
  double internal_rate = 48000.0;
  bool reconstructed = false;
  bool moment = false;
  SharedTableSizes tables;
  std::vector<WavetableGeometryPlan> wavetables;
  std::vector<GrainWindowPlanSlot> windows;  // one per compiled node
  std::uint64_t window_samples = 0;          // of the budget
  dsp::StorageSize layout;
};

// The block one window's shared owner takes.
std::uint64_t grain_window_owner_bytes();

base::Result<NodeResourcePlan, NodeResourcePlanError> plan_node_resources(const NodeResourceProgram& program,
                                                                          float sample_rate,
                                                                          const SharedTableSizes& tables = {});

// A reservation shared by everything built inside it; parts are carved out
// of what remains.
struct SharedBacking {
  dsp::Reservation reservation;
  dsp::StorageSize remaining;
};

struct ResourceHandle {
  std::shared_ptr<SharedBacking> backing;  // none for an unbudgeted build
  dsp::StorageSize size;
};

// Carves `bytes` and `allocations` out of what remains of the backing.
ResourceHandle split_consumed_layout(const ResourceHandle& handle, std::uint64_t bytes, std::uint64_t allocations);

// A bank's mixture plan at the instrument's rate, holding its part of the
// backing.
struct PreparedMixtureSlot {
  WavetableMixturePlan plan;
  std::shared_ptr<SharedBacking> backing;
};

enum class MixtureSlotForm : std::uint8_t { Shared = 0, Owned = 1, Failed = 2, Absent = 3 };

struct WavetableMixtureSlot {
  MixtureSlotForm form = MixtureSlotForm::Absent;
  std::shared_ptr<const PreparedMixtureSlot> mixture;
  // The planner's or the preparation's code when failed.
  std::uint8_t failure = 0;
};

// The laid-out size of one slot's shared owner record.
std::uint64_t mixture_owner_record_bytes();

// One slot per planned bank (at most 16): each planned geometry takes its
// owner record and its band table from what remains of `root` and is
// prepared there; a preparation that fails leaves the slot failed with its
// code.
std::vector<WavetableMixtureSlot> prepare_wavetable_mixture_slots(std::size_t count,
                                                                  std::span<const WavetableGeometryPlan> planned,
                                                                  const ResourceHandle& root);
std::vector<WavetableMixtureSlot> share_resource_slots(std::span<const WavetableMixtureSlot> slots);

// The moment integration's kernel tables, built in `moment_bank` bytes and
// 1 allocation split from what remains of `root`; the record holds that
// part of the backing (none: their own shared handle).
std::shared_ptr<const MomentKernelTables> build_moment_kernel_record(const ResourceHandle& root,
                                                                     std::uint64_t moment_bank);

struct BuiltNodeResources {
  std::shared_ptr<SharedBacking> backing;
  std::vector<GrainWindowSlot> windows;
  std::vector<std::optional<CombHistoryLayout>> comb_layouts;
  std::shared_ptr<const PhaseSourceTables> reconstruction;
  // The prefilter with any reconstructed law, the kernel tables with Moment20.
  MomentSourceTables moment;
  std::vector<WavetableMixtureSlot> mixtures;  // one per wavetable bank
};

// The storage counts the instrument's storage plan holds for the resources.
struct NodeResourceCounts {
  std::size_t nodes = 0;
  std::size_t wavetables = 0;
  std::size_t windows = 0;
};

// A given reservation must hold exactly the plan's layout, and the counts
// must match the plan; both are invariants of the instrument builder.
BuiltNodeResources build_node_resources(const NodeResourcePlan& plan, std::span<const CompiledNode> nodes,
                                        const NodeResourceCounts& counts, std::optional<dsp::Reservation> reservation);

// The view every voice's node construction receives: another reference to
// the backing and to each table, copies of the per-node lists.
struct PreparedNodeResources {
  std::shared_ptr<SharedBacking> backing;
  std::vector<GrainWindowSlot> windows;
  std::vector<std::optional<CombHistoryLayout>> comb_layouts;
  std::shared_ptr<const PhaseSourceTables> reconstruction;
  MomentSourceTables moment;
  std::vector<WavetableMixtureSlot> mixtures;
};

PreparedNodeResources prepare_node_resources(const BuiltNodeResources& built, const NodeResourceCounts& counts);

// Window values 0 .. count of a window of spec.length samples.
std::vector<double> fill_grain_window_table(std::uint64_t count, const GrainWindowSpec& spec);
std::vector<GrainWindowSlot> new_absent_window_slots(std::size_t count);
std::vector<GrainWindowSlot> share_resource_slots(std::span<const GrainWindowSlot> slots);
// One layout per compiled node: a comb resonator's history at the rate.
std::vector<std::optional<CombHistoryLayout>> plan_comb_layouts(std::span<const CompiledNode> nodes,
                                                                float internal_rate);

}  // namespace velloran::synth
