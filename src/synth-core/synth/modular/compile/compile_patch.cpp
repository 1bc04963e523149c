#include "synth-core/synth/modular/compile/compile_patch.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "synth-core/synth/modular/compile/modulation_binding.hpp"
#include "synth-core/synth/modular/compile/patch_plan.hpp"
#include "synth-core/synth/modular/compile/schema_gates.hpp"
#include "synth-core/synth/modular/storage/program_storage_tally.hpp"

namespace velloran::synth {
namespace {

base::Unexpected<SynthError> missing_stage(std::string_view text) {
  return base::unexpected(SynthError::invalid_patch(std::string(text)));
}

bool needs_source_timing(const std::vector<CompiledNode>& nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const CompiledNode& node) {
    return node.cubic_source_filter || node.phase_source_law != 0;
  });
}

}  // namespace

base::Result<SharedProgram, SynthError> compile_patch(const Patch& patch, const SourcePool* pool,
                                                      const dsp::SynthesisBudgetHandle& budget) {
  if (patch.schema_version < kUpgradedPatchSchema) {
    const Patch upgraded = VL_TRY(check_legacy_patch_schema(patch));
    return compile_patch(upgraded, pool, budget);
  }
  TuningTable tuning = VL_TRY(check_patch_schema(patch));
  PatchPlan plan = VL_TRY(validate_patch_plan(patch, pool));
  NodeWiring wiring = VL_TRY(bind_modulation_and_wiring(patch, plan.nodes));
  if (needs_source_timing(plan.nodes)) {
    return missing_stage("source transport timing is not supported by this compiler yet");
  }
  const StorageDemand estimate = tally_program_storage(patch);
  if (!patch.macros.empty()) return missing_stage("macro binding is not supported by this compiler yet");

  ProgramParts parts;
  parts.patch = &patch;
  parts.nodes = std::move(plan.nodes);
  parts.evaluation_order = std::move(wiring.evaluation_order);
  parts.unit_delays = std::move(wiring.unit_delays);
  parts.output_node = plan.output_node;
  parts.signal_count = plan.signal_count;
  parts.input_count = plan.input_count;
  parts.voice_storage_estimate = estimate;
  parts.tuning = tuning;
  ProgramLayout layout = VL_TRY(layout_compiled_nodes(std::move(parts)));

  if (budget) return missing_stage("synthesis memory budget reservation is not supported by this compiler yet");
  if (!plan.assets.wavetables.empty() || !plan.assets.spectra.empty() || !plan.assets.samples.empty()) {
    return missing_stage("prepared asset storage is not supported by this compiler yet");
  }
  return SharedProgram(std::make_shared<const Program>(std::move(layout.program)));
}

}  // namespace velloran::synth
