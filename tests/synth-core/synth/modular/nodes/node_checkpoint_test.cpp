/*
 * Checks that a node's running state can be copied into another node of the same build, which then
 * renders the same samples bit for bit. The main test advances a source, copies it into a twin
 * made with another seed, and drives both with equal inputs. The other tests show that uncopied
 * noise nodes differ, that lists of unequal length copy as far as the shorter one, and that
 * mismatched nodes stop the copy.
 */
#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "synth/modular/nodes/node_fixture.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

// Gates and triggers high for a while, then a slow wave on every input.
void drive(NodeFixture& f, int sample) {
  for (std::size_t j = 0; j < f.inputs.size(); ++j) {
    // Each input lags its neighbour by 7 samples of the wave, so a state copied to the wrong
    // input's place would not go unnoticed.
    f.inputs[j] = sample < 40 ? 1.0f : 0.3f * std::sin(0.05f * static_cast<float>(sample + 7 * static_cast<int>(j)));
  }
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct TwinCase {
  const char* name;
  NodeKind kind;
  NodeLaws laws;
};

class NodeCheckpointCopy : public ::testing::TestWithParam<TwinCase> {};

TEST_P(NodeCheckpointCopy, TwinRendersTheSourcesSamples) {
  const TwinCase& c = GetParam();
  // Both nodes get the same storage shape, as the copy stops when the smoother storage differs.
  const ControlStorageShape shape{false, 0, list_node_parameters(c.kind).size()};
  NodeFixture source(c.kind, c.laws, 48000.0f, 11, {}, shape);
  // The different seed means that a generator the copy forgot would show up as differing samples.
  NodeFixture twin(c.kind, c.laws, 48000.0f, 987654, {}, shape);
  // Move the source away from its start: some samples, a smoother in flight.
  for (int i = 0; i < 64; ++i) {
    drive(source, i);
    source.render();
  }
  // The new target is away from the present value, for instance 0.875 for a control at 1, so a
  // smoother is part way when the copy is taken. Kinds without controls skip this.
  const double target = source.controls().empty() ? 0.0 : source.controls()[0] * 0.75 + 0.125;
  if (!source.controls().empty()) set_smoother_target(source.node.controls, 0, target, 0.01);
  for (int i = 64; i < 80; ++i) {
    drive(source, i);
    source.render(true);
  }
  {
    const velloran::test::AllocationScope scope;
    copy_node_checkpoint_state(twin.node, source.node);
    // The twin already has storage of the right shape, so the copy needs no allocation.
    EXPECT_EQ(scope.allocations(), 0u);
  }
  int differing = 0;
  // The sample index runs on from 80, past the stretch of high gates, and both nodes get the same
  // inputs and the same change flag on every 50th sample. A state left out of the copy has 320
  // samples in which to show itself.
  for (int i = 80; i < 400; ++i) {
    drive(source, i);
    drive(twin, i);
    const bool changed = i % 50 == 0;
    source.render(changed);
    twin.render(changed);
    for (std::size_t k = 0; k < source.outputs.size(); ++k) {
      // Comparing bits separates the two zeros and lets equal NaNs match. Differences are counted,
      // so a bad copy gives one failure with a total instead of one for each sample.
      if (std::bit_cast<std::uint32_t>(source.outputs[k]) != std::bit_cast<std::uint32_t>(twin.outputs[k])) {
        ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

// Switches the oscillator, LFO and envelope to their other laws together, so one value serves the
// accurate cases of all three kinds.
NodeLaws accurate() {
  NodeLaws laws;
  laws.oscillator_law = 1;
  laws.accurate_lfo = true;
  laws.accurate_envelope = true;
  return laws;
}

// Each kind appears with small sizes, such as three unison voices or two hold channels, and those
// with an accurate law appear under both laws.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeCheckpointCopy,
    ::testing::Values(TwinCase{"saw_oscillator", NodeKind::oscillator(Waveform::Saw), {}},
                      TwinCase{"accurate_pulse_oscillator", NodeKind::oscillator(Waveform::Pulse), accurate()},
                      TwinCase{"triangle_lfo", NodeKind::lfo(LfoShape::Triangle), {}},
                      TwinCase{"accurate_sine_lfo", NodeKind::lfo(LfoShape::Sine), accurate()},
                      TwinCase{"envelope", NodeKind::unit(NodeKindCode::Envelope), {}},
                      TwinCase{"accurate_envelope", NodeKind::unit(NodeKindCode::Envelope), accurate()},
                      TwinCase{"lowpass_filter", NodeKind::filter(FilterMode::Lowpass), {}},
                      TwinCase{"ladder_filter", NodeKind::ladder_filter(LadderMode::Highpass), {}},
                      TwinCase{"noise", NodeKind::unit(NodeKindCode::Noise), {}},
                      TwinCase{"sample_hold", NodeKind::unit(NodeKindCode::SampleHold), {}},
                      TwinCase{"vca", NodeKind::unit(NodeKindCode::Vca), {}},
                      TwinCase{"mixer", NodeKind::unit(NodeKindCode::Mixer), {}},
                      TwinCase{"unison_of_three_saws", NodeKind::unison(Waveform::Saw, 3), {}},
                      TwinCase{"sample_hold_bank_of_two", NodeKind::sample_hold_bank(2), {}},
                      TwinCase{"trigger_delay_of_two", NodeKind::trigger_delay(2), {}},
                      TwinCase{"control_sequencer_of_four", NodeKind::control_sequencer(4), {}},
                      TwinCase{"fm_operator", NodeKind::unit(NodeKindCode::FmOperator), {}},
                      TwinCase{"filter_bank", NodeKind::unit(NodeKindCode::FilterBank), {}},
                      TwinCase{"feedback_comb", NodeKind::comb_resonator(20, CombMode::Feedback), {}},
                      TwinCase{"decay_comb", NodeKind::comb_resonator(100, CombMode::DecayPositive), {}},
                      TwinCase{"state_variable_filter", NodeKind::unit(NodeKindCode::StateVariableFilter), {}},
                      TwinCase{"wavefolder", NodeKind::unit(NodeKindCode::Wavefolder), {}},
                      TwinCase{"multi_wave_oscillator", NodeKind::unit(NodeKindCode::MultiWaveOscillator), {}},
                      TwinCase{"exponential_slew", NodeKind::slew(SlewMode::Exponential), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NodeCheckpointCopies, NoiseTwinsDifferUntilCopied) {
  // Shows the test above would catch a copy that skips the generator.
  NodeFixture a(NodeKind::unit(NodeKindCode::Noise), {}, 48000.0f, 11);
  NodeFixture b(NodeKind::unit(NodeKindCode::Noise), {}, 48000.0f, 987654);
  EXPECT_NE(a.render(), b.render());
}

// Two sources meet one target, so just the first is copied and the second is ignored. The seeds 5,
// 6 and 99 all differ, so the final match can come only from the first source.
TEST(NodeCheckpointCopies, CopiesTheShorterListOfNodes) {
  std::vector<NodeFixture> from;
  from.emplace_back(NodeKind::unit(NodeKindCode::Noise), NodeLaws{}, 48000.0f, 5);
  from.emplace_back(NodeKind::unit(NodeKindCode::Noise), NodeLaws{}, 48000.0f, 6);
  NodeFixture to(NodeKind::unit(NodeKindCode::Noise), {}, 48000.0f, 99);
  std::vector<NodeRuntime> sources{from[0].node, from[1].node};
  std::vector<NodeRuntime> targets{to.node};
  copy_checkpoint_nodes(targets, sources);
  // The copy worked on a separate list, so its result goes back into the fixture, whose render
  // uses its own node.
  to.node = targets[0];
  EXPECT_EQ(to.render(), from[0].render());
}

// An oscillator and an LFO hold different state types, which stops the copy at the variant check.
// Two oscillators built with different storage shapes pass that far but stop when their controls
// are copied.
TEST(NodeCheckpointCopyDeathTest, DifferentShapesStop) {
  NodeFixture osc(NodeKind::oscillator(Waveform::Saw));
  NodeFixture lfo(NodeKind::lfo(LfoShape::Sine));
  EXPECT_DEATH(copy_node_checkpoint_state(osc.node, lfo.node), "variants differ");
  NodeFixture legacy(NodeKind::oscillator(Waveform::Saw));
  NodeFixture wide(NodeKind::oscillator(Waveform::Saw), {}, 48000.0f, 1, {}, ControlStorageShape{false, 1, 0});
  EXPECT_DEATH(copy_node_controls(legacy.node.controls, wide.node.controls), "smoother");
}

}  // namespace
}  // namespace velloran::synth
