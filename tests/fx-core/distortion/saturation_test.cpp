// The saturation kind: its dry path and the filters' shared 42-frame
// latency, the curve at both shape ends, the bias offset, the output gain's
// drive compensation, the low cut switched off, graph latency through a
// mixer, storage and allocation-free frames.

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/distortion/saturation.hpp"
#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "graph/effect_runs.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx {
namespace {

using effect_runs::noise;
using effect_runs::parse;
using effect_runs::run;

std::string single_node(const std::string& parameters) {
  return effect_runs::single_kind_node(R"("saturation")", parameters);
}

// Works on graphs where the saturation node sits at index 1, as in those built from single_node.
// Both std::get calls throw std::bad_variant_access if that node holds another alternative. The
// reference points into the runtime, so it must not outlive it.
SaturationProcessor& saturation_of(EffectRuntime& runtime) {
  return std::get<SaturationProcessor>(std::get<KindProcessor>(runtime.nodes[1].processor));
}

// drive_db, bias, saturation_shape, low_cut_hz, high_cut_hz,
// drive_compensation, gain_db, mix
std::vector<double> values(double drive_db, double compensation, double gain_db, double low_cut_hz = 15,
                           double bias = 0, double shape = 0.25, double mix = 1) {
  // The list is positional and its order differs from the argument order: bias and shape come
  // second and third in the list, while compensation and gain are the second and third arguments.
  // High cut is fixed at 18000, and mix is the last entry, index 7.
  return {drive_db, bias, shape, low_cut_hz, 18000, compensation, gain_db, mix};
}

TEST(Saturation, MixZeroIsTheInputDelayedByExactly42Frames) {
  // The delay is counted in frames, so it stays 42 at each rate even though it lasts about 0.95 ms
  // at 44100 Hz and 0.44 ms at 96000 Hz.
  for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
    EffectRuntime runtime = run(single_node(R"({"mix":0,"drive_db":30})"), rate);
    const std::vector<StereoFrame> input = noise(500, 5);
    for (std::size_t n = 0; n < input.size(); ++n) {
      const StereoFrame out = process_effect_frame(runtime, input[n]);
      // Frame 42 is the first to carry input[0]; before that the delay still holds its initial
      // zeros. The comparison is exact because a dry path at mix 0 may not round the samples.
      const StereoFrame want = n < 42 ? StereoFrame{0, 0} : input[n - 42];
      ASSERT_EQ(out.left, want.left) << "frame " << n << " at " << rate;
      ASSERT_EQ(out.right, want.right) << "frame " << n << " at " << rate;
    }
  }
}

TEST(Saturation, AQuietLowToneComesOutAsItWentIn42FramesLate) {
  // Drive 0 dB, near-linear curve: the wet path is the filters alone, and
  // their delay must match the dry path's so that mixing does not comb.
  EffectRuntime runtime =
      run(single_node(R"({"drive_db":0,"saturation_shape":0,"low_cut_hz":0,"drive_compensation":0,"mix":1})"));
  std::vector<float> in(4000);
  for (std::size_t n = 0; n < in.size(); ++n) in[n] = 0.01f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * n / 48000.0f);
  double worst = 0;
  for (std::size_t n = 0; n < in.size(); ++n) {
    const StereoFrame out = process_effect_frame(runtime, {in[n], -in[n]});
    // Leaves out the filters' start-up, and also keeps n - 42 from wrapping below zero, since n is
    // unsigned.
    if (n >= 500) {
      worst = std::max(worst, static_cast<double>(std::abs(out.left - in[n - 42])));
      // The right input is the left one negated, so a curve that treats the two signs differently,
      // or a leak between the channels, would break the mirror.
      ASSERT_FLOAT_EQ(out.right, -out.left);
    }
  }
  EXPECT_LT(worst, 0.01 * 0.01);  // within 1 % of the tone's amplitude
}

// expected_db is gain_db minus compensation times the drive, with negative drive counted as zero.
// Drive 12, compensation 0.5 and gain 3 give 3 - 6 = -3 dB; drive -6 with full compensation takes
// nothing off and stays at 0 dB.
struct GainCase {
  std::string name;
  double drive_db;
  double compensation;
  double gain_db;
  double expected_db;
};
class SaturationGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(SaturationGain, CompensatesOnlyPositiveDrive) {
  const GainCase& c = GetParam();
  const SaturationProcessor s = new_saturation(values(c.drive_db, c.compensation, c.gain_db), 48000.0f);
  EXPECT_NEAR(20.0 * std::log10(s.output_gain), c.expected_db, 1e-5);
  // The tolerance scales with the drive: 12 dB is a factor of about 3.98, which allows an error of
  // about 4e-6.
  EXPECT_NEAR(s.drive, std::pow(10.0, c.drive_db / 20.0), 1e-6 * s.drive);
}

