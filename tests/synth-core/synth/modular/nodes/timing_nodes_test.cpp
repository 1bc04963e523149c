// Sample-and-hold banks, trigger delays, step sequencers and musical clocks
// rendered through the node dispatcher.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/nodes/clock_nodes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "test-support/counting_allocator.hpp"

#include "node_fixture.hpp"

namespace velloran::synth {
namespace {

// One node with the catalogue's default controls and a cable on each listed
// input port; its clock input may be marked wired by the render.
struct WiredNode : test::NodeFixture {
  // Passed through on each render, so it must agree with the ports given as wired: sequencer()
  // sets both, while a node left at false runs as if its clock input had no cable.
  bool clock_wired = false;

  // Edits are pairs of control index and value laid over the defaults. The sample rate goes to the
  // fixture that builds the node, and render() does not look at it again.
  WiredNode(NodeKind kind, const std::vector<std::size_t>& wired,
            std::vector<std::pair<std::size_t, float>> edits = {}, float sample_rate = 48000.0f)
      : NodeFixture(kind, {}, sample_rate, 1, std::move(edits), {}, wired) {}
  // The rate argument is fixed at 48000 whatever rate the constructor was given. A node built at
  // 8000 Hz still counts its times at 8000, as the busy retrigger test shows: 12.5 ms lasts 100
  // samples there, not 600.
  void render() { render_node_binary32(node, inputs, false, signals, 48000.0f, clock_wired, outputs); }
};

// Sample-and-hold bank ports: clock, reset, enable, then signal, clock,
// reset per channel; controls: reset on note, then six per channel.
constexpr std::size_t kBankEnable = 2;
// Three common ports come first, so channel 1 has its signal at 6, its clock at 7 and its reset at
// 8.
std::size_t bank_signal(std::size_t c) { return 3 + 3 * c; }
std::size_t bank_clock(std::size_t c) { return 4 + 3 * c; }
std::size_t bank_reset(std::size_t c) { return 5 + 3 * c; }
// As the tests below use it, k is 0 for capture mode, 1 threshold, 2 hysteresis, 3 gain, 4 offset
// and 5 reset value. Index 0 is the common reset-on-note control, so channel 1's reset value sits
// at 1 + 6 + 5 = 12.
std::size_t bank_control(std::size_t c, std::size_t k) { return 1 + 6 * c + k; }
// Outputs 0 and 1 are common to the bank: a flag that is 1 on a sample where a capture happened,
// and a flag that is 1 while a channel tracks. Four outputs per channel follow, the held value
// first and then the same value after gain and offset.
std::size_t bank_raw(std::size_t c) { return 2 + 4 * c; }
std::size_t bank_value(std::size_t c) { return 3 + 4 * c; }

// Raises the enable input, since a bank with enable at 0 captures nothing. Tests that need a
// disabled bank lower it again.
WiredNode bank(std::uint8_t channels, std::vector<std::size_t> wired = {}) {
  WiredNode n(NodeKind::sample_hold_bank(channels), std::move(wired));
  n.inputs[kBankEnable] = 1.0f;
  return n;
}

TEST(SampleHoldBankNode, HysteresisMovesBothEdges) {
  WiredNode n = bank(1);
  n.controls()[bank_control(0, 1)] = 0.5f;
  n.controls()[bank_control(0, 2)] = 0.2f;
  // Rising at 0.61, falling at 0.39: mode 2 captures on both.
  n.controls()[bank_control(0, 0)] = 2.0f;
  // Each pair is a clock level and whether it captures. Threshold 0.5 with hysteresis 0.2 puts the
  // edges 0.1 to either side, so 0.55 is still low, while 0.45 and 0.40 stay high after the rise
  // at 0.61.
  const std::vector<std::pair<float, bool>> seq = {{0.55f, false}, {0.61f, true},  {0.45f, false},
                                                   {0.40f, false}, {0.39f, true},  {0.59f, false}};
  for (std::size_t i = 0; i < seq.size(); ++i) {
    n.inputs[0] = seq[i].first;
    n.inputs[bank_signal(0)] = static_cast<float>(i + 1);
    n.render();
    EXPECT_EQ(n.outputs[0], seq[i].second ? 1.0f : 0.0f) << i;
  }
  // The signal is the sample index plus one, so 5 is the value taken by the falling edge at index
  // 4. The signal of 6 on the last sample was left alone, because 0.59 does not reach the rising
  // level.
  EXPECT_EQ(n.outputs[bank_raw(0)], 5.0f);
}

TEST(SampleHoldBankNode, ResetEdgeOnACaptureSampleLoadsTheResetValue) {
  // Port 1, the common reset, is wired so that its edge is seen.
  WiredNode n = bank(1, {1});
  n.controls()[bank_control(0, 5)] = 7.0f;
  n.render();
  EXPECT_EQ(n.outputs[bank_raw(0)], 7.0f) << "first sample loads the reset value";
  // Clock and reset rise on the same sample. Reset wins: the output stays at 7 instead of taking
  // 3, and the capture flag stays 0.
  n.inputs[bank_signal(0)] = 3.0f;
  n.inputs[0] = 1.0f;
  n.inputs[1] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[bank_raw(0)], 7.0f);
  EXPECT_EQ(n.outputs[0], 0.0f);
  // The reset input is still high here. Lowering and raising the clock captures 3 all the same, so
  // reset acts on its edge and does not hold the channel while it is high.
  n.inputs[0] = 0.0f;
  n.render();
  n.inputs[0] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[bank_raw(0)], 3.0f);
}

