// Reconstructed phase sources: start phases, the first push's steady
// history, frequency limits, constant-frequency sub-phases, level, restarts
// that silence the cascade, table sines against mpmath, and no allocation.

#include "synth-core/synth/phase_reconstruction/interpolation/phase_trajectory.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "support/python_reference.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tables are built on the first call and shared by later callers through one static pointer,
// so a test pays only for its own source state.
const std::shared_ptr<const PhaseSourceTables>& tables() {
  static const std::shared_ptr<const PhaseSourceTables> t = build_phase_source_tables();
  return t;
}

// The start phase passed in and the value that must end up in running_phase: -0.25 wraps up to
// 0.75, 1.5 drops to 0.5, and a NaN or infinite start becomes 0.
struct StartCase {
  std::string name;
  double start;
  double stored;
};

class StartPhase : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartPhase, IsReducedIntoTheUnitInterval) {
  const PhaseTrajectorySource s = new_fm_phase_trajectory(tables(), 48000.0f, GetParam().start);
  // Compared by bits because ordinary equality would also accept -0.0 where +0.0 is wanted.
  EXPECT_TRUE(base::same_bits(s.trajectory.running_phase, GetParam().stored));
  // A new source has no history yet; the flag stays false until the first push fills the nodes.
  EXPECT_FALSE(s.trajectory.initialised);
}

INSTANTIATE_TEST_SUITE_P(Trajectory, StartPhase,
                         ::testing::Values(StartCase{"Negative", -0.25, 0.75}, StartCase{"AboveOne", 1.5, 0.5},
                                           StartCase{"NaN", kNaN, 0.0}, StartCase{"Infinite", INFINITY, 0.0},
                                           StartCase{"Inside", 0.125, 0.125}),
                         [](const auto& info) { return info.param.name; });

TEST(PhaseTrajectory, FirstPushFillsASteadyHistory) {
  PhaseTrajectory t;
  t.running_phase = 0.25;
  // 6000 / 48000 is exactly 0.125 in binary, which is why the checks below can ask for equality
  // instead of a tolerance.
  const double inc = push_trajectory_node(t, {0.0, 6000.0f, 0.5f, 0.0f}, 48000.0f);
  EXPECT_EQ(inc, 0.125);
  ASSERT_TRUE(t.initialised);
  for (std::size_t k = 0; k < kTrajectoryNodes; ++k) {
    // The first push acts as if the tone had always been running, so node k lies 19 - k increments
    // before the start phase. Node 16 gives -0.375 + 0.25 = -0.125; fmod keeps the negative sign,
    // and adding one turn yields 0.875.
    double want = std::fmod(-static_cast<double>(19 - k) * inc + 0.25, 1.0);
    if (want < 0.0) want += 1.0;
    EXPECT_EQ(t.nodes[k].phase, want) << k;
    EXPECT_EQ(t.nodes[k].increment, inc) << k;
    EXPECT_EQ(t.nodes[k].level, 0.5) << k;
  }
  // The running phase is one increment ahead of the newest node: 0.25 + 0.125.
  EXPECT_EQ(t.running_phase, 0.375);
  // Later pushes shift: the newest node is last.
  push_trajectory_node(t, {0.0, 12000.0f, 0.5f, 0.0f}, 48000.0f);
  // The new node takes the phase the previous push left behind, 0.375, and only then does its own
  // increment, 12000 / 48000 = 0.25, move the running phase on to 0.625.
  EXPECT_EQ(t.nodes[19].phase, 0.375);
  EXPECT_EQ(t.nodes[19].increment, 0.25);
  EXPECT_EQ(t.nodes[18].phase, 0.25);
  EXPECT_EQ(t.running_phase, 0.625);
}

// The frequency goes in as binary32, while the node stores binary64, so expected_hz is a double.
struct FrequencyCase {
  std::string name;
  float frequency;
  double expected_hz;
};

class TrajectoryFrequency : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(TrajectoryFrequency, IsSanitisedBeforeUse) {
  PhaseTrajectory t;
  push_trajectory_node(t, {0.0, GetParam().frequency, 1.0f, 0.0f}, 48000.0f);
  EXPECT_EQ(t.nodes[19].frequency, GetParam().expected_hz);
}

// At 48000 Hz the limit is 21600 Hz in both directions, and negative frequencies keep their sign.
// Infinity is not clamped to the limit: like NaN, it is replaced by 440.
INSTANTIATE_TEST_SUITE_P(
    Trajectory, TrajectoryFrequency,
    ::testing::Values(FrequencyCase{"AboveLimit", 30000.0f, 21600.0}, FrequencyCase{"BelowLimit", -1e9f, -21600.0},
                      FrequencyCase{"NaNIs440", std::numeric_limits<float>::quiet_NaN(), 440.0},
                      FrequencyCase{"InfinityIs440", INFINITY, 440.0}, FrequencyCase{"Inside", 1000.0f, 1000.0}),
    [](const auto& info) { return info.param.name; });

