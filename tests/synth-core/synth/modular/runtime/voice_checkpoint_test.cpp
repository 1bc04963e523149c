// Voice checkpoint copies: a twin of the same program continues bit for
// bit; a twin of another shape is refused untouched.

#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/runtime/voice_checkpoint.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// Copies the state of a playing voice into a second voice and checks that both then render equal
// blocks, or that the copy is refused when their programs differ. This builder wires an LFO, a
// pulse oscillator, a filter, a unit delay and an output in a row. The optional noise node is
// connected to nothing, so it changes the program's shape but not its signal path.
// copy_checkpoint_state returns true when it refuses, so success is false.
std::shared_ptr<test::VoiceProgramBuilder> program(bool with_noise) {
  auto b = test::make_voice_program_builder();
  const auto lfo = b->add(NodeKind::lfo(LfoShape::Triangle));
  const auto osc = b->add(NodeKind::oscillator(Waveform::Pulse));
  const auto filter = b->add(NodeKind::filter(FilterMode::Lowpass));
  const auto delay = b->add(NodeKind::unit(NodeKindCode::UnitDelay));
  b->connect(lfo, 0, osc, 0, 0.05f);
  b->connect(osc, 0, filter, 0);
  b->connect(filter, 0, delay, 0);
  if (with_noise) b->add(NodeKind::unit(NodeKindCode::Noise));
  const auto out = b->add(NodeKind::unit(NodeKindCode::Output));
  b->connect(delay, 0, out, 0);
  b->program.quality = RenderQuality::X2;
  return b;
}

// The last node added is taken as the output, so program() must add the Output node last. The
// first rate is twice the second, in step with the X2 quality set there.
ModularVoice voice_of(const std::shared_ptr<test::VoiceProgramBuilder>& b, std::size_t index) {
  return new_modular_voice(test::finish(b, static_cast<std::uint32_t>(b->nodes.size() - 1)), index, 96000.0f,
                           48000.0f);
}

TEST(VoiceCheckpoint, TwinContinuesBitForBit) {
  auto b = program(true);
  ModularVoice live = voice_of(b, 0);
  // The twin has another voice index and is never started, so the note it continues has to come
  // from the copy.
  ModularVoice twin = voice_of(b, 5);
  start_pool_modular_voice(live, 57, 20.0f, 0.7f);
  std::vector<float> l(300), r(300);
  render_modular_voice_block(live, l, r);
  bool mismatch = true;
  {
    // The scope closes before the later vectors are created, so only the copy is counted.
    velloran::test::AllocationScope scope;
    mismatch = copy_checkpoint_state(twin, live);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  ASSERT_FALSE(mismatch);
  std::vector<float> a(200), ar(200), c(200), cr(200);
  render_modular_voice_block(live, a, ar);
  render_modular_voice_block(twin, c, cr);
  EXPECT_EQ(a, c);
  EXPECT_EQ(ar, cr);
}

TEST(VoiceCheckpoint, OtherProgramShapeIsRefusedUntouched) {
  auto b = program(true);
  auto other = program(false);
  ModularVoice live = voice_of(b, 0);
  ModularVoice twin = voice_of(other, 0);
  start_pool_modular_voice(live, 57, 0.0f, 0.7f);
  EXPECT_TRUE(copy_checkpoint_state(twin, live));
  // The live voice was started on note 57. Gate off and note 69 show that the refused copy wrote
  // neither field.
  EXPECT_FALSE(twin.gate);
  EXPECT_EQ(twin.note, 69.0f);
}

}  // namespace
}  // namespace velloran::synth