// The mapped value is held * gain + offset. The held value itself must come out unmapped on the
// raw output.
struct MappingCase {
  const char* name;
  float held;
  float gain;
  float offset;
  float value;
};

class SampleHoldMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(SampleHoldMappingTest, LiveMapping) {
  const MappingCase& c = GetParam();
  WiredNode n = bank(1);
  n.controls()[bank_control(0, 3)] = c.gain;
  n.controls()[bank_control(0, 4)] = c.offset;
  n.inputs[bank_signal(0)] = c.held;
  n.inputs[0] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[bank_raw(0)], c.held);
  EXPECT_EQ(n.outputs[bank_value(0)], c.value);
}

// The first row gives 2 * -3 + 1 = -5. In the second, 1e6 * 16 is cut back to 1e6. A gain of 100
// acts as 16, and a NaN gain acts as 1, giving 4 * 1 + 0.5 = 4.5 rather than a NaN on the output.
INSTANTIATE_TEST_SUITE_P(Table, SampleHoldMappingTest,
                         ::testing::Values(MappingCase{"GainAndOffset", 2.0f, -3.0f, 1.0f, -5.0f},
                                           MappingCase{"ClampedToTheSignalRange", 1e6f, 16.0f, 0.0f, 1e6f},
                                           MappingCase{"GainIsClampedTo16", 1.0f, 100.0f, 0.0f, 16.0f},
                                           MappingCase{"NonFiniteGainIsOne", 4.0f, NAN, 0.5f, 4.5f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CaptureCase {
  const char* name;
  float mode;
  // Captured value after each clock value of 0, 1, 1, 0, 0 with signal = sample + 1.
  std::vector<float> raw;
  // Expected level of the common tracking output on each of the same five samples. It stays 0 in
  // the edge modes, even on a sample that captures.
  std::vector<float> tracking;
};

class SampleHoldCaptureTest : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(SampleHoldCaptureTest, Modes) {
  const CaptureCase& c = GetParam();
  WiredNode n = bank(1);
  n.controls()[bank_control(0, 0)] = c.mode;
  // One rise at index 1 and one fall at index 3, with a repeated level after each, so a mode that
  // captures on levels gives different values from one that captures on edges.
  const std::vector<float> clock = {0.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < clock.size(); ++i) {
    n.inputs[0] = clock[i];
    n.inputs[bank_signal(0)] = static_cast<float>(i + 1);
    n.render();
    EXPECT_EQ(n.outputs[bank_raw(0)], c.raw[i]) << i;
    EXPECT_EQ(n.outputs[1], c.tracking[i]) << i;
  }
}

// With signals 1 to 5, Rising takes 2 at index 1 and Falling takes 4 at index 3; the low first
// sample is no falling edge. TrackHigh follows 2 and 3, then holds 3. TrackLow starts at 1 because
// the clock begins low. The mode control is truncated, so 2.9 means 2, and 7, which lies outside
// the modes, acts as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleHoldCaptureTest,
    ::testing::Values(CaptureCase{"Rising", 0.0f, {0, 2, 2, 2, 2}, {0, 0, 0, 0, 0}},
                      CaptureCase{"Falling", 1.0f, {0, 0, 0, 4, 4}, {0, 0, 0, 0, 0}},
                      CaptureCase{"Both", 2.0f, {0, 2, 2, 4, 4}, {0, 0, 0, 0, 0}},
                      CaptureCase{"TrackHigh", 3.0f, {0, 2, 3, 3, 3}, {0, 1, 1, 0, 0}},
                      CaptureCase{"TrackLow", 4.0f, {1, 1, 1, 4, 5}, {1, 0, 0, 1, 1}},
                      CaptureCase{"SevenIsRising", 7.0f, {0, 2, 2, 2, 2}, {0, 0, 0, 0, 0}},
                      CaptureCase{"TwoPointNineIsBoth", 2.9f, {0, 2, 2, 4, 4}, {0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The common clock rises with 9 on both signals while enable is 0. A bank that captured anyway
// would show 9 in place of the 0 and -2 expected, and would raise the capture flag.
TEST(SampleHoldBankNode, DisabledBankFreezesButResetsStillLoad) {
  WiredNode n = bank(2, {bank_reset(1)});
  n.controls()[bank_control(1, 5)] = -2.0f;
  n.inputs[kBankEnable] = 0.0f;
  n.inputs[bank_signal(0)] = 9.0f;
  n.inputs[bank_signal(1)] = 9.0f;
  n.inputs[0] = 1.0f;
  n.render();
  n.inputs[bank_reset(1)] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[bank_raw(0)], 0.0f);
  EXPECT_EQ(n.outputs[bank_raw(1)], -2.0f);
  EXPECT_EQ(n.outputs[0], 0.0f);
}

// Channel 1 has its own clock cable, at 0 while the common clock rises, so channel 0 alone takes
// its signal. Once the channel clock rises, channel 1 captures 2 although the common clock has no
// new edge.
TEST(SampleHoldBankNode, WiredChannelClockOverridesTheCommonClock) {
  WiredNode n = bank(2, {bank_clock(1)});
  n.inputs[bank_signal(0)] = 1.0f;
  n.inputs[bank_signal(1)] = 2.0f;
  n.inputs[0] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[bank_raw(0)], 1.0f);
  EXPECT_EQ(n.outputs[bank_raw(1)], 0.0f);
  n.inputs[bank_clock(1)] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[bank_raw(1)], 2.0f);
}

// A NaN signal on a rising edge leaves the held 0 in place and the capture flag low, so one bad
// sample cannot lodge in the held value.
TEST(SampleHoldBankNode, NonFiniteSignalIsNotCaptured) {
  WiredNode n = bank(1);
  n.inputs[bank_signal(0)] = NAN;
  n.inputs[0] = 1.0f;
  n.render();
  EXPECT_EQ(n.outputs[bank_raw(0)], 0.0f);
  EXPECT_EQ(n.outputs[0], 0.0f);
}

// Requests are clamped to 1 to 32: 0 becomes 1 and 40 becomes 32.
TEST(SampleHoldBank, ChannelCountIsLimited) {
  EXPECT_EQ(new_sample_hold_bank(0, {}).bank.channel_count, 1u);
  EXPECT_EQ(new_sample_hold_bank(40, {}).bank.channel_count, 32u);
  EXPECT_EQ(new_sample_hold_bank(5, {}).bank.channel_count, 5u);
}

TEST(SampleHoldBank, WideStepMatchesTheNarrowOneOnExactValues) {
  SampleHoldBankState<float> narrow;
  SampleHoldBankState<double> wide;
  narrow.channel_count = wide.channel_count = 3;
  std::array<SampleHoldChannelControls<float>, kSampleHoldChannels> nc{};
  std::array<SampleHoldChannelControls<double>, kSampleHoldChannels> wc{};
  for (std::size_t c = 0; c < 3; ++c) {
    // Channels 0, 1 and 2 get modes 1, 2 and 3: falling edge, both edges and track while high.
    nc[c].capture_mode = wc[c].capture_mode = static_cast<std::uint8_t>(c + 1);
    nc[c].gain = -1.5f;
    wc[c].gain = -1.5;
  }
  for (int i = 0; i < 50; ++i) {
    SampleHoldBankInputs<float> ni;
    SampleHoldBankInputs<double> wi;
    // The clock is low for three samples, then high for three, so 50 samples hold several edges of
    // both kinds.
    ni.common_clock = (i / 3) % 2 ? 1.0f : 0.0f;
    wi.common_clock = ni.common_clock;
    for (std::size_t c = 0; c < 3; ++c) {
      // Multiples of 0.25 up to 12.25, times -1.5, are exact in both float and double. The two
      // steps can therefore be compared for equality with no tolerance; a gain such as 0.1 would
      // round differently in each.
      ni.signal[c] = static_cast<float>(i) * 0.25f;
      wi.signal[c] = ni.signal[c];
    }
    SampleHoldBankOutputs<float> no;
    SampleHoldBankOutputs<double> wo;
    step_sample_hold_bank(narrow, nc, ni, no);
    step_sample_hold_bank(wide, wc, wi, wo);
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(static_cast<double>(no.value[c]), wo.value[c]) << i;
      EXPECT_EQ(no.tracking[c], wo.tracking[c]) << i;
    }
  }
}

// Trigger delay ports: reset, enable, then trigger, delay offset, width
// offset per channel; controls: coupling, reset on note, six per channel.
std::size_t td_trigger(std::size_t c) { return 2 + 3 * c; }
// In these tests k is 0 for the delay in milliseconds, 1 for the width in milliseconds and 4 for
// the busy retrigger policy. Index 0 of the whole list is the coupling control.
std::size_t td_control(std::size_t c, std::size_t k) { return 2 + 6 * c + k; }
// The event output is 1 on the sample where a delayed trigger fires.
std::size_t td_event(std::size_t c) { return 3 + 3 * c; }

struct ModeCase {
  float control;
  std::uint8_t code;
};

// The control is truncated toward zero: 0.9 gives 0 and 2.3 gives 2. Negative values give 0, while
// 3 and above fall back to 1, not to the nearest code 2. The value 300 is larger than the 8-bit
// code can hold and must still come out as 1.
TEST(TriggerDelayNode, ModeCodes) {
  const std::vector<ModeCase> cases = {{1.7f, 1}, {5.0f, 1}, {2.3f, 2}, {-1.0f, 0}, {0.9f, 0},
                                       {1.2f, 1}, {2.0f, 2}, {3.0f, 1}, {300.0f, 1}};
  for (const ModeCase& c : cases) EXPECT_EQ(trigger_mode_code(c.control), c.code) << c.control;
}

TEST(TriggerDelayNode, CouplingControlDrivesTheUnwiredChannel) {
  // Two channels, only trigger01 wired: the second fires through the
  // coupling alone.
  const std::vector<std::pair<float, bool>> couplings = {{1.7f, true}, {2.3f, true}, {-1.0f, false}};
  // The couplings truncate to codes 1, 2 and 0. Both non-zero codes carry channel 0's trigger to
  // channel 1. The last row also proves that the 1 placed on the unwired trigger input does
  // nothing by itself.
  for (auto [coupling, fires] : couplings) {
    // A delay of 0 makes channel 0's event fall on the trigger's own sample, so one render is
    // enough.
    WiredNode n(NodeKind::trigger_delay(2), {td_trigger(0)}, {{0, coupling}, {td_control(0, 0), 0.0f}});
    n.inputs[1] = 1.0f;
    n.inputs[td_trigger(0)] = 1.0f;
    n.inputs[td_trigger(1)] = 1.0f;  // unwired: ignored
    n.render();
    EXPECT_EQ(n.outputs[td_event(0)], 1.0f);
    EXPECT_EQ(n.outputs[td_event(1)], fires ? 1.0f : 0.0f) << coupling;
  }
}

TEST(TriggerDelayNode, BusyRetriggerControlPicksThePolicy) {
  // Delay 0, width 100 samples at 8000 Hz; a second trigger 40 samples in.
  const std::vector<std::pair<float, int>> cases = {{0.9f, 99}, {3.0f, 139}, {2.0f, 139}};
  // Policy 0 (from 0.9) ignores the second trigger, so the pulse covers samples 0 to 99. Policies
  // 1 (from 3.0) and 2 start the width anew at sample 40, so the last high sample is 40 + 100 - 1
  // = 139.
  for (auto [policy, last] : cases) {
    WiredNode n(NodeKind::trigger_delay(1), {td_trigger(0)},
                {{td_control(0, 1), 12.5f}, {td_control(0, 4), policy}}, 8000.0f);
    n.inputs[1] = 1.0f;
    int seen = -1;
    for (int i = 0; i < 300; ++i) {
      n.inputs[td_trigger(0)] = (i == 0 || i == 40) ? 1.0f : 0.0f;
      n.render();
      // Output 2 is channel 0's gate. Keeping the latest index at which it is high gives the
      // pulse's last sample.
      if (n.outputs[2] != 0.0f) seen = i;
    }
    EXPECT_EQ(seen, last) << policy;
  }
}

// One millisecond at 48000 Hz is 48 samples. With the trigger at index 0 the event must fall at
// index 48, not 47 or 49.
TEST(TriggerDelayNode, MillisecondDelaysAt48k) {
  WiredNode n(NodeKind::trigger_delay(1), {td_trigger(0)}, {{td_control(0, 0), 1.0f}});
  n.inputs[1] = 1.0f;
  int fired = -1;
  for (int i = 0; i < 100; ++i) {
    n.inputs[td_trigger(0)] = i == 0 ? 1.0f : 0.0f;
    n.render();
    if (n.outputs[td_event(0)] == 1.0f) fired = i;
  }
  EXPECT_EQ(fired, 48);
}

// Step sequencer: inputs clock, enable; controls rate, steps, gate
// fraction, then offsets.
WiredNode sequencer(bool clock, std::vector<std::pair<std::size_t, float>> edits = {}) {
  // Step s gets offset s, so output 0 reads directly as the number of the current step.
  for (std::size_t s = 0; s < 32; ++s) edits.emplace_back(3 + s, static_cast<float>(s));
  WiredNode n(NodeKind::unit(NodeKindCode::StepSequencer), clock ? std::vector<std::size_t>{0} : std::vector<std::size_t>{},
              edits);
  // The port list tells the fixture about the cable and this flag tells the render call. Both must
  // say the same, or the sequencer would be built for one clock and stepped with the other.
  n.clock_wired = clock;
  n.inputs[1] = 1.0f;
  return n;
}

TEST(StepSequencerNode, InternalClockStepsAndGates) {
  // Rate 4 at 48000 Hz makes each step 12000 samples, and a gate fraction of 0.5 holds the gate
  // for the first 6000 of them. The loop ends just before the fourth step wraps to 0, so three
  // changes are seen.
  WiredNode n = sequencer(false, {{0, 4.0f}, {1, 4.0f}, {2, 0.5f}});
  int gate_high = 0;
  std::vector<int> changes;
  float last = 0.0f;
  for (int i = 0; i < 48000; ++i) {
    n.render();
    if (i < 12000) gate_high += n.outputs[1] == 1.0f;
    if (n.outputs[0] != last) changes.push_back(i);
    last = n.outputs[0];
  }
  EXPECT_EQ(gate_high, 6000);
  EXPECT_EQ(changes, (std::vector<int>{12000, 24000, 36000}));
}

// A rate of 0 keeps the gate low as well as the step at 0, so the sequencer does not sit on an
// open gate.
TEST(StepSequencerNode, RateZeroNeverAdvances) {
  WiredNode n = sequencer(false, {{0, 0.0f}});
  for (int i = 0; i < 1000; ++i) {
    n.render();
    ASSERT_EQ(n.outputs[0], 0.0f);
    ASSERT_EQ(n.outputs[1], 0.0f);
  }
}

TEST(StepSequencerNode, ExternalClockPulses) {
  WiredNode n = sequencer(true);
  const std::vector<float> clock = {1, 0, 1, 0, 1};
  // The first pulse plays step 0 and does not advance past it; later rising edges move on by one.
  // The gate follows the clock level.
  const std::vector<float> steps = {0, 0, 1, 1, 2};
  for (std::size_t i = 0; i < clock.size(); ++i) {
    n.inputs[0] = clock[i];
    n.render();
    EXPECT_EQ(n.outputs[0], steps[i]) << i;
    EXPECT_EQ(n.outputs[1], clock[i]) << i;
  }
}

TEST(StepSequencerNode, DisabledHoldsTheStepWithGateLow) {
  WiredNode n = sequencer(true);
  for (float c : {1.0f, 0.0f, 1.0f}) {
    n.inputs[0] = c;
    n.render();
  }
  // Two edges have brought the sequencer to step 1. An enable of 0.2 counts as off, so the further
  // edges neither advance the step nor open the gate.
  n.inputs[1] = 0.2f;
  for (float c : {0.0f, 1.0f, 0.0f, 1.0f}) {
    n.inputs[0] = c;
    n.render();
    EXPECT_EQ(n.outputs[0], 1.0f);
    EXPECT_EQ(n.outputs[1], 0.0f);
  }
}

TEST(StepSequencerNode, FewerStepsWrapTheIndexAtOnce) {
  WiredNode n = sequencer(true);
  // Seven pulses end on step 6, since the first one plays step 0.
  for (int i = 0; i < 7; ++i) {
    n.inputs[0] = 1.0f;
    n.render();
    n.inputs[0] = 0.0f;
    n.render();
  }
  EXPECT_EQ(n.outputs[0], 6.0f);
  // The step count drops to 3 with no clock edge. Step 6 no longer exists, and the very next
  // render gives 6 mod 3 = 0 rather than waiting for a pulse or stopping at the last step, 2.
  n.controls()[1] = 3.0f;
  n.render();
  EXPECT_EQ(n.outputs[0], 0.0f);
}

// A NaN rate must not get into the stored phase, where it would stay after the control is put
// right.
TEST(StepSequencerNode, NonFiniteRateStandsStillAndRecovers) {
  WiredNode n = sequencer(false, {{0, NAN}, {1, 4.0f}});
  for (int i = 0; i < 100; ++i) n.render();
  EXPECT_EQ(n.outputs[1], 0.0f);
  n.controls()[0] = 4800.0f;  // ten-sample steps
  // At 4800 steps a second a step lasts 48000 / 4800 = 10 samples. Ten renders complete step 0 and
  // the eleventh shows step 1, so the standstill left no phase behind.
  for (int i = 0; i < 10; ++i) n.render();
  n.render();
  EXPECT_EQ(n.outputs[0], 1.0f);
}

// Counts of 0, -3 and NaN all act as 1, which leaves step 0 to follow itself on each pulse and
// keeps the wrap from dividing by zero.
TEST(StepSequencerNode, StepCountBelowOnePlaysOneStep) {
  for (float steps : {0.0f, -3.0f, NAN}) {
    WiredNode n = sequencer(true);
    n.controls()[1] = steps;
    for (float c : {1.0f, 0.0f, 1.0f, 0.0f, 1.0f}) {
      n.inputs[0] = c;
      n.render();
      EXPECT_EQ(n.outputs[0], 0.0f) << steps;
    }
  }
}

TEST(MusicalClockNode, FollowsTheTransport) {
  // Control 2 is the duty. Phase 0.125 lies below 0.25, so the gate on output 1 is high. Output 4
  // is beats per second, 90 / 60 = 1.5, and output 5 shows whether the transport runs.
  WiredNode n(NodeKind::unit(NodeKindCode::MusicalClock), {}, {{2, 0.25f}});
  InstrumentTransport t;
  t.beat_position = 0.125;
  t.tempo_bpm = 90.0;
  t.running = true;
  n.signals.transport = &t;
  n.render();
  EXPECT_EQ(n.outputs[0], 0.125f);
  EXPECT_EQ(n.outputs[1], 1.0f);
  EXPECT_EQ(n.outputs[2], 0.0f) << "sine not read";
  EXPECT_EQ(n.outputs[4], 1.5f);
  EXPECT_EQ(n.outputs[5], 1.0f);
  // The phase still follows the beat position while the transport is stopped. At 0.5 it is past
  // the duty of 0.25, and the gate is low.
  t.running = false;
  t.beat_position = 0.5;
  n.render();
  EXPECT_EQ(n.outputs[0], 0.5f);
  EXPECT_EQ(n.outputs[1], 0.0f);
  EXPECT_EQ(n.outputs[5], 0.0f);
}

TEST(MusicalClockNode, SineAndCosineWhenRead) {
  WiredNode n(NodeKind::unit(NodeKindCode::MusicalClock), {});
  // The flag is set on the compiled node, so the node state has to be built again from it; the
  // state made by the fixture leaves the sine at 0.
  n.compiled.auxiliary_clock_output = true;
  std::vector<float> controls(n.controls().begin(), n.controls().end());
  n.node = construct_node_state(n.compiled, controls, {}, 1, 48000.0f, NodeStepKind::MusicalClock);
  InstrumentTransport t;
  t.beat_position = 0.25;
  n.signals.transport = &t;
  n.render();
  // A phase of a quarter cycle puts the sine at exactly 1. The cosine gets a tolerance, as a
  // quarter turn in radians has no exact binary value and may leave a tiny remainder.
  EXPECT_EQ(n.outputs[2], 1.0f);
  EXPECT_NEAR(n.outputs[3], 0.0f, 1e-7f);
}

// The library's remainder, as the phase took it before its inline form.
double library_frac(double x) {
  const double r = std::fmod(x, 1.0);
  return r < 0.0 ? r + 1.0 : r;
}

// Reference for musical_clock_phase: offset, beat position and frame count each give a part of the
// phase. The results are compared bit for bit, so the order of the sums and products is part of
// what is expected; regrouping them can change the last bit.
double library_phase(const InstrumentTransport& t, float cycles, float offset) {
  const float k = std::isfinite(cycles) ? std::clamp(cycles, 1.0f / 64.0f, 64.0f) : 1.0f;
  const double kw = static_cast<double>(k);
  const double product = t.beat_position * kw;
  // The fma yields exactly what rounding took from the product. For the largest double below 5 and
  // 3 cycles, the true product 15 - 3 * 2^-50 falls between two doubles spaced 2^-49 apart, and
  // this term restores the difference.
  const double f = library_frac(library_frac(product) + std::fma(t.beat_position, kw, -product));
  const double o = std::isfinite(offset) ? static_cast<double>(std::clamp(offset, 0.0f, 1.0f)) : 0.0;
  // Phase run up by the frame count. Frame 4800 at 96 bpm, 48000 Hz and one cycle per beat gives
  // 4800 * 96 / (48000 * 60) = 0.16.
  const double g = library_frac(static_cast<double>(t.frame) * t.tempo_bpm * kw / (t.sample_rate * 60.0));
  const double phase = library_frac(o + f + g);
  return phase == 1.0 ? 0.0 : phase;
}

struct PhaseCase {
  const char* name;
  unsigned __int128 frame;
  double beats;
  float cycles;
  float offset;
};

// Where an inline remainder could part from the library's: negative and
// whole products, magnitudes at and past 2^52 and past what int64 holds,
// frames past 2^64, infinities and NaN.
TEST(MusicalClockPhase, TakesTheLibraryRemaindersBits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The low 64 bits of this frame are just 12345, so a path that narrowed the frame to 64 bits
  // would give a different phase.
  const unsigned __int128 past64 = (static_cast<unsigned __int128>(1) << 64) + 12345;
  const PhaseCase cases[] = {
      {"negative_beats", 0, -2.75, 1.0f, 0.0f},
      {"negative_whole_beats_and_zero_offset", 0, -3.0, 1.0f, -0.0f},
      {"negative_zero_beats", 0, -0.0, 1.0f, -0.0f},
      {"just_below_a_whole_beat", 7, std::nextafter(5.0, 0.0), 3.0f, 0.25f},
      {"negative_just_above_a_whole_beat", 0, std::nextafter(-5.0, 0.0), 0.5f, 0.0f},
      {"beats_at_2_52", 0, 0x1p52, 0.75f, 0.5f},
      {"beats_just_below_2_52", 0, 0x1p52 - 0.5, 1.0f, 0.0f},
      {"negative_beats_past_2_52", 0, -0x1p60 - 4096.0, 0.25f, 0.0f},
      {"beats_past_2_63", 0, 0x1p70 + 0x1p20, 1.0f, 0.0f},
      {"frame_at_2_53", static_cast<unsigned __int128>(1) << 53, 0.0, 64.0f, 0.0f},
      {"frame_at_the_top_of_64_bits", ~std::uint64_t{0}, 0.125, 0.25f, 0.0f},
      {"frame_past_64_bits", past64, 0.5, 2.0f, 0.125f},
      {"infinite_beats", 100, inf, 1.0f, 0.0f},
      {"nan_beats", 100, nan, 1.0f, 0.0f},
  };
  for (const PhaseCase& c : cases) {
    InstrumentTransport t;
    t.frame = c.frame;
    t.beat_position = c.beats;
    t.tempo_bpm = 133.0;
    t.running = true;
    // A fresh cache for each case, so the first pass has to compute the beat fraction.
    MusicalPhaseCache cache;
    const double expected = library_phase(t, c.cycles, c.offset);
    // Twice: the second reads the cached beat fraction.
    for (int pass = 0; pass < 2; ++pass) {
      const double phase = musical_clock_phase(cache, t, c.cycles, c.offset);
      // Bits are compared because NaN never equals itself and 0.0 equals -0.0; a plain comparison
      // would fail on the first and miss the second.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(phase), std::bit_cast<std::uint64_t>(expected))
          << c.name << " pass " << pass << ": " << phase << " vs " << expected;
    }
  }
}

// One clock per voice, stepped as a group and each alone. Voices share
// transports or copies of them; each of the others differs from a
// neighbour in one field the phase reads (so a twin taken on a field not
// compared shows), and frames move on every sample as the voices' do.
TEST(MusicalClocksAcrossVoices, EveryVoiceKeepsTheBitsOfItsOwnStep) {
  constexpr std::size_t kVoices = 14;
  std::vector<WiredNode> alone;
  std::vector<WiredNode> together;
  for (std::size_t v = 0; v < kVoices; ++v) {
    // Both sides get the same construction and edits, so a later difference can come only from how
    // they are stepped.
    for (auto* side : {&alone, &together}) {
      side->emplace_back(NodeKind::unit(NodeKindCode::MusicalClock), std::vector<std::size_t>{},
                         std::vector<std::pair<std::size_t, float>>{{0, 0.25f}});
      WiredNode& n = side->back();
      if (v == 9) {
        // Voice 9 alone computes sine and cosine, so it has outputs that its neighbours leave
        // unread although its transport matches theirs.
        n.compiled.auxiliary_clock_output = true;
        const std::vector<float> controls(n.controls().begin(), n.controls().end());
        n.node = construct_node_state(n.compiled, controls, {}, 1, 48000.0f, NodeStepKind::MusicalClock);
      }
      n.outputs.resize(n.outputs.size() + 1);  // a spare slot the step clears
      if (v == 4) n.controls()[0] = 2.0f;          // cycles
      if (v == 5) n.controls()[1] = 0.5f;          // offset
      if (v == 6) n.controls()[2] = 0.9f;          // duty
      if (v == 7) n.controls()[1] = std::numeric_limits<float>::quiet_NaN();
    }
  }
  // Transports: 0 and 1 share one; 2, 3 and 4 to 9 hold copies of it; the
  // rest part from it in one field each.
  std::vector<InstrumentTransport> transports(kVoices);
  for (InstrumentTransport& t : transports) {
    t.frame = 4800;
    t.beat_position = 3.5;
    t.tempo_bpm = 96.0;
    t.sample_rate = 48000.0;
    t.running = true;
  }
  // The low 64 bits of the frame equal those of the other voices. A twin check that looked at 64
  // bits alone would wrongly give voice 10 their phase.
  transports[10].frame += static_cast<unsigned __int128>(1) << 64;
  transports[11].tempo_bpm = 97.0;
  transports[12].beat_position = 3.25;
  transports[13].running = false;
  // Voice 1 gets the very same object as voice 0, while others hold equal copies, so both sharing
  // by address and sharing by value are tried.
  const auto transport_of = [&](std::size_t v) -> InstrumentTransport* {
    return v == 1 ? &transports[0] : &transports[v];
  };
  for (std::size_t n = 0; n < 200; ++n) {
    std::vector<LockstepVoiceStep> steps;
    for (std::size_t v = 0; v < kVoices; ++v) {
      // Voice 8 steps without a transport part way, as a stopped one.
      InstrumentTransport* t = v == 8 && n >= 100 ? nullptr : transport_of(v);
      alone[v].signals.transport = t;
      together[v].signals.transport = t;
      // Filling both sides with 7 makes a stale value visible: a slot that one side writes and the
      // other skips ends up different.
      std::fill(alone[v].outputs.begin(), alone[v].outputs.end(), 7.0f);
      std::fill(together[v].outputs.begin(), together[v].outputs.end(), 7.0f);
      render_node_binary32(alone[v].node, alone[v].inputs, false, alone[v].signals, 48000.0f, false, alone[v].outputs);
      // Steps hold pointers into the together nodes, so that vector must not grow between here and
      // the group step.
      steps.push_back({&together[v].node, together[v].inputs.data(), together[v].outputs.data(), &together[v].signals,
                       false});
    }
    step_musical_clocks_across_voices(steps, static_cast<std::uint32_t>(together[0].outputs.size()));
    for (std::size_t v = 0; v < kVoices; ++v) {
      const auto& a = std::get<MusicalClock>(alone[v].node.state);
      const auto& b = std::get<MusicalClock>(together[v].node.state);
      // The stored state is checked as well as the outputs. A voice that took its phase from a
      // twin must also be left with the same cache, or it would drift from its own step on a later
      // sample.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(b.phase), std::bit_cast<std::uint64_t>(a.phase))
          << "voice " << v << " sample " << n;
      ASSERT_EQ(b.cache.valid, a.cache.valid) << "voice " << v << " sample " << n;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(b.cache.last_fraction),
                std::bit_cast<std::uint64_t>(a.cache.last_fraction))
          << "voice " << v << " sample " << n;
      for (std::size_t k = 0; k < alone[v].outputs.size(); ++k) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(together[v].outputs[k]),
                  std::bit_cast<std::uint32_t>(alone[v].outputs[k]))
            << "voice " << v << " output " << k << " sample " << n;
      }
    }
    for (std::size_t v = 0; v < kVoices; ++v) {
      // Voice 1 reads transports[0], which v == 0 has already advanced, and transports[1] is read
      // by no voice.
      if (v != 1) transports[v].frame += 1;
    }
    // From sample 151 voice 3 parts from voice 2, which it matched until then. Twins must
    // therefore be found anew on each sample, and the cached beat fraction must give way to the
    // new position.
    if (n == 150) transports[3].beat_position = 3.75;  // a block's new beat position in one copy
  }
}

