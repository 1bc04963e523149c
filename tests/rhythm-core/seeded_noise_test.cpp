#include "rhythm-core/feel/seeded_noise.hpp"

#include <cmath>
#include <cstdint>
#include <ostream>
#include <set>

#include <gtest/gtest.h>

namespace velloran::rhythm {
namespace {

constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMax = ~std::uint64_t{0};

TEST(FourLetterTag, ReadsTheLettersBigEndian) {
  EXPECT_EQ(kTagTime, 0x54494D45u);
  EXPECT_EQ(kTagVelo, 0x56454C4Fu);
  EXPECT_EQ(kTagDraw, 0x44524157u);
  EXPECT_EQ(kTagFill, 0x46494C4Cu);
  EXPECT_EQ(four_letter_tag("GEST"), 0x47455354u);
}

// The published SplitMix64 sequence from state 0: the state advances by the
// golden gamma and each output is the finaliser of the new state.
TEST(SplitMix64, MatchesTheReferenceSequence) {
  struct Row {
    std::uint64_t input;
    std::uint64_t output;
  };
  const Row rows[] = {
      {kGamma, 0xE220A8397B1DCDAFULL},
      {kGamma * 2, 0x6E789E6AA1B965F4ULL},
      {kGamma * 3, 0x06C45D188009454FULL},
      {0, 0},
      {1, 0x5692161D100B05E5ULL},
      {kMax, 0xB4D055FCF2CBBD7BULL},
  };
  for (const Row& row : rows) EXPECT_EQ(splitmix64_finalize(row.input), row.output) << std::hex << row.input;
}

// Reference values worked out apart from this code with exact integer
// arithmetic for the hash; `bits` is the top 53 bits of the finalised hash,
// and the noise sums the two draws in double precision before subtracting 1.
struct DrawCase {
  std::uint64_t seed;
  std::uint64_t key;
  std::uint32_t tag;
  std::uint64_t bits;
  double noise;

  friend void PrintTo(const DrawCase& c, std::ostream* out) {
    *out << "seed " << c.seed << " key " << c.key << " tag " << c.tag;
  }
};

class SeededDraws : public ::testing::TestWithParam<DrawCase> {};

TEST_P(SeededDraws, MatchReferenceValues) {
  const DrawCase& c = GetParam();
  EXPECT_EQ(seeded_uniform(c.seed, c.key, c.tag), static_cast<double>(c.bits) * 0x1.0p-53);
  EXPECT_EQ(seeded_noise(c.seed, c.key, c.tag), c.noise);
}

INSTANTIATE_TEST_SUITE_P(
    Reference, SeededDraws,
    ::testing::Values(DrawCase{0, 0, kTagTime, 915250378220188ULL, -0.1246119723601985},
                      DrawCase{42, 7, kTagVelo, 2639453346252853ULL, -0.4522732286726082},
                      DrawCase{0xDEADBEEFCAFEF00DULL, 123456789, kTagFill, 6520562501507922ULL,
                               0.6055056468468303},
                      // The key product wraps.
                      DrawCase{kMax, kMax, kTagTime, 5627236483576517ULL, 0.12555493136625628}));

TEST(SeededNoise, StaysInsideTheOpenInterval) {
  for (std::uint64_t index = 0; index < 2000; ++index) {
    const double u = seeded_uniform(7, index, kTagFill);
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
    const double n = seeded_noise(7, index, kTagVelo);
    EXPECT_GT(n, -1.0);
    EXPECT_LT(n, 1.0);
  }
}

TEST(SeededNoise, DependsOnEveryArgument) {
  const double base = seeded_noise(5, 10, kTagTime);
  EXPECT_EQ(seeded_noise(5, 10, kTagTime), base);
  EXPECT_NE(seeded_noise(6, 10, kTagTime), base);
  EXPECT_NE(seeded_noise(5, 11, kTagTime), base);
  EXPECT_NE(seeded_noise(5, 10, kTagVelo), base);
}

TEST(SeededIndex, IsFloorOfTheUniformTimesTheCount) {
  for (std::uint64_t key = 0; key < 200; ++key) {
    const double u = seeded_uniform(3, key, kTagFill);
    for (std::size_t count : {1u, 2u, 3u, 4u}) {
      EXPECT_EQ(seeded_index(3, key, kTagFill, count), static_cast<std::size_t>(std::floor(u * count)));
    }
  }
  // Over many keys every choice of a small draw turns up.
  std::set<std::size_t> seen;
  for (std::uint64_t key = 0; key < 200; ++key) seen.insert(seeded_index(3, key, kTagFill, 4));
  EXPECT_EQ(seen, (std::set<std::size_t>{0, 1, 2, 3}));
}

TEST(SeededIndexDeathTest, RefusesAnEmptyChoice) {
  EXPECT_DEATH((void)seeded_index(1, 2, kTagFill, 0), "index draw over no choices");
}

}  // namespace
}  // namespace velloran::rhythm