TEST(PhaseTrajectory, NodeLevelsAndModulationAreSanitised) {
  PhaseTrajectory t;
  // The narrow controls are ordered phase modulation, frequency, level, auxiliary. A NaN
  // modulation falls back to 0 and a NaN level to 1, while the auxiliary value 7 is clamped to 1.
  push_trajectory_node(t, {kNaN, 100.0f, std::numeric_limits<float>::quiet_NaN(), 7.0f}, 48000.0f);
  EXPECT_EQ(t.nodes[19].phase_modulation, 0.0);
  EXPECT_EQ(t.nodes[19].level, 1.0);
  EXPECT_EQ(t.nodes[19].auxiliary, 1.0);
  // Finite values out of range are clamped, not replaced: modulation to 64000000, level to 4 and
  // auxiliary to 0.
  push_trajectory_node(t, {1e9, 100.0f, 9.0f, -1.0f}, 48000.0f);
  EXPECT_EQ(t.nodes[19].phase_modulation, 64000000.0);
  EXPECT_EQ(t.nodes[19].level, 4.0);
  EXPECT_EQ(t.nodes[19].auxiliary, 0.0);
}

TEST(PhaseTrajectory, ConstantFrequencySubPhasesEndOnTheNextNode) {
  PhaseTrajectory t;
  t.running_phase = 0.9;
  // The first push fills all twenty nodes and the other 24 shift that made-up history out, so each
  // remaining node comes from a push of its own.
  for (int i = 0; i < 25; ++i) push_trajectory_node(t, {0.0, 3000.0f, 1.0f, 0.0f}, 48000.0f);
  SubSampleBlocks b;
  fill_sub_sample_blocks(tables()->kernel_weights, t, b);
  const double inc = t.nodes[19].increment;
  // The 32 sub-steps run from node 9 towards node 10, with sub-step j at (j + 1) / 32 of the way.
  // The last one therefore lands a full increment after node 9, and the sum is not wrapped back
  // below one.
  EXPECT_EQ(b.phases[31], t.nodes[9].phase + inc);
  // The first sub-step is 1/32 = 0.03125 of the increment. The increment is 0.0625, so the product
  // is exact and only the addition can round.
  EXPECT_EQ(b.phases[0], (1.0 * inc) * 0.03125 + t.nodes[9].phase);
  for (double level : b.levels) EXPECT_EQ(level, 1.0);
}

TEST(PhaseTrajectory, ChangingFrequencyIsUnwrappedAcrossTheWrap) {
  // Node phases wrap from ~0.95 to ~0.05; the interpolated sub-phases must
  // still rise monotonically from node 9 towards node 10.
  PhaseTrajectory t;
  // The increment grows from 2400 / 48000 = 0.05 to 2780 / 48000, about 0.058. From node 0 to node
  // 19 the phase advances by about 1.02 turns, so a wrap lies inside the window whatever the start
  // phase.
  for (int i = 0; i < 20; ++i) {
    push_trajectory_node(t, {0.0, static_cast<float>(2400 + 20 * i), 1.0f, 0.0f}, 48000.0f);
  }
  SubSampleBlocks b;
  fill_sub_sample_blocks(tables()->kernel_weights, t, b);
  for (std::size_t k = 1; k < kSubSteps; ++k) EXPECT_GT(b.phases[k], b.phases[k - 1]) << k;
  // The last sub-step falls on node 10, one increment of node 9 further on. A tolerance is used
  // here because the phases are interpolated from rounded weights.
  EXPECT_NEAR(b.phases[31], t.nodes[9].phase + t.nodes[9].increment, 1e-9);
}

// Peak of the output over a window after the cascade has filled.
double steady_peak(PhaseTrajectorySource& s, const TrajectoryControls& c) {
  // The first 400 outputs are discarded so that the start-up of the filters cannot affect the
  // peak.
  for (int i = 0; i < 400; ++i) render_reconstructed20(s, c);
  double peak = 0.0;
  // At 48000 Hz these 480 samples hold ten periods of a 1000 Hz tone, 48 samples each. The sample
  // nearest a crest can miss it by at most about 0.2 percent, well inside the tolerance of the
  // caller.
  for (int i = 0; i < 480; ++i) peak = std::max(peak, std::abs(render_reconstructed20(s, c)));
  return peak;
}

TEST(Reconstructed20, RendersASineOfTheNodeLevel) {
  PhaseTrajectorySource s = new_fm_phase_trajectory(tables(), 48000.0f, 0.0);
  EXPECT_NEAR(steady_peak(s, {0.0, 1000.0f, 0.5f, 0.0f}), 0.5, 5e-3);
  PhaseTrajectorySource silent = new_fm_phase_trajectory(tables(), 48000.0f, 0.0);
  EXPECT_EQ(steady_peak(silent, {0.0, 1000.0f, 0.0f, 0.0f}), 0.0);
}

