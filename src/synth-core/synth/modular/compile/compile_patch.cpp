/*
 * Compiles a patch into a shared program. Older schemas are upgraded first; then the patch is
 * checked, its assets, wiring, timing and macros are planned, and the nodes are laid out. Under a
 * budget, one reservation then covers program and assets together, before any asset is prepared.
 * An error at any stage ends the compile, and the stages must keep their order because later ones
 * consume the results of earlier ones.
 */
#include "synth-core/synth/modular/compile/compile_patch.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/saturating.hpp"
#include "dsp-core/memory/storage_sum.hpp"
#include "synth-core/synth/modular/compile/asset_plan.hpp"
#include "synth-core/synth/modular/compile/modulation_binding.hpp"
#include "synth-core/synth/modular/compile/patch_plan.hpp"
#include "synth-core/synth/modular/compile/program_storage.hpp"
#include "synth-core/synth/modular/compile/schema_gates.hpp"
#include "synth-core/synth/modular/compile/source_admission.hpp"
#include "synth-core/synth/modular/storage/program_storage_tally.hpp"

namespace velloran::synth {
namespace {

SynthError storage_error(dsp::StorageLayoutError error) {
  return SynthError::memory(dsp::SynthesisMemoryError::storage(error));
}

// Under a budget the assets are planned again with their exact sizes and
// the earlier program's shares; without one the checked claims of plan
// validation (which may come from the source pool) are prepared as they are.
base::Result<AssetPlan, SynthError> plan_assets(const Patch& patch, AssetClaims claims, const Program* earlier,
                                                const dsp::SynthesisBudgetHandle& budget) {
  if (!budget) return AssetPlan{std::move(claims), &patch};
  // The offer refers to the earlier program's own assets, so that program must stay alive
  // throughout the call.
  std::optional<EarlierAssets> offered;
  if (earlier != nullptr) {
    offered = EarlierAssets{earlier->document.wavetables, earlier->document.spectra, earlier->document.samples,
                            &earlier->prepared_assets};
  }
  // The claims passed in go unused here, since the budgeted plan validates and sizes the patch's
  // specs itself.
  return AssetPlan{VL_TRY(plan_budgeted_assets(patch, offered ? &*offered : nullptr, budget)), &patch};
}


// The history a timing plan adds to each voice: every recorded value and
// every delayed read, as state slots.
std::uint64_t timing_storage_count(const TimingPlan& plan) {
  std::uint64_t count = plan.recorded_values;
  for (const NodeTiming& node : plan.nodes) {
    for (const PortTiming& port : node.ports) {
      // A tap without delay adds no slot. With 10 recorded values and taps delayed by 0, 3 and 1
      // the count is 12.
      for (const TimedCableTap& tap : port.taps) count = base::saturating_add(count, tap.delay != 0 ? 1 : 0);
    }
  }
  return count;
}

}  // namespace

base::Result<SharedProgram, SynthError> compile_patch(const Patch& patch, const SourcePool* pool,
                                                      const dsp::SynthesisBudgetHandle& budget, const Program* earlier) {
  // The upgraded copy goes through this function again and lives until that call returns. The
  // recursion ends because the upgrade has to deliver at least kUpgradedPatchSchema.
  if (patch.schema_version < kUpgradedPatchSchema) {
    const Patch upgraded = VL_TRY(check_legacy_patch_schema(patch));
    return compile_patch(upgraded, pool, budget, earlier);
  }
  TuningTable tuning = VL_TRY(check_patch_schema(patch));
  PatchPlan plan = VL_TRY(validate_patch_plan(patch, pool));
  AssetPlan assets = VL_TRY(plan_assets(patch, std::move(plan.assets), earlier, budget));
  // Wiring, timing and macros all read plan.nodes, so they must be bound before the nodes are
  // moved into parts.
  NodeWiring wiring = VL_TRY(bind_modulation_and_wiring(patch, plan.nodes));
  std::optional<TimingPlan> timing;
  if (needs_source_transport(plan.nodes)) {
    timing = VL_TRY(bind_source_transport(plan.nodes, plan.signal_count, plan.output_node));
  }
  StorageDemand estimate = tally_program_storage(patch);
  if (timing) {
    std::uint64_t& slots = estimate.counter(StorageDemand::kBinary64ValueCount);
    // The history is kept at the internal rate: 120 slots at a quality factor of 2 add 240.
    // Saturating arithmetic leaves an excessive demand at the maximum, where wrapping would make
    // it look small.
    slots = base::saturating_add(slots,
                                 base::saturating_mul(timing_storage_count(*timing), render_quality_factor(patch.quality)));
  }
  std::vector<CompiledMacro> macros = VL_TRY(bind_macros(patch.macros, plan.nodes));

  ProgramParts parts;
  parts.patch = &patch;
  parts.nodes = std::move(plan.nodes);
  parts.evaluation_order = std::move(wiring.evaluation_order);
  parts.unit_delays = std::move(wiring.unit_delays);
  parts.output_node = plan.output_node;
  parts.signal_count = plan.signal_count;
  parts.input_count = plan.input_count;
  parts.timing = std::move(timing);
  parts.macros = std::move(macros);
  parts.voice_storage_estimate = estimate;
  parts.tuning = tuning;
  ProgramLayout layout = VL_TRY(layout_compiled_nodes(std::move(parts)));

  std::optional<dsp::Reservation> reservation;
  std::optional<dsp::Reservation> lease;
  if (budget) {
    // The get relies on plan_assets having chosen the budgeted alternative, which it does whenever
    // a budget is set.
    const dsp::StorageSize asset_share = std::get<BudgetedAssetPlan>(assets.plan).total;
    const auto total = dsp::add_storage_sizes(layout.complete_total, asset_share);
    if (!total) return base::unexpected(storage_error(dsp::StorageLayoutError::CapacityOverflow));
    // Asking for program and assets in one step means a compile that does not fit fails before any
    // asset is prepared.
    auto reserved = dsp::try_reserve_synthesis_memory(budget, total->bytes, total->allocations);
    if (!reserved) return base::unexpected(SynthError::memory(reserved.error()));
    reservation = std::move(*reserved);
    // Splits the asset share off as a lease for asset preparation, while the reservation goes on
    // to the program storage. Both come from the same sum, so the share cannot exceed what was
    // reserved.
    lease = dsp::split_reservation(*reservation, asset_share.bytes, asset_share.allocations);
    // Dropping the reservation on the way out returns it whole.
    if (!lease) return base::unexpected(storage_error(dsp::StorageLayoutError::InvalidShape));
  }
  // Without a budget both the lease and the reservation are empty here.
  PreparedSources prepared = VL_TRY(prepare_explicit_sources(std::move(assets), std::move(lease)));
  return reserve_program_storage(std::move(layout), std::move(reservation), std::move(prepared));
}

}  // namespace velloran::synth