INSTANTIATE_TEST_SUITE_P(Settings, SaturationGain,
                         ::testing::Values(GainCase{"Drive12FullCompensation", 12, 1, 0, -12},
                                           GainCase{"Drive12HalfCompensationPlus3", 12, 0.5, 3, -3},
                                           GainCase{"NegativeDriveNotCompensated", -6, 1, 0, 0},
                                           GainCase{"NoCompensation", 24, 0, -4, -4}),
                         [](const auto& info) { return info.param.name; });

// The other gain checks hand their values straight to new_saturation; this one goes through the
// JSON document, so a parameter lost or swapped on the way to the node shows up here.
TEST(Saturation, ADocumentsDriveAndCompensationReachTheProcessor) {
  EffectRuntime runtime = run(single_node(R"({"drive_db":12,"drive_compensation":1,"gain_db":0})"));
  EXPECT_NEAR(20.0 * std::log10(saturation_of(runtime).output_gain), -12.0, 1e-5);
}

TEST(Saturation, Drive12WithFullCompensationKeepsAQuietToneAtItsLevel) {
  // 12 dB into the curve's unit-slope region, -12 dB after it: unity overall.
  SaturationProcessor s = new_saturation(values(12, 1, 0, 0, 0, 0), 48000.0f);
  // Energies are compared rather than samples, so the 42-frame delay between x and y needs no
  // alignment. The first 1000 frames are left out to let the filters settle.
  double in_energy = 0, out_energy = 0;
  for (std::size_t n = 0; n < 6000; ++n) {
    const float x = 0.002f * std::sin(2.0f * std::numbers::pi_v<float> * 200.0f * n / 48000.0f);
    const float y = process_saturation(s, x, x).first;
    if (n >= 1000) {
      in_energy += double{x} * x;
      out_energy += double{y} * y;
    }
  }
  EXPECT_NEAR(10.0 * std::log10(out_energy / in_energy), 0.0, 0.05);
}

// The expected value is (1 - shape) times u / sqrt(u² + 1) plus shape times the cubic u - u³/3,
// which is held at ±2/3 once u passes ±1. The cubic's slope, 1 - u², is zero at that point, so the
// flat part joins without a corner.
struct CurveCase {
  std::string name;
  float u;
  float shape;
  float expected;
};
class SaturationCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(SaturationCurve, BlendsTheSmoothCurveAndTheCubicClipper) {
  EXPECT_NEAR(saturation_curve(GetParam().u, GetParam().shape), GetParam().expected, 1e-6f);
}

// HalfwayAtTwo mixes both halves: 0.5 * 0.8944 + 0.5 * 0.6667 is about 0.7805. CubicAtHalf gives
// 0.5 - 0.125 / 3, about 0.4583.
INSTANTIATE_TEST_SUITE_P(
    Points, SaturationCurve,
    ::testing::Values(CurveCase{"SmoothAtOne", 1.0f, 0.0f, 1.0f / std::sqrt(2.0f)},
                      CurveCase{"SmoothAtMinusThree", -3.0f, 0.0f, -3.0f / std::sqrt(10.0f)},
                      CurveCase{"CubicAtHalf", 0.5f, 1.0f, 0.5f - 0.125f / 3.0f},
                      CurveCase{"CubicFlatAtOne", 1.0f, 1.0f, 2.0f / 3.0f},
                      CurveCase{"CubicFlatBeyondOne", 7.5f, 1.0f, 2.0f / 3.0f},
                      CurveCase{"CubicFlatBelowMinusOne", -2.0f, 1.0f, -2.0f / 3.0f},
                      CurveCase{"HalfwayAtTwo", 2.0f, 0.5f, 0.5f * (2.0f / std::sqrt(5.0f)) + 0.5f * (2.0f / 3.0f)}),
    [](const auto& info) { return info.param.name; });

// The low cut is off here, so it cannot hide a constant left over from the bias. Only subtracting
// curve_offset, the curve's value at zero input, can bring the output to exactly zero.
TEST(Saturation, BiasedSilenceStaysSilent) {
  SaturationProcessor s = new_saturation(values(24, 0, 0, 0, 0.6, 0.3), 48000.0f);
  // Without a nonzero offset to cancel, the silence below would prove nothing.
  EXPECT_NE(s.curve_offset, 0.0f);
  for (int n = 0; n < 2000; ++n) {
    const auto [l, r] = process_saturation(s, 0.0f, 0.0f);
    ASSERT_EQ(l, 0.0f) << n;
    ASSERT_EQ(r, 0.0f) << n;
  }
}

