// The packed kernels' enclosures contain the exact values, computed with
// MPFR, of the polynomials and sums they evaluate.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/enclosure/packed/packed_kernels.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::dsp {
namespace {

using testing::contains;
using testing::Mp;

class PackedAgainstMpfr : public ::testing::TestWithParam<std::uint8_t> {
 protected:
  void SetUp() override {
    // Level 0 runs on any processor. For the other level, a skip in SetUp keeps the test body from
    // running, so the vector kernels are not called where avx2 is absent.
    if (GetParam() != 0 && !cpu_supports(KernelLevel::Avx2)) {
      GTEST_SKIP() << "this processor has no avx2; the vector kernels are not tested here";
    }
  }
};

TEST_P(PackedAgainstMpfr, HornerStepsEncloseTheExactPolynomial) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // An odd count leaves a remainder after any vector step of two or more intervals, so the tail is
  // tested too.
  constexpr std::size_t kLanes = 13;
  for (int round = 0; round < 50; ++round) {
    // Point coefficients c[k][lane], some exactly zero, at a point x.
    std::vector<std::vector<F64Interval>> c(8, std::vector<F64Interval>(kLanes));
    for (auto& row : c) {
      for (auto& v : row) {
        const double d = rng() % 5 == 0 ? 0.0 : unit(rng);
        v = {d, d};
      }
    }
    const double x = unit(rng) * 3.0;
    // A copy, because the steps overwrite values while the exact evaluation below still starts
    // from c[7].
    std::vector<F64Interval> values = c[7];
    // Each step replaces values by values * x + c[k]. Going from 6 down to 0 evaluates a
    // polynomial of degree 7, and the MPFR loop below repeats the same order.
    for (int k = 6; k >= 0; --k) horner_step_packed(GetParam(), c[k], values, {x, x});
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      Mp exact(c[7][lane].lo);
      for (int k = 6; k >= 0; --k) exact = exact * Mp(x) + Mp(c[k][lane].lo);
      ASSERT_TRUE(contains(values[lane], exact)) << "round " << round << " lane " << lane;
    }
  }
}

TEST_P(PackedAgainstMpfr, ScaledAndSymmetricSumsEncloseTheExactSums) {
  std::mt19937_64 rng(22);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  constexpr std::size_t kLanes = 10;
  for (int round = 0; round < 50; ++round) {
    // Both kernels add to what out already holds, so it must start at zero, like exact.
    std::vector<F64Interval> out(kLanes, F64Interval{0, 0});
    std::vector<Mp> exact(kLanes, Mp(0.0));
    for (int term = 0; term < 6; ++term) {
      std::vector<F64Interval> c(kLanes);
      std::vector<F64Interval> d(kLanes);
      auto point = [&] {
        const double p = unit(rng);
        return F64Interval{p, p};
      };
      for (auto& v : c) v = point();
      for (auto& v : d) v = point();
      const double x = unit(rng);
      const double y = unit(rng);
      // One term adds x * c and then y * (c + d) to the same lanes. Six terms pile up before the
      // check, so the enclosure must hold through repeated rounding.
      accumulate_scaled_packed(GetParam(), c, out, {x, x});
      accumulate_symmetric_packed(GetParam(), c, d, out, y);
      for (std::size_t i = 0; i < kLanes; ++i) {
        exact[i] += Mp(x) * Mp(c[i].lo) + Mp(y) * (Mp(c[i].lo) + Mp(d[i].lo));
      }
    }
    for (std::size_t i = 0; i < kLanes; ++i) ASSERT_TRUE(contains(out[i], exact[i])) << i;
  }
}

// The parameter is the level passed to the kernels: 0 is scalar and 1 is avx2.
INSTANTIATE_TEST_SUITE_P(BothLevels, PackedAgainstMpfr, ::testing::Values(0, 1),
                         [](const auto& info) {
                           return std::string(info.param == 0 ? "scalar" : "avx2");
                         });

}  // namespace
}  // namespace velloran::dsp
