#pragma once

// Plan validation: every node checked against the parameter catalogue and the
// laws its fields select, the asset references and the output selection,
// giving the compiled node list that the later stages fill.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/compile/asset_claims.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

struct PatchPlan {
  // Sorted by identity; ports hold their fallbacks and no cables yet.
  std::vector<CompiledNode> nodes;
  AssetClaims assets;
  std::uint64_t signal_count = 0;
  // The longest input list of any node.
  std::uint64_t input_count = 0;
  std::uint32_t output_node = 0;
};

// The oscillator clock mode (0 legacy, 1 accurate phase, 2 accurate phase
// with binary64 tuning, 3 binary64 precision), or the refusal text.
base::Result<std::uint8_t, std::string_view> oscillator_clock_mode(const NodeSpec& node);

// In order: node identities, the comb history budget, the asset claims, each
// node in identity order (shape, laws, ranges, parameters, assets), then the
// output selection. Compilation without a budget.
base::Result<PatchPlan, SynthError> validate_patch_plan(const Patch& patch, const SourcePool* pool = nullptr);

}  // namespace velloran::synth
