#include "filter-core/lane_tanh.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "reference.hpp"

namespace velloran::filter {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Positive arguments: evenly spread through every binade from 2^-30 to 2^6
// (past where tanh rounds to 1), both ends of every cell the lanes split
// the range into, and the points around the switches and past the top.
std::vector<double> dense_arguments() {
  std::vector<double> xs;
  for (int e = -30; e < 6; ++e) {
    for (int i = 0; i < 600; ++i) xs.push_back(std::ldexp(1.0 + (i + 0.37) / 600.0, e));
  }
  for (int e = -8; e < 5; ++e) {
    for (int m = 0; m < 64; ++m) {
      const double edge = std::ldexp(1.0 + m / 64.0, e);
      xs.push_back(edge);
      xs.push_back(std::nextafter(edge, 0.0));
    }
  }
  for (double v : {0x1p-8, 0x1p-5, 19.0, 19.06, 19.07, 19.1, 22.0, 31.99, 32.0, 40.0, 710.0, 1e300,
                   std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 1e-300}) {
    xs.push_back(v);
    xs.push_back(std::nextafter(v, 0.0));
    xs.push_back(std::nextafter(v, kInf));
  }
  return xs;
}

// The same points as seen by the C library's tanh and by ours, both
// measured against mpmath at 200 bits: ours is never worse than the C
// library's at its worst, stays within a hair of half an ulp (correctly
// rounded bar rare near-midpoint cases) and misrounds less often.
TEST(LaneTanh, IsAtLeastAsAccurateAsTheLibraryAgainstMpmath) {
  const std::vector<double> xs = dense_arguments();
  std::string input;
  for (double x : xs) input += fmt::format("{:a} {:a} {:a}\n", x, lane_tanh(x), std::tanh(x));
  const std::vector<double> errors = testing::run_reference("tanhulp", input);
  ASSERT_EQ(errors.size(), 2 * xs.size());
  double ours_worst = 0;
  double library_worst = 0;
  std::size_t ours_misrounded = 0;
  std::size_t library_misrounded = 0;
  double worst_at = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double ours = errors[2 * i];
    const double library = errors[2 * i + 1];
    if (ours > ours_worst) {
      ours_worst = ours;
      worst_at = xs[i];
    }
    library_worst = std::max(library_worst, library);
    ours_misrounded += ours > 0.5 ? 1 : 0;
    library_misrounded += library > 0.5 ? 1 : 0;
  }
  std::printf("ours: worst %.4f ulp at %a, %zu of %zu misrounded; library: worst %.4f ulp, %zu misrounded\n",
              ours_worst, worst_at, ours_misrounded, xs.size(), library_worst, library_misrounded);
  EXPECT_LE(ours_worst, library_worst);
  EXPECT_LT(ours_worst, 0.51) << fmt::format("at {:a}", worst_at);
  EXPECT_LT(ours_misrounded, library_misrounded);
  EXPECT_LT(ours_misrounded, xs.size() / 500);
}

TEST(LaneTanh, IsOdd) {
  for (double x : dense_arguments()) {
    ASSERT_EQ(bits(lane_tanh(-x)), bits(-lane_tanh(x))) << fmt::format("{:a}", x);
  }
}

struct SpecialCase {
  std::string name;
  double x;
  double want;
};

class LaneTanhSpecial : public ::testing::TestWithParam<SpecialCase> {};

TEST_P(LaneTanhSpecial, GivesTheExactValue) {
  const SpecialCase& c = GetParam();
  EXPECT_EQ(bits(lane_tanh(c.x)), bits(c.want)) << fmt::format("{:a} -> {:a}", c.x, lane_tanh(c.x));
}

INSTANTIATE_TEST_SUITE_P(
    Values, LaneTanhSpecial,
    ::testing::Values(SpecialCase{"Zero", 0.0, 0.0}, SpecialCase{"NegativeZero", -0.0, -0.0},
                      SpecialCase{"SmallestSubnormal", 0x1p-1074, 0x1p-1074},
                      SpecialCase{"NegativeSubnormal", -0x1.8p-1060, -0x1.8p-1060},
                      SpecialCase{"SmallestNormal", 0x1p-1022, 0x1p-1022},
                      SpecialCase{"Tiny", 0x1.3p-40, 0x1.3p-40},
                      SpecialCase{"PastRoundingToOne", 19.1, 1.0}, SpecialCase{"NegativeLarge", -25.0, -1.0},
                      SpecialCase{"Largest", std::numeric_limits<double>::max(), 1.0},
                      SpecialCase{"Infinity", kInf, 1.0}, SpecialCase{"NegativeInfinity", -kInf, -1.0}),
    [](const auto& info) { return info.param.name; });

TEST(LaneTanh, ANaNComesBackAsItCame) {
  const double payload = std::bit_cast<double>(0x7ff8000000012345ull);
  EXPECT_EQ(bits(lane_tanh(payload)), bits(payload));
  EXPECT_EQ(bits(lane_tanh(-payload)), bits(-payload));
}

// Quiet and signalling, either sign, among numbers, in every lane of every
// level's body: no arithmetic may touch the NaN on its way out.
TEST(LaneTanh, ANaNComesBackAsItCameInEveryLane) {
  const std::vector<std::uint64_t> nans = {0x7ff8000000012345ull, 0xfff8000000000001ull, 0x7ff0000000000001ull,
                                           0xfff4000000abcdefull};
  for (dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) continue;
    const dsp::ScopedKernelLevel cap(level);
    for (std::uint64_t nan : nans) {
      for (std::size_t at = 0; at < 9; ++at) {
        std::vector<double> in(9, 0.75);
        in[at] = std::bit_cast<double>(nan);
        std::vector<double> out(in.size());
        lane_tanh_values(in, out);
        EXPECT_EQ(bits(out[at]), nan) << dsp::kernel_level_name(level) << " lane " << at;
        EXPECT_EQ(bits(out[(at + 1) % 9]), bits(lane_tanh(0.75))) << dsp::kernel_level_name(level) << " lane " << at;
      }
    }
  }
}

// Every level's body, every lane position and every tail (four, two, one)
// gives the scalar reference's bits.
TEST(LaneTanh, EveryLevelAndLaneGivesTheScalarBits) {
  std::vector<double> xs = dense_arguments();
  const std::size_t n = xs.size();
  for (std::size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
  for (double v : {0.0, -0.0, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), 0x1p-1074}) xs.push_back(v);
  std::vector<std::uint64_t> want;
  for (double x : xs) want.push_back(bits(lane_tanh(x)));
  for (dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("kernel level %s: this processor lacks it; not compared\n",
                  std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    const dsp::ScopedKernelLevel cap(level);
    for (std::size_t offset = 0; offset < 4; ++offset) {
      for (std::size_t length : {xs.size() - offset, std::size_t{7}, std::size_t{6}, std::size_t{5}, std::size_t{3},
                                 std::size_t{1}}) {
        if (offset + length > xs.size()) continue;
        std::vector<double> out(length);
        lane_tanh_values(std::span<const double>(xs).subspan(offset, length), out);
        for (std::size_t i = 0; i < length; ++i) {
          ASSERT_EQ(bits(out[i]), want[offset + i])
              << dsp::kernel_level_name(level) << fmt::format(" offset {} length {} x {:a}", offset, length,
                                                             xs[offset + i]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velloran::filter
