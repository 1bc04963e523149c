/*
 * Turns the parameters, ports, cables and modulations of a patch into storage counters. One
 * function covers what a single node adds and the other what depends on the patch as a whole. Both
 * add to the tally they are given without clearing it, and the additions stop at the maximum
 * instead of wrapping, so the order of the calls does not change the result.
 */
#include "synth-core/synth/modular/storage/parameter_tally.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/saturating.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {

namespace {

void add(StorageDemand& tally, std::size_t counter, std::uint64_t amount) {
  tally.counter(counter) = base::saturating_add(tally.counter(counter), amount);
}

std::uint64_t port_count(const NodeKind& kind) {
  return static_cast<std::uint64_t>(list_input_ports(kind).size()) + list_output_ports(kind).size();
}

// Sorting brings equal targets together, which std::unique needs because it drops only
// neighbouring repeats. Three modulations on two targets give 2.
std::uint64_t distinct_targets(const std::vector<ParameterModulation>& modulations) {
  std::vector<std::pair<NodeId, ParameterId>> targets;
  targets.reserve(modulations.size());
  for (const ParameterModulation& m : modulations) targets.emplace_back(m.target.node, m.target.parameter);
  std::sort(targets.begin(), targets.end());
  return static_cast<std::uint64_t>(std::unique(targets.begin(), targets.end()) - targets.begin());
}

}  // namespace

void count_node_parameters(const NodeSpec& node, StorageDemand& tally) {
  const std::uint64_t parameters = list_node_parameters(node.kind).size();
  add(tally, StorageDemand::kParameterCount, parameters);
  const std::uint64_t values = base::saturating_add(port_count(node.kind), parameters);
  const std::uint64_t n = node.kind.count().value_or(0);
  // This law and the filter law below are tested apart, so a node with Binary64 for both counts
  // its ports and parameters twice.
  if (node.function_numerics == NumericsLaw::Binary64) {
    add(tally, StorageDemand::kBinary64ValueCount, values);
    // A function generator with a count of 2 adds 290 on top of its ports and parameters.
    if (node.kind.code() == NodeKindCode::FunctionGenerator) add(tally, StorageDemand::kBinary64ValueCount, 145 * n);
  }
  if (node.filter_numerics == NumericsLaw::Binary64) {
    add(tally, StorageDemand::kBinary64ValueCount, values);
    if (node.kind.code() == NodeKindCode::LadderFilter) add(tally, StorageDemand::kBinary64ValueCount, 584);
  }
}

void count_patch_parameters(const Patch& patch, StorageDemand& tally) {
  std::uint64_t p = 0;
  std::uint64_t ports = 0;
  for (const NodeSpec& node : patch.nodes) {
    p = base::saturating_add(p, list_node_parameters(node.kind).size());
    ports = base::saturating_add(ports, port_count(node.kind));
  }
  const std::uint64_t c = patch.cables.size();
  const std::uint64_t m = patch.modulations.size();
  const std::uint64_t t = distinct_targets(patch.modulations);
  std::uint64_t r = 0;
  for (const MacroSpec& macro : patch.macros) r = base::saturating_add(r, macro.routes.size());

  using base::saturating_add;
  using base::saturating_mul;
  constexpr std::size_t kWide = StorageDemand::kBinary64ValueCount;
  const bool wide_parameters = patch.parameter_precision == Precision::Binary64;
  // The extra 1 is counted even when the patch has no ports.
  if (patch.signal_precision == Precision::Binary64) add(tally, kWide, saturating_add(1, ports));
  if (wide_parameters) add(tally, kWide, p);
  if (patch.target_precision == Precision::Binary64) add(tally, kWide, p);
  if (patch.mapping_precision == Precision::Binary64) {
    // With 4 cables, 2 modulations, 1 macro route and 2 distinct targets this is 3 * 6 + 2 * 1 + 2
    // = 22.
    add(tally, kWide, saturating_add(saturating_add(saturating_mul(3, saturating_add(c, m)), saturating_mul(2, r)), t));
  }
  if (wide_parameters) add(tally, kWide, saturating_add(t, m));
  // Unlike the terms above, this one is counted at any precision.
  add(tally, kWide, saturating_mul(4, t));
  add(tally, StorageDemand::kRouteCount, m);
  if (patch.play_mode.is_monophonic()) add(tally, StorageDemand::kMonophonicStateCount, 1);
}

}  // namespace velloran::synth
