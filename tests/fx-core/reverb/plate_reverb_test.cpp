// The plate reverb: its planned line lengths, the damping law, the decay
// and diffusion ends, the DC cut in the tank, and numpy's T30 rising with
// the decay.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/reverb/plate/plate_reverb.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// Checks a plate reverb from its planned memory up to its measured decay time. The layout tests
// call the planner directly and need no processor. The others build one through a shared helper,
// feed it an impulse, a constant or silence one frame at a time, and then read its outputs or its
// internal line counters. The decay time is the exception: it is measured by a Python script,
// which receives the rendered responses as text and returns one number per response.
struct LayoutCase {
  std::string name;
  float rate;
  std::array<std::uint64_t, 4> tank_lines;
  std::uint64_t predelay;
  std::uint64_t excursion;
  std::uint64_t shortest_input_allpass;
};
class PlateLayout : public ::testing::TestWithParam<LayoutCase> {};

// The expected lengths are the 48 kHz ones scaled by the rate and rounded to the nearest sample:
// at 8 kHz 4453 / 6 = 742.2 gives 742 and 112 / 6 = 18.7 gives 19. The predelay is a scaled length
// plus 200 ms, so 3072 + 9600 at 48 kHz becomes 512 + 1600 at 8 kHz.
TEST_P(PlateLayout, ScalesTheReferenceLengths) {
  const auto layout = plan_plate_reverb_layout(GetParam().rate);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->tank_lines, GetParam().tank_lines);
  EXPECT_EQ(layout->predelay_capacity, GetParam().predelay);
  EXPECT_EQ(layout->maximum_excursion, GetParam().excursion);
  EXPECT_EQ(*std::min_element(layout->input_allpasses.begin(), layout->input_allpasses.end()),
            GetParam().shortest_input_allpass);
  // Sixteen lines and the predelay, each one allocation of 32-bit samples.
  EXPECT_EQ(layout->storage.allocations, 17u);
  std::uint64_t samples = layout->predelay_capacity;
  for (std::size_t i = 0; i < 4; ++i) {
    samples += layout->input_allpasses[i] + layout->tank_lines[i] + layout->tank_allpass_capacities[i];
    // A modulated allpass needs room for its delay at the widest excursion and one sample more, so
    // at 48 kHz its capacity is the delay plus 4 + 1.
    EXPECT_EQ(layout->tank_allpass_capacities[i], layout->tank_allpass_delays[i] + layout->maximum_excursion + 1);
  }
  // Each of the two output allpass lengths is allocated twice. That makes four lines, and with the
  // four input allpasses, four tank lines and four tank allpasses it gives the sixteen counted
  // above.
  samples += 2 * (layout->output_allpasses[0] + layout->output_allpasses[1]);
  EXPECT_EQ(layout->storage.bytes, 4 * samples);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PlateLayout,
    ::testing::Values(LayoutCase{"At48kHz", 48000.0f, {672, 4453, 1800, 3720}, 3072 + 9600, 4, 112},
                      LayoutCase{"At8kHz", 8000.0f, {112, 742, 300, 620}, 512 + 1600, 1, 19},
                      LayoutCase{"NotFiniteIs48kHz", NAN, {672, 4453, 1800, 3720}, 3072 + 9600, 4, 112},
                      LayoutCase{"BelowTheFloorIs8kHz", 1000.0f, {112, 742, 300, 620}, 512 + 1600, 1, 19},
                      LayoutCase{"At96kHz", 96000.0f, {1344, 8906, 3600, 7440}, 6144 + 19200, 8, 224}),
    [](const auto& info) { return info.param.name; });

TEST(PlateLayout, LfoIncrementsScaleInverselyWithTheRate) {
  const auto at48 = plan_plate_reverb_layout(48000.0f);
  const auto at96 = plan_plate_reverb_layout(96000.0f);
  EXPECT_FLOAT_EQ(at48->lfo_increments[0], 0.00053f);
  EXPECT_FLOAT_EQ(at96->lfo_increments[3], 0.00121f / 2.0f);
}

