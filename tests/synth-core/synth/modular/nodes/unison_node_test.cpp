/*
 * Drives a unison node through NodeFixture and checks its outputs, its oscillator phases and the
 * layout of its controls. The unison() helper builds a node at 220 Hz from the defaults plus
 * sparse edits, and state() reaches the live node state, so a test can read phases and increments
 * that the outputs do not show. Some tests compare with a second node rendered in step; others
 * call the restart function directly, as a note start would.
 */
#include "synth-core/synth/modular/nodes/unison_node.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "synth/modular/nodes/node_fixture.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

// Unison controls: ratio, transpose, fine, level, pulse width, start
// phase, restart on note, detune, spread, span, normalisation, then six per
// oscillator (ratio, fine, level, pan, phase offset, pulse-width offset).
constexpr std::size_t kStartPhase = 5;
constexpr std::size_t kRestart = 6;
constexpr std::size_t kDetune = 7;
constexpr std::size_t kSpread = 8;
constexpr std::size_t kSpan = 9;
// The 11 shared controls come first, so control 2 (level) of the second oscillator sits at 11 + 6
// * 1 + 2 = 19.
std::size_t oscillator_control(std::size_t k, std::size_t i) { return 11 + 6 * k + i; }

NodeFixture unison(Waveform w, std::uint8_t n, std::vector<std::pair<std::size_t, float>> edits = {},
                   ControlStorageShape shape = {}) {
  NodeFixture f(NodeKind::unison(w, n), NodeLaws{}, 48000.0f, 1, std::move(edits), shape);
  f.inputs[0] = 220.0f;
  return f;
}

Unison& state(NodeFixture& f) { return std::get<Unison>(f.node.state); }

TEST(UnisonNode, OneCentredOscillatorIsTheSameOnBothSides) {
  NodeFixture f = unison(Waveform::Saw, 1, {{kSpread, 0.0f}, {3, 0.5f}, {oscillator_control(0, 2), -2.0f}});
  NodeFixture plain(NodeKind::oscillator(Waveform::Saw));
  plain.inputs[0] = 220.0f;
  for (int i = 0; i < 200; ++i) {
    f.render();
    plain.render();
    EXPECT_EQ(f.outputs[0], f.outputs[1]) << i;
    EXPECT_EQ(f.outputs[0], f.outputs[2]) << i;
    // Level 0.5 times signed level -2 of a plain saw at the same rate.
    EXPECT_NEAR(f.outputs[0], -plain.outputs[0], 1e-5f) << i;
  }
}

TEST(UnisonNode, DetuneOffsetActsForOneSampleOnly) {
  NodeFixture a = unison(Waveform::Sine, 2);
  NodeFixture b = unison(Waveform::Sine, 2, {{kDetune, 115.0f}});
  std::vector<float> with_offset;
  // The offset goes in through input 4, while b holds its 115 cents in the control. Both must give
  // the same first sample.
  a.inputs[4] = 100.0f;
  a.render();
  b.render();
  EXPECT_EQ(a.outputs[2], b.outputs[2]);
  EXPECT_EQ(a.outputs[3], b.outputs[3]);
  a.inputs[4] = 0.0f;
  NodeFixture c = unison(Waveform::Sine, 2);
  // c takes one sample without the offset, so a and c stay level in sample count and differ only
  // by that first step.
  c.render();
  // After one sample at +100 cents, a advances like the plain node again.
  float da = 0.0f;
  float dc = 0.0f;
  for (int i = 0; i < 10; ++i) {
    a.render();
    c.render();
    da = a.outputs[2];
    dc = c.outputs[2];
  }
  EXPECT_NE(da, dc) << "the extra sample of detune moved the phase";
  const auto& va = state(a).bank.voices;
  const auto& vc = state(c).bank.voices;
  // Equal increments with unequal outputs show that the offset left a lasting phase difference but
  // is not itself kept in the oscillator.
  EXPECT_EQ(va[0].oscillator.increment, vc[0].oscillator.increment);
}