TEST(Reconstructed20, WideStepMatchesTheNarrowOneOnExactControls) {
  PhaseTrajectorySource a = new_fm_phase_trajectory(tables(), 48000.0f, 0.25);
  PhaseTrajectorySource b = new_fm_phase_trajectory(tables(), 48000.0f, 0.25);
  for (int i = 0; i < 300; ++i) {
    // The frequency steps through 1000 to 1750 Hz and changes on each call, so the comparison
    // covers more than a steady tone. These values, like 0.5 and 0.75, are exact in binary32, so
    // both calls receive the same numbers.
    const float f = 1000.0f + static_cast<float>(i % 7) * 125.0f;
    const double x = render_reconstructed20(a, {0.5, f, 0.75f, 0.0f});
    // The wide controls put frequency first and phase modulation second, the reverse of the narrow
    // ones.
    const double y = render_reconstructed20_wide(b, {static_cast<double>(f), 0.5, 0.75, 0.0});
    ASSERT_TRUE(base::same_bits(x, y)) << i;
  }
  // The binary64 limit is 0.45 x rate exactly, the binary32 one is 0.45f x rate.
  PhaseTrajectory t;
  push_trajectory_node_wide(t, {1e9, 0.0, 1.0, 0.0}, 48000.0f);
  EXPECT_EQ(t.nodes[19].frequency, 0.45 * 48000.0);
}

TEST(Reconstructed20, RestartSilencesTheCascade) {
  PhaseTrajectorySource s = new_fm_phase_trajectory(tables(), 48000.0f, 0.0);
  for (int i = 0; i < 300; ++i) render_reconstructed20(s, {0.0, 1000.0f, 1.0f, 0.0f});
  // The restart reduces its phase as construction does and clears the flag. The next push then
  // refills all twenty nodes, so the old level of 1 also leaves the trajectory.
  restart_phase_trajectory(s, -0.25);
  EXPECT_EQ(s.trajectory.running_phase, 0.75);
  EXPECT_FALSE(s.trajectory.initialised);
  // A silent source after the restart gives exact zeros: nothing of the
  // old note is left in the cascade.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(render_reconstructed20(s, {0.0, 1000.0f, 0.0f, 0.0f}), 0.0) << i;
}

TEST(Reconstructed20, RendersWithoutAllocating) {
  PhaseTrajectorySource s = new_fm_phase_trajectory(tables(), 48000.0f, 0.0);
  double sum = 0.0;
  // Counting starts only after the source exists, because building the tables and the source may
  // allocate; rendering and restarting may not.
  velloran::test::AllocationScope scope;
  for (int i = 0; i < 256; ++i) {
    sum += render_reconstructed20(s, {0.1 * i, 440.0f + static_cast<float>(i), 1.0f, 0.0f});
    sum += render_reconstructed20_wide(s, {440.0, 0.0, 1.0, 0.0});
  }
  restart_phase_trajectory(s, 0.5);
  EXPECT_EQ(scope.allocations(), 0u);
  // Checking the sum uses the rendered values and catches a NaN or infinity from any of the calls.
  EXPECT_TRUE(std::isfinite(sum));
}

TEST(Reconstructed20, TableSinesAgreeWithMpmath) {
  std::vector<double> phases;
  // 256 phases from about -3 to 3 cover negative input and several turns. The small sine offset
  // keeps them off a regular grid.
  for (int i = 0; i < 32 * 8; ++i) phases.push_back(-3.0 + 6.0 * i / 255.0 + 1e-3 * std::sin(i));
  std::vector<std::string> requests;
  for (double p : phases) {
    char text[64];
    // Hexadecimal floating-point text is exact, so the reference computes the sine of the very
    // same double.
    std::snprintf(text, sizeof text, "%a", p);
    requests.emplace_back(text);
  }
  const std::vector<std::string> want = test::run_python_reference(VELLORAN_SINE_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(want.size(), phases.size());
  const SineCubicTable& table = tables()->sine;
  for (std::size_t b = 0; b < phases.size() / 32; ++b) {
    Block32 got;
    // The block function takes exactly 32 phases, so the list is cut into eight blocks; result j
    // of block b belongs to request 32 * b + j.
    evaluate_packed_sine_block(got, table.level, table, std::span<const double, 32>(phases.data() + 32 * b, 32));
    for (std::size_t j = 0; j < 32; ++j) {
      EXPECT_NEAR(got[j], test::parse_hex_double(want[32 * b + j]), 1e-8) << phases[32 * b + j];
    }
  }
}

}  // namespace
}  // namespace velloran::synth
