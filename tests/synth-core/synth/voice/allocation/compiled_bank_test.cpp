// A compiled Program plays through the voice bank: the compiler's node
// layout, evaluation order and unit delays drive the voices.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "synth/modular/compile/compile_fixture.hpp"

namespace velloran::synth {
namespace {

// Plays compiled patches from note on to rendered samples, once through a polyphonic bank and once
// through a monophonic one with a feedback loop. Both tests start from this saw patch, turn the
// compiled Program into a voice view, build a bank from it, and judge the result by voice counts
// and sample values.
Patch oscillator_patch() {
  Patch patch = test::output_only_patch();
  patch.nodes.push_back(test::node_spec(2, NodeKind::oscillator(Waveform::Saw)));
  patch.cables.push_back(test::cable(2, 0, 1, 0));
  return patch;
}

TEST(CompiledBank, PolyphonicProgramSoundsAndReleases) {
  const auto program = compile_patch(oscillator_patch());
  ASSERT_TRUE(program.has_value()) << program.error().display();
  const VoiceProgram view = voice_program(*program);
  EXPECT_EQ(view.nodes.size(), 2u);
  VoiceBank bank = *build_voice_bank(PlayMode::polyphonic(), 16, VoiceBankContext{view, 48000.0f});
  note_on_voice_bank(bank, 57, 0.0f, 1.0f);
  note_on_voice_bank(bank, 64, 0.0f, 1.0f);
  EXPECT_EQ(count_sounding_voice_bank(bank), 2u);
  std::vector<float> l(512), r(512);
  render_voice_bank(bank, l, r);
  float peak = 0.0f;
  for (float x : l) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.1f);
  // The patch has a single cable, into input 0 of the output node, yet both channels must carry
  // the same signal.
  EXPECT_EQ(l, r);
  release_all_voice_bank(bank);
  // Sixty blocks of 512 frames are 30720 frames, 0.64 s at 48 kHz, which must be long enough for
  // the release to end and free both voices.
  for (int i = 0; i < 60; ++i) render_voice_bank(bank, l, r);
  EXPECT_EQ(count_sounding_voice_bank(bank), 0u);
}

TEST(CompiledBank, FeedbackThroughAUnitDelayRendersFinite) {
  Patch patch = oscillator_patch();
  patch.nodes.push_back(test::node_spec(3, NodeKind::unit(NodeKindCode::UnitDelay)));
  // Together with the saw's own cable these two close a loop: output 1 feeds the delay 3, which
  // feeds oscillator 2, which feeds 1 again. The compiler must report exactly one unit delay for
  // it.
  patch.cables.push_back(test::cable(1, 0, 3, 0));
  patch.cables.push_back(test::cable(3, 0, 2, 0, 100.0f));
  patch.play_mode = PlayMode::monophonic({});
  const auto program = compile_patch(patch);
  ASSERT_TRUE(program.has_value()) << program.error().display();
  ASSERT_EQ((*program)->unit_delays.size(), 1u);
  VoiceBank bank = *build_voice_bank((*program)->voice.play_mode, 1,
                                     VoiceBankContext{voice_program(*program), 44100.0f});
  ASSERT_TRUE(bank.monophonic());
  note_on_voice_bank(bank, 60, 0.0f, 0.8f);
  std::vector<float> l(1024), r(1024);
  render_voice_bank(bank, l, r);
  bool moving = false;
  for (float x : l) {
    // One NaN or infinity in a feedback loop tends to stay there, so each sample is checked. The
    // moving flag keeps plain silence, which is finite too, from passing.
    ASSERT_TRUE(std::isfinite(x));
    moving = moving || x != 0.0f;
  }
  EXPECT_TRUE(moving);
}

}  // namespace
}  // namespace velloran::synth
