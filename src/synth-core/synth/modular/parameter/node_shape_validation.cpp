/*
 * Decides whether a node shape may be built, returning an invalid-patch error for the first check
 * that fails. A comb resonator must first get a history plan, then the count of a counted kind is
 * checked against a table, and last the shape's input and output port lists go through the check
 * that can also be called separately. Each kind's error text comes from its table row or from the
 * planner.
 */
#include "synth-core/synth/modular/parameter/node_shape_validation.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "synth-core/synth/comb/comb_history_plan.hpp"

namespace velloran::synth {
namespace {

// The counts every counted kind accepts, 1..=maximum. Spectral morph shares
// the additive text and physical noise the colored-noise text.
struct CountRule {
  NodeKindCode code;
  std::uint8_t maximum;
  std::string_view message;
};

using C = NodeKindCode;
// Kinds missing here have no count check; these maxima must agree with the sizes used by the
// parameter catalogue.
constexpr std::array<CountRule, 11> kCountRules{{
    {C::Unison, 16, "unison source requires 1..=16 oscillators"},
    {C::Additive, 64, "additive source requires 1..=64 partials"},
    {C::ColoredNoise, 32, "colored noise requires 1..=32 spectrum sections"},
    {C::PhysicalNoise, 32, "colored noise requires 1..=32 spectrum sections"},
    {C::SampleHoldBank, 32, "sample/hold bank requires 1..=32 channels"},
    {C::TriggerDelay, 32, "trigger delay requires 1..=32 channels"},
    {C::SequentialSwitch, 16, "sequential switch requires 1..=16 channels"},
    {C::ControlSequencer, 32, "control sequencer requires 1..=32 steps"},
    {C::FunctionGenerator, 64, "function generator requires 1..=64 segments"},
    {C::SpectralMorph, 64, "additive source requires 1..=64 partials"},
    {C::Granular, 64, "granular source requires 1..=64 grains"},
}};

// Returns a pointer into the static table, or null for a kind without a count.
const CountRule* find_count_rule(NodeKindCode code) {
  for (const CountRule& rule : kCountRules) {
    if (rule.code == code) return &rule;
  }
  return nullptr;
}

}  // namespace

base::Result<void, SynthError> check_node_port_lists(std::span<const PortDescriptor> inputs,
                                                     std::span<const PortDescriptor> outputs) {
  if (!port_lists_addressable(inputs, outputs)) {
    return base::unexpected(
        SynthError::invalid_patch("node catalog has an unaddressable port or forward input fallback"));
  }
  return {};
}

base::Result<void, SynthError> validate_node_shape(const NodeKind& shape) {
  if (shape.code() == C::CombResonator) {
    // Sized at the highest internal rate, so every rate the voice may run at fits.
    const auto plan = plan_comb_history(kCombMaximumSampleRate, shape.minimum_frequency_hz().value_or(0));
    if (!plan) {
      return base::unexpected(
          SynthError::invalid_patch(std::string("comb construction: ") + std::string(display(plan.error()))));
    }
  }
  if (const CountRule* rule = find_count_rule(shape.code())) {
    // A missing count becomes 0 and so fails the lower bound, giving the same message as a count
    // that is too large.
    const std::uint8_t n = shape.count().value_or(0);
    if (n < 1 || n > rule->maximum) return base::unexpected(SynthError::invalid_patch(std::string(rule->message)));
  }
  return check_node_port_lists(list_input_ports(shape), list_output_ports(shape));
}

}  // namespace velloran::synth