TEST(UnisonNode, RestartPhaseOnNoteSetsEveryOscillator) {
  // A span of 0 takes the phase spread out, so all oscillators can be compared with the one start
  // phase exactly.
  NodeFixture f = unison(Waveform::Saw, 5, {{kStartPhase, 0.25f}, {kRestart, 1.0f}, {kSpan, 0.0f}});
  for (int i = 0; i < 100; ++i) f.render();
  ASSERT_TRUE(restart_unison_on_note(state(f), f.node.controls));
  for (const UnisonVoice& v : state(f).bank.voices) EXPECT_EQ(v.oscillator.phase, 0.25f);
}

TEST(UnisonNode, NoRestartKeepsThePhases) {
  NodeFixture f = unison(Waveform::Saw, 3, {{kStartPhase, 0.25f}, {kRestart, 0.0f}});
  for (int i = 0; i < 100; ++i) f.render();
  const float before = state(f).bank.voices[1].oscillator.phase;
  EXPECT_FALSE(restart_unison_on_note(state(f), f.node.controls));
  EXPECT_EQ(state(f).bank.voices[1].oscillator.phase, before);
}

TEST(UnisonNode, RestartReadsSmootherTargets) {
  NodeFixture f = unison(Waveform::Saw, 2, {{kRestart, 1.0f}}, ControlStorageShape{false, 0, 64});
  set_smoother_target(f.node.controls, kStartPhase, 0.5, 0.001);
  refresh_node_controls_binary32(f.node, f.compiled.modulation, f.outputs);
  // Guards the test itself: had the glide already arrived, the current value and the target would
  // agree and the next check would prove nothing.
  ASSERT_LT(f.node.controls.controls[kStartPhase], 0.5f) << "still gliding";
  ASSERT_TRUE(restart_unison_on_note(state(f), f.node.controls));
  for (const UnisonVoice& v : state(f).bank.voices) EXPECT_EQ(v.oscillator.phase, 0.5f);
}

TEST(UnisonNode, PerOscillatorControlsAreLoadedInOrder) {
  std::vector<float> controls(11 + 6 * 3, 0.0f);
  for (std::size_t i = 0; i < controls.size(); ++i) controls[i] = static_cast<float>(i);
  const auto o = load_unison_oscillator_controls(controls);
  // With each control holding its own index, the third oscillator starts at 11 + 6 * 2 = 23 and
  // ends at 28, the last of the 29 values.
  EXPECT_EQ(o[2].frequency_ratio, 23.0f);
  EXPECT_EQ(o[2].pulse_width_offset, 28.0f);
  EXPECT_EQ(o[3].frequency_ratio, 1.0f) << "neutral beyond the controls";
  const UnisonGlobals g = load_unison_globals(controls);
  EXPECT_EQ(g.detune_cents, 7.0f);
  EXPECT_EQ(g.phase_spread, 9.0f);
  EXPECT_EQ(g.normalization_exponent, 10.0f);
}

TEST(UnisonNode, NonFiniteControlsRenderFinite) {
  NodeFixture f = unison(Waveform::Pulse, 4, {{kDetune, NAN}, {kSpread, INFINITY}, {oscillator_control(1, 2), NAN}});
  for (int i = 0; i < 100; ++i) {
    f.render();
    for (float v : f.outputs) ASSERT_TRUE(std::isfinite(v));
  }
  // Finite output alone would also be met by silence, so the last sample must carry signal.
  EXPECT_NE(f.outputs[0], 0.0f);
}

TEST(UnisonNode, SixteenOscillatorsRenderWithoutAllocating) {
  NodeFixture f = unison(Waveform::Saw, 16);
  // Opened after the fixture is built, so only rendering and the restart are counted. The detune
  // input changes with each sample, which keeps a steady pitch from hiding an allocation.
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 2000; ++i) {
    f.inputs[4] = static_cast<float>(i % 7);
    f.render();
  }
  restart_unison_on_note(state(f), f.node.controls);
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::synth
