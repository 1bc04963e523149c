/*
 * Runs the trigger delay node next to a bare bank on the same random controls and triggers, and
 * requires equal outputs at each of 4000 samples. The node reads flat arrays of ports and
 * controls; the test unpacks the same arrays into the bank's structs, so the index arithmetic here
 * mirrors the node's layout. Both sides carry timers from sample to sample, so each must be
 * stepped exactly once per pass, and a single difference stops the test.
 */
#include "synth-core/synth/modular/nodes/trigger_delay/trigger_delay_node.hpp"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::synth {
namespace {

// The node keeps its sanitised controls between samples; driven side by
// side with a bank that sanitises the raw controls every sample, it must
// give the same outputs whatever the controls do.
struct HeldControlsCase {
  const char* name;
  std::size_t channels;
  float coupling;
  // Every how many samples the raw controls are drawn again (1: every sample).
  int change_every;
  // Draw non-finite and out-of-range values too.
  bool wild;
};

class TriggerDelayHeldControls : public ::testing::TestWithParam<HeldControlsCase> {};

// Draws evenly from lo to hi. When wild, about 10% of draws are NaN, 5% infinite, 10% above the
// range and 5% below it; the remaining 70% fall through to the normal draw. With lo 0 and hi 3 the
// outliers are 13 and -7.
float draw_control(std::mt19937& random, bool wild, float lo, float hi) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  if (wild) {
    const float pick = unit(random);
    if (pick < 0.1f) return NAN;
    if (pick < 0.15f) return INFINITY;
    if (pick < 0.25f) return hi * 4.0f + 1.0f;
    if (pick < 0.3f) return lo - 7.0f;
  }
  return lo + (hi - lo) * unit(random);
}

TEST_P(TriggerDelayHeldControls, MatchesPerSampleSanitising) {
  const HeldControlsCase& c = GetParam();
  constexpr float kRate = 8000.0f;
  // Two shared ports come first, then three per channel: trigger, delay offset and width offset.
  // Port 0 stays at zero and port 1 is the enable.
  const std::size_t ports = 2 + 3 * c.channels;
  std::vector<bool> wired_flags(ports, false);
  // Wires the odd channels only, so coupled and directly triggered channels are mixed in one bank.
  for (std::size_t k = 1; k < c.channels; k += 2) wired_flags[2 + 3 * k] = true;
  // A vector of bool packs its bits and cannot back a span of bool, hence the plain array.
  bool wired[2 + 3 * kTriggerChannels] = {};
  for (std::size_t i = 0; i < ports; ++i) wired[i] = wired_flags[i];
  TriggerDelay node = new_trigger_delay(c.channels, std::span<const bool>(wired, ports), kRate);
  TriggerDelayBank reference = new_trigger_delay_bank(static_cast<std::uint8_t>(c.channels), kRate);

  std::mt19937 random(48);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Two node-wide controls, the first being the coupling, then six for each channel.
  std::vector<float> controls(2 + 6 * c.channels, 0.0f);
  std::vector<float> inputs(ports, 0.0f);
  std::vector<float> outputs(2 + 3 * c.channels, 0.0f);
  controls[0] = c.coupling;
  std::size_t events = 0;
  for (int n = 0; n < 4000; ++n) {
    // Between draws the raw controls stay put, which is when the node can go on using its held
    // values.
    if (n % c.change_every == 0) {
      for (std::size_t k = 0; k < c.channels; ++k) {
        float* r = controls.data() + 2 + 6 * k;
        r[0] = draw_control(random, c.wild, 0.0f, 3.0f);    // delay ms
        r[1] = draw_control(random, c.wild, 0.0f, 2.0f);    // width ms
        r[2] = draw_control(random, c.wild, -0.5f, 1.0f);   // threshold
        r[3] = draw_control(random, c.wild, 0.0f, 0.6f);    // hysteresis
        r[4] = draw_control(random, c.wild, 0.0f, 3.0f);    // retrigger mode
        r[5] = draw_control(random, c.wild, -2.0f, 2.0f);   // level
      }
    }
    // Enabled for 650 samples and disabled for 50, so pulses are also frozen and resumed.
    inputs[1] = n % 700 < 650 ? 1.0f : 0.0f;
    for (std::size_t k = 0; k < c.channels; ++k) {
      inputs[2 + 3 * k] = unit(random) < 0.05f ? 1.0f : 0.0f;
      // One sample in five shortens the delay by 1 ms, which is 8 samples at this rate, and can
      // push the sum below zero.
      inputs[3 + 3 * k] = unit(random) < 0.2f ? -1.0f : 0.0f;
      inputs[4 + 3 * k] = 0.0f;
    }
    process_trigger_delay(node, inputs, controls, outputs);

    std::array<TriggerChannelControls, kTriggerChannels> raw{};
    TriggerBankInputs in;
    in.enable = inputs[1] >= 0.5f;
    for (std::size_t k = 0; k < c.channels; ++k) {
      const float* r = controls.data() + 2 + 6 * k;
      // The struct takes the level before the policy, so r[5] comes ahead of r[4].
      raw[k] = {r[0], r[1], r[2], r[3], r[5], trigger_mode_code(r[4])};
      // The first channel counts as wired whatever its flag says. An unwired channel gets 0 here
      // although its port carries random triggers, so the node must ignore that port as well.
      in.trigger_wired[k] = k == 0 || wired_flags[2 + 3 * k];
      in.trigger[k] = in.trigger_wired[k] ? inputs[2 + 3 * k] : 0.0f;
      in.delay_offset[k] = inputs[3 + 3 * k];
      in.width_offset[k] = inputs[4 + 3 * k];
    }
    TriggerBankOutputs expected;
    step_trigger_delay_bank(reference, expected, raw, c.channels, trigger_mode_code(c.coupling), in);

    ASSERT_EQ(outputs[0], expected.any_busy ? 1.0f : 0.0f) << "sample " << n;
    ASSERT_EQ(outputs[1], expected.any_event ? 1.0f : 0.0f) << "sample " << n;
    for (std::size_t k = 0; k < c.channels; ++k) {
      ASSERT_EQ(outputs[2 + 3 * k], expected.gate[k]) << "sample " << n << " channel " << k;
      ASSERT_EQ(outputs[3 + 3 * k], expected.event[k] ? 1.0f : 0.0f) << "sample " << n << " channel " << k;
      ASSERT_EQ(outputs[4 + 3 * k], expected.busy[k] ? 1.0f : 0.0f) << "sample " << n << " channel " << k;
      events += expected.event[k] ? 1 : 0;
    }
  }
  // The drive must reach the timers, or the comparison shows nothing.
  EXPECT_GT(events, 20u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TriggerDelayHeldControls,
    ::testing::Values(HeldControlsCase{"IndependentEverySample", 3, 0.0f, 1, false},
                      HeldControlsCase{"ParallelHeldForAWhile", 4, 1.0f, 97, false},
                      HeldControlsCase{"SeriesWildEverySample", 5, 2.0f, 1, true},
                      HeldControlsCase{"SeriesWildHeld", 5, 2.0f, 13, true},
                      HeldControlsCase{"AllChannelsWildHeld", 32, 1.0f, 31, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