TEST(TimingNodes, NoteStartResets) {
  // A bank reloads every held value from its reset value on the next step.
  WiredNode b = bank(2);
  b.controls()[bank_control(1, 5)] = 4.0f;
  b.inputs[0] = 1.0f;
  b.inputs[bank_signal(0)] = 9.0f;
  b.inputs[bank_signal(1)] = 9.0f;
  b.render();
  ASSERT_EQ(b.outputs[bank_raw(1)], 9.0f);
  // The reset also forgets that the clock was high. On the next step the reset values are loaded
  // first and the still-high clock then counts as a rise, so channel 1 shows the captured 5 and
  // not its reset value 4.
  reset_sample_hold_bank(std::get<Boxed<SampleHoldBank>>(b.node.state)->bank);
  b.inputs[bank_signal(1)] = 5.0f;
  b.render();
  EXPECT_EQ(b.outputs[bank_raw(0)], 9.0f) << "clock still high after the reset: a new rising edge";
  EXPECT_EQ(b.outputs[bank_raw(1)], 5.0f);
  // With the clock low nothing captures after the load, so the reset values themselves, 0 and 4,
  // can be seen.
  b.inputs[0] = 0.0f;
  reset_sample_hold_bank(std::get<Boxed<SampleHoldBank>>(b.node.state)->bank);
  b.render();
  EXPECT_EQ(b.outputs[bank_raw(0)], 0.0f);
  EXPECT_EQ(b.outputs[bank_raw(1)], 4.0f);

  // A trigger delay forgets a pending pulse.
  WiredNode d(NodeKind::trigger_delay(1), {td_trigger(0)}, {{td_control(0, 0), 1.0f}});
  d.inputs[1] = 1.0f;
  d.inputs[td_trigger(0)] = 1.0f;
  d.render();
  // Output 0 is high while a pulse waits out its 1 ms delay.
  ASSERT_EQ(d.outputs[0], 1.0f);
  clear_trigger_delay_bank(std::get<Boxed<TriggerDelay>>(d.node.state)->bank);
  d.inputs[td_trigger(0)] = 0.0f;
  d.render();
  EXPECT_EQ(d.outputs[0], 0.0f);

  // A step sequencer starts again at step 0, and its first edge plays it.
  WiredNode s = sequencer(true);
  for (float c : {1.0f, 0.0f, 1.0f, 0.0f}) {
    s.inputs[0] = c;
    s.render();
  }
  ASSERT_EQ(s.outputs[0], 1.0f);
  // Without the reset the next edge would move from step 1 to step 2.
  reset_step_sequencer(std::get<StepSequencer>(s.node.state));
  s.inputs[0] = 1.0f;
  s.render();
  EXPECT_EQ(s.outputs[0], 0.0f);
}

