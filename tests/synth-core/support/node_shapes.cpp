/*
 * Generates node shapes for table tests. every_valid_shape walks the catalogue table and takes the
 * first branch that fits a kind: a count limit, a comb or slew mode, a unit kind, or else zero
 * fields. largest_count and counted_shape must cover the same kinds, because a kind with a limit
 * but no constructor case ends in the failure branch.
 */
#include "support/node_shapes.hpp"

#include <gtest/gtest.h>

namespace velloran::test {

using namespace synth;
using C = NodeKindCode;

std::uint8_t largest_count(NodeKindCode code) {
  switch (code) {
    case C::Unison:
    case C::SequentialSwitch: return 16;
    case C::ColoredNoise:
    case C::PhysicalNoise:
    case C::SampleHoldBank:
    case C::TriggerDelay:
    case C::ControlSequencer: return 32;
    case C::Additive:
    case C::FunctionGenerator:
    case C::SpectralMorph:
    case C::Granular: return 64;
    default: return 0;
  }
}

NodeKind counted_shape(NodeKindCode code, std::uint8_t count) {
  switch (code) {
    case C::Unison: return NodeKind::unison(Waveform::Saw, count);
    case C::Additive: return NodeKind::additive(count);
    case C::ColoredNoise: return NodeKind::colored_noise(count);
    case C::PhysicalNoise: return NodeKind::physical_noise(count);
    case C::SampleHoldBank: return NodeKind::sample_hold_bank(count);
    case C::TriggerDelay: return NodeKind::trigger_delay(count);
    case C::SequentialSwitch: return NodeKind::sequential_switch(count);
    case C::ControlSequencer: return NodeKind::control_sequencer(count);
    case C::FunctionGenerator: return NodeKind::function_generator(count, FunctionMode::Gated);
    case C::SpectralMorph: return NodeKind::spectral_morph(count, 1, SpectralInterpolation::Polar);
    // Here the count is the second argument, and the first stays at 1.
    case C::Granular: return NodeKind::granular(1, count);
    // Records a test failure without stopping, so a default kind is still returned to the caller.
    default: ADD_FAILURE() << "not a counted kind"; return NodeKind{};
  }
}

std::vector<NodeKind> every_valid_shape() {
  std::vector<NodeKind> shapes;
  for (const NodeKindInfo& info : node_kind_table()) {
    const C code = info.code;
    // Unison, with a limit of 16, adds 16 shapes with counts 1 to 16; a limit of 0 means no count
    // and moves on to the next branches.
    if (const std::uint8_t top = largest_count(code); top != 0) {
      for (unsigned n = 1; n <= top; ++n) shapes.push_back(counted_shape(code, static_cast<std::uint8_t>(n)));
    } else if (code == C::CombResonator) {
      for (CombMode m : {CombMode::Feedback, CombMode::DecayPositive, CombMode::DecayNegative}) {
        shapes.push_back(NodeKind::comb_resonator(200, m));
      }
    } else if (code == C::Slew) {
      shapes.push_back(NodeKind::slew(SlewMode::Linear));
      shapes.push_back(NodeKind::slew(SlewMode::Exponential));
    } else if (info.unit) {
      shapes.push_back(NodeKind::unit(code));
    } else {
      // One zero for each field the table lists, so the number of values follows the table when a
      // kind gains a field.
      const std::vector<std::uint32_t> zeros(info.fields.size(), 0);
      shapes.push_back(NodeKind::make(code, zeros));
    }
  }
  return shapes;
}

}  // namespace velloran::test
