// Patch documents come from presets and files the user opens: any bytes
// must compile to a Program or give an error text, never stop the program.
// A Program must keep the wiring invariants its voices rely on.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "require.hpp"

namespace {

using velloran::fuzz::require;

// Checks a compiled program by its indices alone, without rendering it. Sizes and the output node
// come first, because the later checks index the node list with values taken from the program.
void check_program(const velloran::synth::Program& program) {
  using namespace velloran::synth;
  require(!program.nodes.empty() && program.nodes.size() <= 128);
  require(program.output_node < program.nodes.size());
  require(program.nodes[program.output_node].kind.code() == NodeKindCode::Output);
  // Counts how often the two lists name each node. Unit delays belong in their own list and the
  // other nodes in the evaluation order, so a count of 0 is a node left out and a count of 2 is
  // one listed twice.
  std::vector<int> seen(program.nodes.size(), 0);
  for (std::uint32_t p : program.evaluation_order) {
    require(p < program.nodes.size() && program.nodes[p].kind.code() != NodeKindCode::UnitDelay);
    ++seen[p];
  }
  for (std::uint32_t p : program.unit_delays) {
    require(p < program.nodes.size() && program.nodes[p].kind.code() == NodeKindCode::UnitDelay);
    ++seen[p];
  }
  for (int count : seen) require(count == 1);
  // Signals are numbered without gaps in node order. Nodes with 2, 1 and 3 outputs must have bases
  // 0, 2 and 3, and the sum of 6 must equal signal_count.
  std::uint64_t base = 0;
  for (const CompiledNode& node : program.nodes) {
    require(node.output_base == base);
    base += node.output_count;
    require(node.ports.size() <= program.input_count);
    for (std::size_t i = 0; i < node.ports.size(); ++i) {
      const InputPort& port = node.ports[i];
      // For this kind the index must lie below the port's own position, so port 0 cannot have it
      // and a chain of such fallbacks must end.
      if (port.fallback_kind == 4) require(port.fallback_index < i);
      for (const CableBinding& cable : port.cables) require(cable.source < program.signal_count);
    }
    for (const ModulationExpression& expression : node.modulation.expressions) {
      if (const auto* term = std::get_if<ModulationTerm>(&expression)) {
        require(term->source < program.signal_count);
      } else {
        for (const ModulationTerm& t : std::get<1>(expression)) require(t.source < program.signal_count);
      }
    }
  }
  require(base == program.signal_count);
  for (std::size_t m = 0; m < program.macros.size(); ++m) {
    const CompiledMacro& macro = program.macros[m];
    // Strictly rising identities keep the macros sorted and rule out duplicates.
    require(macro.position == m && (m == 0 || program.macros[m - 1].identity < macro.identity));
    for (const CompiledMacroRoute& route : macro.routes) {
      require(route.node < program.nodes.size());
      require(route.slot < list_node_parameters(program.nodes[route.node].kind).size());
    }
  }
  if (program.timing) {
    const TimingPlan& timing = *program.timing;
    // A ring length must be a power of two; zero has no bit set and fails as well.
    require(std::has_single_bit(timing.ring_length) && timing.nodes.size() == program.nodes.size());
    for (std::size_t n = 0; n < timing.nodes.size(); ++n) {
      require(timing.nodes[n].ports.size() == program.nodes[n].ports.size());
      for (std::size_t p = 0; p < timing.nodes[n].ports.size(); ++p) {
        const PortTiming& port = timing.nodes[n].ports[p];
        require(port.taps.size() == program.nodes[n].ports[p].cables.size());
        for (const TimedCableTap& tap : port.taps) {
          // A tap without delay is exempt from the history bounds. For the others, a ring of 8
          // allows delays up to 7, and a history_base of 8 needs at least 16 recorded values.
          if (tap.delay == 0) continue;
          require(tap.delay < timing.ring_length && tap.history_base + timing.ring_length <= timing.recorded_values);
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::synth;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto program = compile_patch_json(text);
  if (!program) {
    require(!program.error().display().empty());
    return 0;
  }
  check_program(**program);
  return 0;
}
