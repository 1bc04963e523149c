/*
 * Totals the storage demand of a whole patch. Patch and node counts are gathered first, then
 * scaled by the factor of the render quality, and a few values are added last. That order matters:
 * whatever is added before the scaling is multiplied, and what comes after it is counted once.
 */
#include "synth-core/synth/modular/storage/program_storage_tally.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "synth-core/synth/modular/storage/node_storage_tally.hpp"
#include "synth-core/synth/modular/storage/parameter_tally.hpp"

namespace velloran::synth {
namespace {

struct QualityTerms {
  std::uint64_t factor;
  // Used only when some node has a phase source law other than LegacyPoint.
  std::uint64_t phase_source_extra;
};

QualityTerms quality_terms(RenderQuality quality) {
  switch (quality) {
    case RenderQuality::X1: return {1, 0};
    case RenderQuality::X2: return {2, 158};
    case RenderQuality::X4: return {4, 258};
  }
  base::panic("render quality outside x1, x2, x4");
}

}  // namespace

StorageDemand tally_program_storage(const Patch& patch) {
  StorageDemand demand;
  demand.counter(1) = 1;
  demand.counter(2) = patch.nodes.size();
  demand.counter(3) = patch.cables.size();
  count_patch_parameters(patch, demand);
  for (const NodeSpec& node : patch.nodes) {
    count_node_parameters(node, demand);
    tally_node_storage_demand(node, demand);
  }
  const QualityTerms terms = quality_terms(patch.quality);
  demand = scale_storage_size(demand, terms.factor);
  std::uint64_t& values = demand.counter(2);
  if (patch.voice_envelope_law == VoiceEnvelopeLaw::Accurate) values = base::saturating_add(values, 1);
  const bool phase_sources = std::any_of(patch.nodes.begin(), patch.nodes.end(), [](const NodeSpec& node) {
    return node.phase_source_law != PhaseSourceLaw::LegacyPoint;
  });
  // Added once however many nodes need it: 8 + 0 + 4 = 12 at X1 and 16 + 158 + 4 = 178 at X2.
  if (phase_sources) values = base::saturating_add(values, 8 * terms.factor + terms.phase_source_extra + 4);
  return demand;
}

}  // namespace velloran::synth