TEST(TimingNodes, CopyIntoABuiltTwinKeepsStateWithoutAllocating) {
  WiredNode a(NodeKind::trigger_delay(4), {td_trigger(0)}, {{td_control(0, 0), 1.0f}});
  // The twin is built with the same kind, ports and controls, so its storage already has the right
  // size and the assignment can reuse it.
  WiredNode twin(NodeKind::trigger_delay(4), {td_trigger(0)}, {{td_control(0, 0), 1.0f}});
  a.inputs[1] = twin.inputs[1] = 1.0f;
  a.inputs[td_trigger(0)] = 1.0f;
  a.render();
  a.inputs[td_trigger(0)] = 0.0f;
  {
    velloran::test::AllocationScope scope;
    twin.node = a.node;
    EXPECT_EQ(scope.allocations(), 0u);
  }
  // Independent copies: both fire 48 samples after the trigger.
  int fired_a = -1;
  int fired_twin = -1;
  // Starts at 1 because node a was already rendered once, at the trigger. The twin never saw that
  // trigger; its pulse comes from the copied state.
  for (int i = 1; i < 100; ++i) {
    a.render();
    twin.render();
    if (a.outputs[td_event(0)] == 1.0f) fired_a = i;
    if (twin.outputs[td_event(0)] == 1.0f) fired_twin = i;
  }
  EXPECT_EQ(fired_a, 48);
  EXPECT_EQ(fired_twin, 48);
}

