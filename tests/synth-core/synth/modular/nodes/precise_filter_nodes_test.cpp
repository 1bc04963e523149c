/*
 * Drives the state-variable and ladder filter nodes one sample at a time and checks what comes
 * out: the cutoff against fixed values, the outputs against each other or against a second node
 * run alongside. Where both precisions take part, one binary32 control array is widened for the
 * binary64 node, so both start from the same numbers. The filters carry state from sample to
 * sample, so each test builds its own nodes and feeds a pair in step from the first sample.
 */
#include "synth-core/synth/modular/nodes/precise_filter_nodes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace velloran::synth {
namespace {

// cutoff, Q, key tracking, lowpass/bandpass/highpass mix gains, input and
// output gain (dB).
std::array<float, 8> svf_controls(float key_tracking = 0.0f, float q = 0.707107f, float input_db = 0.0f) {
  // Only the lowpass mix gain is 1, so the mixed output equals the lowpass tap. The cutoff of 1200
  // is the base that the tracking cases scale.
  return {1200.0f, q, key_tracking, 1.0f, 0.0f, 0.0f, input_db, 0.0f};
}

// The conversion is exact, so the binary64 node gets the value the float really holds, such as
// that of 0.707107f, and not a closer decimal that would add a difference of its own.
template <class T, std::size_t N>
std::array<double, N> widen(const std::array<T, N>& a) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<double>(a[i]);
  return out;
}

// The expected cutoff is 1200 * 2^(key_tracking * (note - 60) / 12): note 72 at tracking 1 gives
// 2400, and note 60 gives 1200 whatever the tracking.
struct TrackingCase {
  const char* name;
  float note;
  float key_tracking;
  double cutoff;
};

class StateVariableTracking : public ::testing::TestWithParam<TrackingCase> {};

