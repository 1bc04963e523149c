/*
 * Runs the halfband decimators and the 129-point symmetric filter at each kernel level the
 * processor has, checking gain, tap placement, symmetry and bit equality with the scalar form. The
 * level is a field of the coefficients, so at_level designs a set and replaces that field before a
 * run. run_halfband wraps the four output sizes behind one call. Unsupported levels are skipped in
 * SetUp, before a test body can reach their instructions.
 */
#include "synth-core/synth/phase_reconstruction/decimation_kernels.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"

namespace velloran::synth {
namespace {

bool level_available(KernelLevel level) {
  switch (level) {
    case KernelLevel::Scalar: return true;
    case KernelLevel::FourLane: return dsp::cpu_supports(dsp::KernelLevel::Avx);
    case KernelLevel::EightLane: return dsp::cpu_supports(dsp::KernelLevel::Avx512f);
  }
  // Reached only by a value outside the three enumerators, which then counts as unavailable.
  return false;
}

DecimatorCoefficients at_level(KernelLevel level) {
  DecimatorCoefficients c = design_decimator_coefficients();
  c.level = level;
  return c;
}

void run_halfband(const DecimatorCoefficients& c, std::size_t n, const std::vector<double>& branch,
                  const std::vector<double>& centre, std::vector<double>& out) {
  // Each output spans 32 branch samples and the next starts one later, so n outputs need 31 + n:
  // 47 for 16 outputs, 33 for 2. The centre is passed as a bare pointer and must hold n values.
  const HalfbandWindow w{branch.data(), 31 + n, centre.data()};
  out.assign(n, 0.0);
  switch (n) {
    case 16: halfband_decimate_16(c, w, std::span<double, 16>(out.data(), 16)); break;
    case 8: halfband_decimate_8(c, w, std::span<double, 8>(out.data(), 8)); break;
    case 4: halfband_decimate_4(c, w, std::span<double, 4>(out.data(), 4)); break;
    // Size 2 is handled here; the callers pass no size other than 16, 8, 4 and 2.
    default: halfband_decimate_2(c, w, std::span<double, 2>(out.data(), 2)); break;
  }
}

class DecimationKernelLevels : public testing::TestWithParam<KernelLevel> {
 protected:
  void SetUp() override {
    if (!level_available(GetParam())) {
      // A skip in SetUp also keeps the test body from running. Without it an unsupported
      // instruction would end the whole process.
      GTEST_SKIP() << "this processor lacks kernel level " << static_cast<int>(GetParam());
    }
  }
};

TEST_P(DecimationKernelLevels, ConstantInputKeepsUnitGain) {
  const DecimatorCoefficients c = at_level(GetParam());
  for (std::size_t n : {16u, 8u, 4u, 2u}) {
    std::vector<double> out;
    run_halfband(c, n, std::vector<double>(31 + n, 1.0), std::vector<double>(n, 1.0), out);
    // The centre sample contributes half of the gain, and the branch taps, each used twice, must
    // supply the other half.
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(out[j], 1.0, 1e-15) << n << " lane " << j;
  }
  const std::vector<double> window(129, 1.0);
  EXPECT_NEAR(evaluate_symmetric_fir(c, std::span<const double, 129>(window.data(), 129)), 1.0,
              1e-15);
}

TEST_P(DecimationKernelLevels, ABranchImpulseMeetsEveryTapTwice) {
  const DecimatorCoefficients c = at_level(GetParam());
  const std::size_t n = 16;
  const std::size_t m = 20;
  std::vector<double> branch(31 + n, 0.0);
  branch[m] = 1.0;
  std::vector<double> out;
  run_halfband(c, n, branch, std::vector<double>(n, 0.0), out);
  for (std::size_t j = 0; j < n; ++j) {
    // Output j pairs branch[j + k] with branch[j + 31 - k].
    double expected = 0.0;
    // With m = 20, output 5 is at distance 15 and meets tap 15 from the front; output 4 is at
    // distance 16 and meets the same tap from the back, 31 - 16. The other products are zero, so
    // the result is the tap exactly.
    if (m >= j && m - j < 16) expected = c.halfband[m - j];
    if (m >= j && m - j >= 16 && m - j <= 31) expected = c.halfband[31 - (m - j)];
    EXPECT_EQ(out[j], expected) << "output " << j;
  }
}

TEST_P(DecimationKernelLevels, ACentreImpulseIsHalfAtItsOutputOnly) {
  const DecimatorCoefficients c = at_level(GetParam());
  std::vector<double> centre(8, 0.0);
  centre[5] = 1.0;
  std::vector<double> out;
  // Centre sample j reaches output j alone, with weight 0.5, so both expected values are exact.
  run_halfband(c, 8, std::vector<double>(39, 0.0), centre, out);
  for (std::size_t j = 0; j < 8; ++j) EXPECT_EQ(out[j], j == 5 ? 0.5 : 0.0) << j;
}

TEST_P(DecimationKernelLevels, AgreeWithTheScalarFormOnRandomInput) {
  const DecimatorCoefficients c = at_level(GetParam());
  const DecimatorCoefficients scalar = at_level(KernelLevel::Scalar);
  std::mt19937_64 rng(17);
  // The fixed seed repeats the same inputs on each run. Bit equality would break if one level
  // added in another order or fused a multiplication with its addition.
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int trial = 0; trial < 50; ++trial) {
    for (std::size_t n : {16u, 8u, 4u, 2u}) {
      std::vector<double> branch(31 + n);
      std::vector<double> centre(n);
      for (double& v : branch) v = value(rng);
      for (double& v : centre) v = value(rng);
      std::vector<double> got;
      std::vector<double> want;
      run_halfband(c, n, branch, centre, got);
      run_halfband(scalar, n, branch, centre, want);
      // Every form keeps the same partial sums, so they agree exactly.
      for (std::size_t j = 0; j < n; ++j) ASSERT_TRUE(base::same_bits(got[j], want[j])) << n << " " << j;
    }
    std::vector<double> window(129);
    for (double& v : window) v = value(rng);
    const std::span<const double, 129> w(window.data(), 129);
    ASSERT_TRUE(base::same_bits(evaluate_symmetric_fir(c, w), evaluate_symmetric_fir(scalar, w)));
  }
}

TEST_P(DecimationKernelLevels, TheFinalFilterIsSymmetricInItsWindow) {
  const DecimatorCoefficients c = at_level(GetParam());
  for (std::size_t m : {0u, 7u, 63u, 64u, 100u, 128u}) {
    std::vector<double> window(129, 0.0);
    window[m] = 1.0;
    // Only taps 0 to 64 are looked up, 64 being the middle one. Later positions mirror them:
    // position 100 uses tap 28 and position 128 uses tap 0.
    const double tap = c.final_fir[m <= 64 ? m : 128 - m];
    EXPECT_EQ(evaluate_symmetric_fir(c, std::span<const double, 129>(window.data(), 129)), tap) << m;
  }
}

// Levels the processor lacks are still listed, and show up as skipped rather than missing.
INSTANTIATE_TEST_SUITE_P(Levels, DecimationKernelLevels,
                         testing::Values(KernelLevel::Scalar, KernelLevel::FourLane,
                                         KernelLevel::EightLane),
                         [](const auto& info) {
                           return std::string(info.param == KernelLevel::Scalar     ? "Scalar"
                                              : info.param == KernelLevel::FourLane ? "FourLane"
                                                                                    : "EightLane");
                         });

TEST(DecimationKernelsDeathTest, AWindowOfTheWrongLengthStops) {
  const DecimatorCoefficients c = design_decimator_coefficients();
  std::vector<double> branch(40, 0.0);
  std::vector<double> centre(16, 0.0);
  std::array<double, 16> out;
  // Sixteen outputs need 47 branch samples, so a length of 40 breaks the contract. The call runs
  // in a child process, which must die with "window" in its error output.
  EXPECT_DEATH(halfband_decimate_16(c, {branch.data(), 40, centre.data()}, out), "window");
}

}  // namespace
}  // namespace velloran::synth