PlateReverb plate(float rate, double decay, double damping, double mix, double predelay_ms, double diffusion,
                  double tank_diffusion) {
  // The order is fixed by the processor, which takes its parameters by position. The last three
  // stay the same for every test here.
  const std::vector<double> values = {decay, damping, mix, predelay_ms, diffusion, tank_diffusion, 0, 0, 1};
  return new_reverb_processor(rate, values);
}

struct DampingCase {
  std::string name;
  double damping;
  double cutoff_hz;
};
class PlateDamping : public ::testing::TestWithParam<DampingCase> {};

// The law is linear, 11000 - 9500 x damping, so 0.4 gives 7200 Hz. The processor stores it as a
// one-pole coefficient: 11000 Hz at 48 kHz becomes 1 - exp(-1.44), about 0.763.
TEST_P(PlateDamping, SetsTheTankCutoff) {
  // A damping above 0.999 is checked through the built processor only, whose coefficient must
  // equal the one for 1509.5 Hz. Unheld, 5.0 would put the linear law far below zero.
  if (GetParam().damping <= 0.999) {
    EXPECT_NEAR(plate_damping_cutoff_hz(GetParam().damping), GetParam().cutoff_hz, 1e-9);
  }
  const PlateReverb reverb = plate(48000.0f, 0.8, GetParam().damping, 1, 0, 1, 1);
  EXPECT_FLOAT_EQ(reverb.damping_coefficient,
                  static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * GetParam().cutoff_hz / 48000.0)));
}

INSTANTIATE_TEST_SUITE_P(Ends, PlateDamping,
                         ::testing::Values(DampingCase{"Most", 0.999, 1509.5}, DampingCase{"None", 0.0, 11000.0},
                                           DampingCase{"Default", 0.4, 7200.0},
                                           DampingCase{"AboveIsHeld", 5.0, 1509.5}),
                         [](const auto& info) { return info.param.name; });

TEST(PlateReverb, DecayZeroRecirculatesNothing) {
  PlateReverb reverb = plate(48000.0f, 0.0, 0.4, 1, 0, 1, 1);
  // 20000 frames outlast the 672 + 4453 + 1800 + 3720 = 10645 frames of the four tank lines, so
  // any feedback would have had time to arrive.
  for (int i = 0; i < 20000; ++i) {
    process_plate_reverb(reverb, i == 0 ? 1.0f : 0.0f, 0.0f);
    // Only lines 0 and 2 take the diffused input; 1 and 3 carry feedback alone.
    ASSERT_EQ(reverb.tank_lines[1].nonzero, 0u) << i;
    ASSERT_EQ(reverb.tank_lines[3].nonzero, 0u) << i;
  }
  PlateReverb feeding = plate(48000.0f, 0.5, 0.4, 1, 0, 1, 1);
  for (int i = 0; i < 20000; ++i) process_plate_reverb(feeding, i == 0 ? 1.0f : 0.0f, 0.0f);
  EXPECT_GT(feeding.tank_lines[1].nonzero, 0u);
}

struct DiffusionCase {
  std::string name;
  double diffusion;
  bool rings;
};
class PlateDiffusion : public ::testing::TestWithParam<DiffusionCase> {};

// With a coefficient of zero an allpass has no feedback, so the impulse leaves each line after one
// pass of 925 frames in total. At full diffusion it keeps recirculating and the lines still hold
// part of it after 2000.
TEST_P(PlateDiffusion, ZeroMakesTheInputAllpassesPlainDelays) {
  PlateReverb reverb = plate(48000.0f, 0.0, 0.4, 1, 0, GetParam().diffusion, 1);
  // 147 + 112 + 384 + 282 frames carry the impulse through all four.
  for (int i = 0; i < 2000; ++i) process_plate_reverb(reverb, i == 0 ? 1.0f : 0.0f, 0.0f);
  std::uint64_t left_over = 0;
  for (const PlateAllpass& stage : reverb.input_allpasses) left_over += stage.line.nonzero;
  EXPECT_EQ(left_over != 0, GetParam().rings) << left_over;
}