TEST(Saturation, LowCutZeroPassesDirectCurrentAndFifteenHertzRemovesIt) {
  SaturationProcessor off = new_saturation(values(0, 0, 0, 0, 0, 0), 48000.0f);
  SaturationProcessor on = new_saturation(values(0, 0, 0, 15, 0, 0), 48000.0f);
  EXPECT_EQ(off.low_cut, 0.0f);
  float kept = 0, removed = 0;
  // One second is roughly 94 time constants of a 15 Hz one-pole, ample time for the constant input
  // to decay.
  for (int n = 0; n < 48000; ++n) {
    kept = process_saturation(off, 0.1f, 0.1f).first;
    removed = process_saturation(on, 0.1f, 0.1f).first;
  }
  EXPECT_NEAR(kept, 0.1f / std::sqrt(1.01f), 1e-3f);  // the smooth curve at 0.1
  EXPECT_LT(std::abs(removed), 1e-4f);
  // A switched-off low cut must gather no state, even after a second of direct current.
  EXPECT_EQ(off.left.low_cut_state, 0.0f);
}

TEST(Saturation, UpdatesOnlyWhatChangedAndResetClearsTheRings) {
  SaturationProcessor s = new_saturation(values(6, 0.5, 0), 48000.0f);
  for (const StereoFrame& f : noise(300, 2)) process_saturation(s, f.left, f.right);
  std::vector<double> next = values(6, 0.5, 0);
  // Mix 0 leaves only the dry path audible, so the checks after the reset read the delay line
  // directly.
  next[7] = 0;
  update_saturation(s, next);
  EXPECT_EQ(s.applied[7], 0.0);
  reset_saturation(s);
  // A reset processor's dry path holds only zeros.
  for (int n = 0; n < 42; ++n) ASSERT_EQ(process_saturation(s, 1.0f, 1.0f).first, 0.0f) << n;
  // The 43rd call after the reset is the first to return one of the ones fed in above.
  EXPECT_EQ(process_saturation(s, 1.0f, 1.0f).first, 1.0f);
}

TEST(Saturation, OneBranchOfAMixerSetsTheOutputLatencyTo42) {
  const std::string json =
      R"({"schema_version":18,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":"saturation","parameters":{"mix":0},"inputs":[{"source":0,"gain":1}]},)"
      R"({"id":2,"kind":"gain","inputs":[{"source":0,"gain":1}]},)"
      R"({"id":3,"kind":"mixer","inputs":[{"source":1,"gain":0.5},{"source":2,"gain":0.5}]}],"output":3})";
  auto compiled = compile_effect_graph(parse(json), 48000.0f);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  // Read before the compiled graph is moved into the runtime below.
  EXPECT_EQ(compiled->output_latency, 42u);
  // The gain branch is delayed to meet the dry path: the sum is the input, 42 late.
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  const std::vector<StereoFrame> input = noise(200, 9);
  for (std::size_t n = 0; n < input.size(); ++n) {
    const StereoFrame out = process_effect_frame(runtime, input[n]);
    // Each branch adds half of the same delayed sample. Were the gain branch not held back, the
    // sum would be half of input[n] plus half of input[n - 42].
    const float want = n < 42 ? 0.0f : input[n - 42].left;
    ASSERT_NEAR(out.left, want, 1e-6f) << n;
  }
}

TEST(Saturation, BuildsExactlyTheAllocationsItsStorageCounts) {
  auto compiled = compile_effect_graph(parse(single_node("{}")), 48000.0f);
  ASSERT_TRUE(compiled.has_value());
  const std::uint64_t planned = compiled->storage.allocations;
  const std::int64_t runtime_blocks = effect_runs::runtime_allocations(*compiled);
  EXPECT_EQ(runtime_blocks, static_cast<std::int64_t>(planned));
}

TEST(Saturation, FramesAndResetsAllocateNothing) {
  EffectRuntime runtime = run(single_node(R"({"mix":0.5,"bias":0.2})"));
  const std::vector<StereoFrame> input = noise(3000, 4);
  // Opened only after the runtime and the input exist, so their own allocations are not counted.
  // Frames run both before and after the reset, which covers a reset that would leave storage to
  // be rebuilt later.
  test::AllocationScope scope;
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::fx
