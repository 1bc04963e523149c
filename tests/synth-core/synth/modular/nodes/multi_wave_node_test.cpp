/*
 * Renders a multi-wave oscillator sample by sample and checks its waveform, phase, cycle and sync
 * ports. MultiWave turns catalogue defaults plus edits into controls, builds the state from them
 * and keeps it between renders, so a test can change inputs in mid-run. The checks go from free
 * running to hard sync by the internal clock or a wired input, and to the first sample after a
 * restart.
 */
#include "synth-core/synth/modular/nodes/multi_wave_node.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {
namespace {

// Output ports.
constexpr std::size_t kClockPhase = 4, kAudiblePhase = 5, kCycle = 6, kSync = 8, kSyncFraction = 9;

struct MultiWave {
  std::vector<float> controls;
  std::array<float, kMultiWaveInputs> inputs{};
  std::array<float, kMultiWaveOutputs> outputs{};
  MultiWaveNodeState state;

  // Each edit is a control index and its value. Edits go in before the state is created, because
  // the state is built from the controls.
  MultiWave(std::vector<std::pair<std::size_t, float>> edits, bool external_wired = false, bool source_filter = false) {
    for (const ParameterDescriptor& d : list_node_parameters(NodeKind::unit(NodeKindCode::MultiWaveOscillator))) {
      controls.push_back(d.default_value);
    }
    for (auto [i, v] : edits) controls[i] = v;
    state = new_multi_wave_node(controls, external_wired, source_filter, 48000.0f);
    inputs[0] = 480.0f;  // 0.01 cycle per sample
  }
  void render() { process_multi_wave_node(state, inputs, controls, outputs); }
};

TEST(MultiWaveNode, FreeRunningAdvancesTheSharedAudiblePhase) {
  MultiWave m({});
  ASSERT_EQ(m.controls.size(), kMultiWaveControls);
  for (int i = 1; i <= 50; ++i) {
    m.render();
    ASSERT_NEAR(m.outputs[kAudiblePhase], 0.01 * i, 1e-6) << i;
    ASSERT_EQ(m.outputs[kSync], 0.0f);
    for (std::size_t w = 0; w < 4; ++w) ASSERT_LE(std::fabs(m.outputs[w]), 1.0f);
  }
  // Mid-cycle the band-limited saw and triangle follow their naive shapes.
  EXPECT_NEAR(m.outputs[1], 2.0 * 0.495 - 1.0, 0.03);
  // The value 0.495 lies midway between the phases 0.49 and 0.50 of the last two samples, giving
  // -0.01 for the saw and 0.98 for the triangle.
  EXPECT_NEAR(m.outputs[3], 1.0 - 4.0 * std::fabs(0.495 - 0.5), 0.05);
}

TEST(MultiWaveNode, HardSyncFollowsEveryInternalClockCycle) {
  // The sync clock at half the audible frequency.
  MultiWave m({{7, 0.5f}, {11, 1.0f}});
  int cycles = 0;
  for (int i = 0; i < 1000; ++i) {
    m.render();
    ASSERT_EQ(m.outputs[kCycle], m.outputs[kSync]) << i;
    cycles += m.outputs[kCycle] == 1.0f ? 1 : 0;
  }
  // Half of 0.01 cycle per sample over 1000 samples makes 5 cycles.
  EXPECT_EQ(cycles, 5);
}

// Being wired is what replaces the internal clock as sync source, not the input's value. The clock
// itself keeps running and still reports its 5 cycles.
TEST(MultiWaveNode, AWiredExternalInputHeldAtZeroNeverSyncs) {
  MultiWave m({{7, 0.5f}, {11, 1.0f}}, true);
  int cycles = 0;
  for (int i = 0; i < 1000; ++i) {
    m.render();
    ASSERT_EQ(m.outputs[kSync], 0.0f) << i;
    cycles += m.outputs[kCycle] == 1.0f ? 1 : 0;
  }
  EXPECT_EQ(cycles, 5);
  // Input 8 syncs on its rise from 0 to 1, and input 9 gives the place within the sample, passed
  // on to the fraction port.
  m.inputs[8] = 1.0f;
  m.inputs[9] = 0.5f;
  m.render();
  EXPECT_EQ(m.outputs[kSync], 1.0f);
  EXPECT_EQ(m.outputs[kSyncFraction], 0.5f);
  m.render();  // held high: no second edge
  EXPECT_EQ(m.outputs[kSync], 0.0f);
}

struct FreeSampleCase {
  const char* name;
  bool reset_input;
  bool note_start;
  float sync;
};

class MultiWaveFreeSample : public ::testing::TestWithParam<FreeSampleCase> {};

TEST_P(MultiWaveFreeSample, RunsFreeForTheFirstSampleAfterARestart) {
  const FreeSampleCase& c = GetParam();
  // Hard sync with the clock just below its wrap, so the first sample syncs
  // unless the restart frees it.
  MultiWave m({{10, 0.995f}, {11, 1.0f}});
  if (c.note_start) {
    EXPECT_TRUE(restart_multi_wave_on_note(m.state, m.controls));
  }
  if (c.reset_input) m.inputs[11] = 1.0f;
  m.render();
  // The clock wraps on the first sample in all three cases; a restart suppresses only the sync
  // that the wrap would cause.
  EXPECT_EQ(m.outputs[kCycle], 1.0f);
  EXPECT_EQ(m.outputs[kSync], c.sync);
  EXPECT_LT(m.outputs[kClockPhase], 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Restarts, MultiWaveFreeSample,
                         ::testing::Values(FreeSampleCase{"no_restart_syncs", false, false, 1.0f},
                                           FreeSampleCase{"reset_edge_runs_free", true, false, 0.0f},
                                           FreeSampleCase{"note_start_runs_free", false, true, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// With control 6 at zero a note start does not restart the oscillator, and the false result says
// so.
TEST(MultiWaveNode, NoRestartOnNoteWithoutRetrigger) {
  MultiWave m({{6, 0.0f}});
  EXPECT_FALSE(restart_multi_wave_on_note(m.state, m.controls));
}

}  // namespace
}  // namespace velloran::synth