INSTANTIATE_TEST_SUITE_P(Ends, PlateDiffusion,
                         ::testing::Values(DiffusionCase{"Zero", 0.0, false}, DiffusionCase{"Full", 1.0, true}),
                         [](const auto& info) { return info.param.name; });

TEST(PlateReverb, PredelayZeroFeedsTheCurrentSample) {
  PlateReverb reverb = plate(48000.0f, 0.0, 0.4, 1, 0, 0, 1);
  // One call is enough: a predelay that held the sample back by even one frame would leave the
  // first allpass empty.
  process_plate_reverb(reverb, 1.0f, 1.0f);
  EXPECT_EQ(reverb.input_allpasses[0].line.nonzero, 1u);
}

TEST(PlateReverb, ADcInputDoesNotBuildUp) {
  // High decay with no damping is the hardest setting for a constant input. A loop that kept 0.95
  // of it on each round would add up to 1 / (1 - 0.95) = 20 times the input.
  PlateReverb reverb = plate(48000.0f, 0.95, 0.0, 1, 0, 1, 1);
  double late_peak = 0;
  for (int i = 0; i < 10 * 48000; ++i) {
    const auto [l, r] = process_plate_reverb(reverb, 1.0f, 1.0f);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
    // The first nine seconds let the onset die away, so the peak covers the last second alone.
    if (i >= 9 * 48000) late_peak = std::max({late_peak, std::abs(static_cast<double>(l)), std::abs(static_cast<double>(r))});
  }
  EXPECT_LT(late_peak, 0.01);
}

TEST(PlateReverb, ResetReturnsToSilenceAndTheStartingPhases) {
  PlateReverb reverb = plate(48000.0f, 0.9, 0.4, 1, 20, 1, 1);
  for (int i = 0; i < 5000; ++i) process_plate_reverb(reverb, 0.3f, -0.2f);
  reset_plate_reverb(reverb);
  EXPECT_FLOAT_EQ(reverb.lfo_phases[3], std::numbers::pi_v<float>);
  for (int i = 0; i < 2000; ++i) {
    const auto [l, r] = process_plate_reverb(reverb, 0.0f, 0.0f);
    // Exact zeros are required, because a sample left in a line or a filter state would come out
    // as a small nonzero value.
    ASSERT_EQ(l, 0.0f);
    ASSERT_EQ(r, 0.0f);
  }
}

TEST(PlateReverb, NumpysT30RisesWithTheDecay) {
  constexpr float kRate = 8000.0f;
  constexpr int kFrames = 12 * 8000;
  // The script's input is the rate on the first line, then one line of space-separated samples for
  // each decay.
  std::string input = fmt::format("{}\n", kRate);
  for (const double decay : {0.5, 0.8, 0.95}) {
    PlateReverb reverb = plate(kRate, decay, 0.4, 1, 0, 1, 1);
    for (int i = 0; i < kFrames; ++i) {
      const auto [l, r] = process_plate_reverb(reverb, i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f);
      // Nine significant digits are enough to carry a float through text unchanged.
      input += fmt::format("{:.9g} ", l + r);
    }
    input += "\n";
  }
  const std::string command = fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_PLATE_T30_REFERENCE_SCRIPT));
  const test::ProgramRun run = test::run_program(command, input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> t30 = test::parse_numbers(run.output);
  ASSERT_EQ(t30.size(), 3u) << run.output;
  // The test fixes the order of the three times and not their values, so it holds for any law that
  // makes the tail longer as decay rises.
  EXPECT_GT(t30[0], 0.0);
  EXPECT_LT(t30[0], t30[1]) << run.output;
  EXPECT_LT(t30[1], t30[2]) << run.output;
}

}  // namespace
}  // namespace velloran::fx