TEST(TimingNodes, RenderWithoutAllocating) {
  std::vector<WiredNode> nodes;
  // The nodes are all built before the counting scope opens, since construction may allocate and
  // rendering may not.
  nodes.push_back(bank(32, {1, bank_clock(3), bank_reset(5)}));
  nodes.emplace_back(NodeKind::trigger_delay(32), std::vector<std::size_t>{0, td_trigger(0), td_trigger(7)});
  nodes.push_back(sequencer(true));
  nodes.push_back(sequencer(false));
  nodes.emplace_back(NodeKind::unit(NodeKindCode::MusicalClock), std::vector<std::size_t>{});
  InstrumentTransport t;
  t.running = true;
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 5000; ++i) {
    t.beat_position = i * 1e-4;
    for (WiredNode& n : nodes) {
      n.signals.transport = &t;
      // A slow sine, shifted by port number, takes clocks, resets and enables back and forth
      // across their thresholds, so edges and disabled stretches are rendered too.
      for (std::size_t k = 0; k < n.inputs.size(); ++k) n.inputs[k] = std::sin(0.003f * static_cast<float>(i + k));
      n.render();
    }
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// The binary64 bank step on one channel clocked by the shared clock.
struct WideHoldCase {
  std::string name;
  double clock;
  bool high_after;
  bool captured;
};

TEST(SampleHoldBank, WideSchmittTriggerRisesAtThresholdPlusHalfHysteresis) {
  SampleHoldBankState<double> state;
  state.channel_count = 1;
  std::array<SampleHoldChannelControls<double>, kSampleHoldChannels> controls{};
  controls[0].threshold = 0.5;
  controls[0].hysteresis = 0.2;
  controls[0].capture_mode = 2;  // either edge
  // 0.5 + 0.1 and 0.5 - 0.1 are exactly 0.6 and 0.4 in binary64.
  const std::vector<WideHoldCase> steps = {
      {"StartsLow", 0.0, false, false},         {"JustBelowRise", 0.5999999999999999, false, false},
      {"RisesAt0.6", 0.6, true, true},          {"StaysHighAt0.4", 0.4, true, false},
      {"FallsBelow0.4", 0.3999999999999999, false, true}, {"StaysLowAt0.59", 0.59, false, false},
      {"RisesAgain", 0.7, true, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SampleHoldBankInputs<double> in;
    in.common_clock = steps[i].clock;
    // Gives each sample its own exactly representable signal, so a capture shows which step it
    // came from: the rise at index 2 must hold 2.125 and the fall at index 4 must hold 4.125.
    in.signal[0] = static_cast<double>(i) + 0.125;
    SampleHoldBankOutputs<double> out;
    step_sample_hold_bank(state, controls, in, out);
    EXPECT_EQ(state.clock_high[0], steps[i].high_after) << steps[i].name;
    EXPECT_EQ(out.sampled[0], steps[i].captured) << steps[i].name;
    if (steps[i].captured) {
      EXPECT_EQ(out.raw[0], static_cast<double>(i) + 0.125) << steps[i].name;
    }
  }
}

}  // namespace
}  // namespace velloran::synth
