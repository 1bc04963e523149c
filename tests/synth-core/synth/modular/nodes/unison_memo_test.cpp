/*
 * Checks that the unison node's remembered values never change its sound. One test renders a
 * normal node beside a twin whose memory is wiped before each sample; the other renders one node
 * through the step across voices and its twin through the plain render. In both, the twins get
 * identical writes and their output buffers are compared bit by bit, with differing samples
 * counted to the end. Any write made to one twin has to be made to the other in the same sample,
 * or the comparison means nothing.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/unison_node.hpp"
#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Eleven node-wide controls come first, then six per oscillator. Control 1 (fine) of oscillator 3
// is 11 + 18 + 1 = 30.
std::size_t oscillator_control(std::size_t k, std::size_t i) { return 11 + 6 * k + i; }

// Throws if the fixture's node is not a unison.
Unison& state(NodeFixture& f) { return std::get<Unison>(f.node.state); }

// A twin that forgets every remembered value before each sample, so it
// sanitises the controls and sets every increment and leak anew.
void forget(Unison& u) {
  u.memo->oscillators_valid = false;
  u.memo->globals_valid = false;
  u.memo->tuned = false;
  // All bits set is a NaN, which compares equal to no frequency, so each voice has to set its
  // increment again.
  for (UnisonVoice& v : u.bank.voices) v.cached_frequency = std::bit_cast<double>(~std::uint64_t{0});
}

// The schedule is called once for each twin with the same n, so what it writes must depend on n
// alone. It is a plain function pointer, so the lambdas below cannot capture state.
struct MemoCase {
  std::string name;
  Waveform waveform;
  std::uint8_t count;
  // Called before sample n on the controls and the inputs of both nodes.
  void (*schedule)(int n, std::vector<float>& controls, std::vector<float>& inputs);
};

class UnisonMemo : public ::testing::TestWithParam<MemoCase> {};

TEST_P(UnisonMemo, RememberedControlsRenderTheBitsOfFreshOnes) {
  const MemoCase& c = GetParam();
  NodeFixture remembered(NodeKind::unison(c.waveform, c.count));
  NodeFixture fresh(NodeKind::unison(c.waveform, c.count));
  remembered.inputs[0] = fresh.inputs[0] = 220.0f;
  std::size_t differing = 0;
  for (int n = 0; n < 1500; ++n) {
    c.schedule(n, remembered.controls(), remembered.inputs);
    c.schedule(n, fresh.controls(), fresh.inputs);
    // Must come after the schedule and right before the render, so that nothing remembered from
    // the last sample survives into this one.
    forget(state(fresh));
    remembered.render();
    fresh.render();
    // Compares bits rather than values: 0.0 and -0.0 count as different, while two NaNs with the
    // same bits count as equal.
    if (std::memcmp(remembered.outputs.data(), fresh.outputs.data(), fresh.outputs.size() * sizeof(float)) != 0) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, UnisonMemo,
    ::testing::Values(
        MemoCase{"HeldSaw", Waveform::Saw, 8, [](int, std::vector<float>&, std::vector<float>&) {}},
        MemoCase{"OscillatorControlsStepEveryFewSamples", Waveform::Pulse, 5,
                 [](int n, std::vector<float>& c, std::vector<float>&) {
                   if (n % 3 != 0) return;
                   // Moves one oscillator every third sample and goes round all five in 15
                   // samples, so most of the remembered set is still good when one part goes
                   // stale.
                   const std::size_t k = static_cast<std::size_t>(n / 3) % 5;
                   c[oscillator_control(k, 1)] = static_cast<float>(n % 40) - 20.0f;  // fine
                   c[oscillator_control(k, 3)] = 0.01f * static_cast<float>(n % 150) - 0.75f;  // pan
                   c[oscillator_control(k, 5)] = 0.002f * static_cast<float>(n % 300) - 0.3f;  // width offset
                 }},
        MemoCase{"NaNSignedZeroAndOutOfRangeToggles", Waveform::Triangle, 4,
                 [](int n, std::vector<float>& c, std::vector<float>&) {
                   const float levels[] = {-0.0f, 0.0f, kNaNf, 9.0f, 0.6f};
                   // Takes a new oscillator each sample and a new level every four, so each
                   // oscillator meets all five levels in 20 samples. The steps from -0.0 to 0.0
                   // and on to NaN are the hard ones for a memory: the first pair compares equal
                   // with different bits, and NaN does not equal itself.
                   c[oscillator_control(n % 4, 2)] = levels[(n / 4) % 5];
                   c[oscillator_control(1, 0)] = n % 9 == 0 ? kNaNf : (n % 9 == 1 ? 70.0f : 1.5f);  // ratio
                   c[10] = n % 11 == 0 ? kNaNf : (n % 11 == 1 ? -0.0f : 0.5f);  // normalisation
                 }},
        MemoCase{"GlobalInputsMoveEverySample", Waveform::Saw, 8,
                 [](int n, std::vector<float>&, std::vector<float>& in) {
                   in[4] = static_cast<float>(n % 13) * 7.0f;  // detune offset
                   // The NaN arrives for a single sample, so the node has to take the fallback up
                   // and drop it again at once.
                   in[5] = n % 17 == 0 ? kNaNf : 0.05f * static_cast<float>(n % 5);  // spread offset
                   in[3] = 0.01f * static_cast<float>(n % 31);  // pulse width input
                 }},
        // Neither control set moves, so only the input's bits can say the
        // held tuning's widths are stale.
        MemoCase{"PulseWidthInputMovesAlone", Waveform::Pulse, 6,
                 [](int n, std::vector<float>&, std::vector<float>& in) {
                   // Holds each value for seven samples and covers -0.4 to just under 0.4, so
                   // negative widths occur too.
                   if (n % 7 == 0) in[3] = 0.004f * static_cast<float>(n % 200) - 0.4f;
                 }},
        MemoCase{"LinearFmMovesAloneOnAHeldSaw", Waveform::Saw, 9,
                 [](int n, std::vector<float>&, std::vector<float>& in) {
                   if (n % 11 == 0) in[2] = static_cast<float>(n % 130) - 65.0f;
                 }},
        MemoCase{"FrequencyAndLinearFmMove", Waveform::Triangle, 16,
                 [](int n, std::vector<float>&, std::vector<float>& in) {
                   if (n % 5 == 0) in[0] = 110.0f + 3.0f * static_cast<float>(n % 200);
                   // Flips sign each sample while the base frequency holds for five, so the two
                   // causes of a new increment overlap.
                   in[2] = n % 2 ? 40.0f : -40.0f;  // linear FM
                   // Sample 700 is also a multiple of 5, so this must follow the line above to
                   // win. The extreme value then holds until sample 705.
                   if (n == 700) in[0] = 1e9f;          // clamped to the limit
                 }}),
    [](const auto& info) { return info.param.name; });

// A control moved without the changed flag, as a macro's base write, a
// checkpoint copy or a note start's restored modulation base moves it: the
// step across voices must still look at it again, since the walk tells it
// nothing moved.
struct UnflaggedCase {
  std::string name;
  // What the storage is told of the write, if anything.
  void (*mark)(NodeFixture& f);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. It prints the case name instead of raw bytes.
void PrintTo(const UnflaggedCase& c, std::ostream* os) { *os << c.name; }

class UnisonUnflaggedWrite : public ::testing::TestWithParam<UnflaggedCase> {};

TEST_P(UnisonUnflaggedWrite, StepAcrossVoicesRendersTheWrittenControl) {
  NodeFixture together(NodeKind::unison(Waveform::Saw, 6));
  NodeFixture alone(NodeKind::unison(Waveform::Saw, 6));
  together.inputs[0] = alone.inputs[0] = 330.0f;
  std::size_t differing = 0;
  for (int n = 0; n < 400; ++n) {
    // Two writes, so that a mark used up by the first must work again for the second. The fine
    // control goes to -100 and then to 50.
    if (n == 100 || n == 250) {
      for (NodeFixture* f : {&together, &alone}) {
        f->controls()[oscillator_control(3, 1)] = static_cast<float>(n) - 200.0f;  // fine
        f->controls()[oscillator_control(0, 3)] = n == 100 ? -0.7f : 0.4f;       // pan
        // Both twins get the mark as well as the write, since a note start or a silencing can
        // change the voices' phases too.
        GetParam().mark(*f);
      }
    }
    // The last field tells the step that no control moved, also in the two samples where one did.
    // Only the mark can make it look again.
    const LockstepVoiceStep step{&together.node, together.inputs.data(), together.outputs.data(),
                                 &together.signals, false};
    // Stops the test if the step declines the node, since the outputs compared below would then
    // not come from it.
    ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::Unison, std::span<const LockstepVoiceStep>(&step, 1),
                                                  static_cast<std::uint32_t>(together.inputs.size()),
                                                  static_cast<std::uint32_t>(together.outputs.size()), 48000.0f,
                                                  false));
    alone.render();
    if (std::memcmp(together.outputs.data(), alone.outputs.data(), alone.outputs.size() * sizeof(float)) != 0) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, UnisonUnflaggedWrite,
    ::testing::Values(UnflaggedCase{"MarkedRewritten", [](NodeFixture& f) { f.node.controls.rewritten = true; }},
                      UnflaggedCase{"NoteStart",
                                    [](NodeFixture& f) {
                                      restart_unison_on_note(state(f), f.node.controls);
                                    }},
                      UnflaggedCase{"Silenced",
                                    [](NodeFixture& f) {
                                      reset_unison_phases(state(f), f.node.controls);
                                    }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
