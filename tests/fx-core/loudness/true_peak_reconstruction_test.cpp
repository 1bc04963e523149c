// The true-peak reconstruction's tables, its cheap and exact bounds, and
// the exact peak against scipy's band-limited resampling.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/loudness/true_peak_reconstruction.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// The tests read an all-zero bound as the sign that a frame passed the cheap bound: no peak is
// reported and none of the three gains is marked as used.
bool all_zero(const TruePeakBound& b) {
  return b.peak_left == 0.0f && b.peak_right == 0.0f && !b.uses_previous && !b.uses_current && !b.uses_next;
}

TEST(TruePeakReconstruction, TablesHaveUnitGainAndPhaseZeroIsTheCentreFrame) {
  const TruePeakTable& table = true_peak_interpolation_table();
  // The table is laid out tap by tap with eight phases each, so tap j of phase p sits at j * 8 +
  // p. Taps that sum to 1 reproduce a constant signal at its own level in every phase.
  for (std::size_t p = 0; p < kTruePeakPhases; ++p) {
    double sum = 0;
    for (std::size_t j = 0; j < kTruePeakTaps; ++j) sum += table[j * 8 + p];
    EXPECT_NEAR(sum, 1.0, 1e-6) << p;
  }
  // Phase 0 must return frame 64 itself, so the other taps have to be exactly zero and not merely
  // small.
  for (std::size_t j = 0; j < kTruePeakTaps; ++j) EXPECT_EQ(table[j * 8], j == 64 ? 1.0f : 0.0f) << j;
  // Phase 4 lies halfway between frames 63 and 64: its two nearest taps
  // agree but for the window, taken at whole-tap offsets.
  EXPECT_NEAR(table[63 * 8 + 4] / table[64 * 8 + 4], std::sin(std::numbers::pi / 64) / (std::numbers::pi / 64), 1e-6);
  EXPECT_EQ(true_peak_bound_table()[63], 0.0f);
  EXPECT_GE(true_peak_bound_table()[0], 0.00025f);
}

TEST(TruePeakReconstruction, SilenceAndConstantsPassTheCheapBound) {
  TruePeakReconstructor r = new_true_peak_reconstructor();
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(all_zero(push_true_peak_frame(r, {}, 64, 1e-6f)));
  // The first of these frames is a step from 0 to 0.5, so the loop covers the jump as well as the
  // constant. Both must stay under the limit of 0.9.
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(all_zero(push_true_peak_frame(r, {0.5f, 0.5f, 0, 0}, 64, 0.9f))) << i;
  // At a block start the previous ramp part and this frame's non-ramp part
  // share one gain: |0.5 - 0| + |0.5 - 0| + 0.
  push_true_peak_frame(r, {0.5f, 0.5f, 0, 0}, 128, 0.9f);
  // The ring has 129 entries and write_index has already moved on. Adding 128 modulo 129 steps
  // back by one, to the entry just written: with write_index 0 that is entry 128.
  EXPECT_EQ(r.variation[(r.write_index + 128) % 129], 1.0f);
}

TEST(TruePeakReconstruction, QuarterRateSineOffItsPeaksFailsTheCheapBound) {
  TruePeakReconstructor r = new_true_peak_reconstructor();
  float highest = 0;
  bool exact = false;
  for (int n = 0; n < 400; ++n) {
    // Each sample has a magnitude of 0.7071 while the wave's crest is 1, so the samples alone give
    // no hint of the real peak.
    const float x = static_cast<float>(std::sin(std::numbers::pi / 2 * n + std::numbers::pi / 4));
    const TruePeakBound b = push_true_peak_frame(r, {x, x, 0, 0}, 64, 1.0f);
    // The first 200 frames still have the sudden start from silence in the filter's history, which
    // would distort the peak of the steady sine.
    if (n < 200) continue;
    if (!all_zero(b)) exact = true;
    highest = std::max({highest, b.peak_left, b.peak_right});
    EXPECT_FALSE(b.uses_next);  // y = 0 carries nothing on a ramp
  }
  EXPECT_TRUE(exact);
  // Just above the sample magnitude of 0.70711, so passing it proves that a value between the
  // samples was found.
  EXPECT_GT(highest, 0.7072f);
  EXPECT_NEAR(highest, 1.0f, 0.02f);
}

struct SineCase {
  std::string name;
  int period_divisor;  // frequency = rate / divisor
  int periods;
  double phase;
};
class TruePeakAgainstResample : public ::testing::TestWithParam<SineCase> {};

TEST_P(TruePeakAgainstResample, ExactPeakWithinOnePercent) {
  const SineCase& c = GetParam();
  const int n = 512;
  // A whole number of periods fits into the 512 samples, so the buffer can be repeated without a
  // jump at the seam. For example, 128 periods in 512 samples are a quarter of the rate.
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    x[i] = static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * c.periods * i / n + c.phase));
  }
  std::string input = "32\n";
  // Nine significant digits are enough to restore a float exactly, so the script sees the same
  // samples as the code under test.
  for (const float v : x) input += fmt::format("{:.9g}\n", v);
  const test::ProgramRun run =
      test::run_program(fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                    test::shell_quote(VELLORAN_RESAMPLE_REFERENCE_SCRIPT)),
                        input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> want = test::parse_numbers(run.output);
  ASSERT_EQ(want.size(), 1u);

  TruePeakReconstructor r = new_true_peak_reconstructor();
  float highest = 0;
  // The signal is played three times. The first pass only fills the history, and the peak is taken
  // from the other two.
  for (int i = 0; i < 3 * n; ++i) {
    const float v = x[i % n];
    // The limit of 1e-3 lies far below the signal, which keeps the cheap bound from settling
    // frames that hold the peak. The right channel is the left inverted, so both have the same
    // absolute peak.
    const TruePeakBound b = push_true_peak_frame(r, {v, -v, 0, 0}, 1, 1e-3f);
    if (i >= n) highest = std::max({highest, b.peak_left, b.peak_right});
  }
  EXPECT_NEAR(highest, want[0], 0.01 * want[0]);
}

INSTANTIATE_TEST_SUITE_P(Sines, TruePeakAgainstResample,
                         ::testing::Values(SineCase{"QuarterRate", 4, 128, 0.785398},
                                           SineCase{"QuarterRateOffset", 4, 128, 0.3},
                                           SineCase{"FifthOfTheRate", 5, 101, 1.1},
                                           SineCase{"Low", 64, 8, 0.2},
                                           SineCase{"Mid", 9, 57, 2.0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx

namespace velloran::fx {
namespace {

TEST(TruePeakReconstructionDeathTest, EarlierSpanOutsideOneTo128Stops) {
  TruePeakReconstructor r = new_true_peak_reconstructor();
  // 0 and 129 are the nearest values outside the range. Each death statement runs in a child
  // process, so the first stop neither ends the test nor changes r for the second.
  EXPECT_DEATH(push_true_peak_frame(r, {}, 0, 1.0f), "earlier span");
  EXPECT_DEATH(push_true_peak_frame(r, {}, 129, 1.0f), "earlier span");
}

}  // namespace
}  // namespace velloran::fx