TEST_P(StateVariableTracking, MovesTheCutoffByTheNoteAroundSixty) {
  const TrackingCase& t = GetParam();
  NarrowStateVariableNode narrow = new_state_variable_node<float>(48000.0f);
  PreciseStateVariableNode precise = new_state_variable_node<double>(48000.0f);
  // Silence is enough, because the cutoff is read from the filter state after one call and the
  // outputs are not looked at.
  const std::array<float, 4> in{0.0f, 0.0f, 0.0f, 0.0f};
  std::array<float, 7> out{};
  std::array<double, 7> wide_out{};
  process_state_variable_filter_node(narrow, in, svf_controls(t.key_tracking), t.note, out);
  process_precise_state_variable_filter_node(precise, widen(in), widen(svf_controls(t.key_tracking)), t.note,
                                             wide_out);
  // Floats near 2400 lie about 0.00024 apart, so 1e-3 leaves the binary32 node a few steps of
  // rounding.
  EXPECT_NEAR(narrow.svf.cutoff, t.cutoff, 1e-3);
  EXPECT_NEAR(precise.svf.cutoff, t.cutoff, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Notes, StateVariableTracking,
                         ::testing::Values(TrackingCase{"note_72_doubles", 72.0f, 1.0f, 2400.0},
                                           TrackingCase{"note_60_ignores_any_amount", 60.0f, 2.0f, 1200.0},
                                           TrackingCase{"note_48_halves", 48.0f, 1.0f, 600.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StateVariableFilterNode, AtUnitQAllpassAndNormalisedBandpassFollowTheResponses) {
  PreciseStateVariableNode s = new_state_variable_node<double>(48000.0f);
  const std::array<double, 8> c = widen(svf_controls(0.0f, 1.0f));
  for (int i = 0; i < 200; ++i) {
    const std::array<double, 4> in{std::sin(0.2 * i), 0.0, 0.0, 0.0};
    std::array<double, 7> out{};
    process_precise_state_variable_filter_node(s, in, c, 60.0, out);
    // The factor k scales the bandpass in the allpass and normalised outputs. At exactly 1 it
    // drops out, so the checks below need no factor.
    ASSERT_EQ(s.svf.k, 1.0);
    EXPECT_DOUBLE_EQ(out[5], out[1] + out[3] - out[2]);
    EXPECT_EQ(out[6], out[2]);
    EXPECT_EQ(out[4], out[1] + out[3]);
    EXPECT_EQ(out[0], out[1]);  // lowpass gain 1, the others 0
  }
}

struct GainCase {
  const char* name;
  float input_db;
  double factor;
};

class StateVariableInputGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(StateVariableInputGain, ScalesTheSignalIntoTheFilter) {
  const GainCase& g = GetParam();
  PreciseStateVariableNode unity = new_state_variable_node<double>(48000.0f);
  PreciseStateVariableNode scaled = new_state_variable_node<double>(48000.0f);
  for (int i = 0; i < 100; ++i) {
    const double x = std::sin(0.1 * i);
    std::array<double, 7> a{};
    std::array<double, 7> b{};
    // The gain is applied outside one node and inside the other, so both filters should receive
    // the same signal. Comparing their lowpass taps then tests the gain alone.
    process_precise_state_variable_filter_node(unity, std::array<double, 4>{x * g.factor, 0, 0, 0},
                                               widen(svf_controls()), 60.0, a);
    process_precise_state_variable_filter_node(scaled, std::array<double, 4>{x, 0, 0, 0},
                                               widen(svf_controls(0.0f, 0.707107f, g.input_db)), 60.0, b);
    ASSERT_NEAR(b[1], a[1], 1e-12) << i;
  }
}

// The factor is 10^(dB / 20) after limiting: 40 dB is held to 24, giving 10^1.2, about 15.8, and
// not 100. A NaN gain must act as 0 dB and not spread into the filter state.
INSTANTIATE_TEST_SUITE_P(Gains, StateVariableInputGain,
                         ::testing::Values(GainCase{"minus_96_db", -96.0f, std::pow(10.0, -4.8)},
                                           GainCase{"not_finite_is_0_db", NAN, 1.0},
                                           GainCase{"above_24_db_is_24", 40.0f, std::pow(10.0, 1.2)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StateVariableFilterNode, Binary32AdapterFollowsThePreciseOneWithinItsRounding) {
  NarrowStateVariableNode narrow = new_state_variable_node<float>(48000.0f);
  PreciseStateVariableNode precise = new_state_variable_node<double>(48000.0f);
  // No control sits at a neutral value, so a term handled differently in one precision shows up.
  // Half tracking at note 64 raises the cutoff by 2^(1/6), from 900 to about 1010.
  const std::array<float, 8> c{900.0f, 2.0f, 0.5f, 1.0f, 0.5f, -0.25f, 3.0f, -2.0f};
  for (int i = 0; i < 300; ++i) {
    const std::array<float, 4> in{std::sin(0.05f * static_cast<float>(i)), 1.5f, 0.25f, -1.0f};
    std::array<float, 7> a{};
    std::array<double, 7> b{};
    process_state_variable_filter_node(narrow, in, c, 64.0f, a);
    process_precise_state_variable_filter_node(precise, widen(in), widen(c), 64.0, b);
    for (std::size_t k = 0; k < 7; ++k) ASSERT_NEAR(a[k], b[k], 1e-4) << i << " " << k;
  }
}

TEST(PreciseLadderNode, OutputGainAndTapsFollowTheLadder) {
  PreciseLadderNodeState quiet = new_precise_ladder_node(48000.0f, 0);
  PreciseLadderNodeState unity = new_precise_ladder_node(48000.0f, 0);
  // cutoff, resonance, key tracking, drive, saturation, compensation, slope,
  // output gain (dB)
  const std::array<double, 8> cq{2000.0, 0.3, 0.0, 0.0, 1.0, 0.0, 24.0, -12.0};
  // Differs from the other set only in the output gain, so any difference between the two runs
  // comes from that gain.
  const std::array<double, 8> cu{2000.0, 0.3, 0.0, 0.0, 1.0, 0.0, 24.0, 0.0};
  for (int i = 0; i < 200; ++i) {
    const std::array<double, 4> in{0.5 * std::sin(0.07 * i), 0.0, 0.0, 0.0};
    std::array<double, 8> a{};
    std::array<double, 8> b{};
    process_precise_ladder_filter_node(quiet, in, cq, 60.0, a);
    process_precise_ladder_filter_node(unity, in, cu, 60.0, b);
    // -12 dB is a factor of 10^-0.6, about 0.25. It must apply to the taps as well as the main
    // output, and must not feed back into the ladder, or the ratio would drift over the samples.
    for (std::size_t k = 0; k < 8; ++k) ASSERT_DOUBLE_EQ(a[k], b[k] * std::pow(10.0, -0.6)) << k;
    ASSERT_EQ(b[0], b[4]);  // a 24 dB slope is the fourth lowpass tap
  }
}

}  // namespace
}  // namespace velloran::synth
