/*
 * Checks the detected processor feature bits against /proc/cpuinfo, then the rules that cut a
 * feature set down to a kernel level. The cap tests run on a made-up set of bits, so their results
 * don't depend on the machine. The forced-level test works on process-wide state and on whatever
 * the processor really has, so it compares against the detected bits and puts the earlier cap back
 * when it ends.
 */
#include "dsp-core/cpu/cpu_features.hpp"

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace velloran::dsp {
namespace {

std::set<std::string> proc_cpuinfo_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    // Without a colon, find gives npos and npos + 1 wraps to 0, so the whole line would be split
    // into words.
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string word;
    while (words >> word) flags.insert(word);
    break;
  }
  return flags;
}

// The kernel reports what the OS enables as well, so both readings agree.
TEST(CpuFeatures, AgreeWithTheKernelsReport) {
  const auto flags = proc_cpuinfo_flags();
  // An empty set would make the comparisons below report missing features, so the test is skipped
  // instead of failing.
  if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo has no flags line here";
  const CpuFeatures& f = detected_cpu_features();
  EXPECT_EQ(f.sse2, flags.count("sse2") == 1);
  EXPECT_EQ(f.avx, flags.count("avx") == 1);
  EXPECT_EQ(f.avx2, flags.count("avx2") == 1);
  EXPECT_EQ(f.avx512f, flags.count("avx512f") == 1);
  EXPECT_EQ(f.avx512dq, flags.count("avx512dq") == 1);
  EXPECT_EQ(f.avx512vl, flags.count("avx512vl") == 1);
}

// The bits are given by position here and in the tables below, so they must follow the declaration
// order of CpuFeatures.
constexpr CpuFeatures kEverything{true, true, true, true, true, true};

struct CapCase {
  const char* name;
  KernelLevel level;
  CpuFeatures want;
  std::uint8_t enclosure_level;
};

class CapToLevel : public ::testing::TestWithParam<CapCase> {};

TEST_P(CapToLevel, DropsEveryFeatureAboveTheLevel) {
  const CapCase& c = GetParam();
  const CpuFeatures capped = cap_cpu_features(kEverything, c.level);
  EXPECT_EQ(capped, c.want);
  // Holds because kEverything has all the bits: the cap alone decides the highest level left.
  EXPECT_EQ(highest_kernel_level(capped), c.level);
  EXPECT_EQ(enclosure_simd_level(capped), c.enclosure_level);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLevel, CapToLevel,
    ::testing::Values(
        CapCase{"sse2", KernelLevel::Sse2, {true, false, false, false, false, false}, 0},
        // AVX without AVX2 keeps the scalar interval kernels.
        CapCase{"avx", KernelLevel::Avx, {true, true, false, false, false, false}, 0},
        CapCase{"avx2", KernelLevel::Avx2, {true, true, true, false, false, false}, 1},
        CapCase{"avx512f", KernelLevel::Avx512f, kEverything, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnclosureLevel, NeedsBothFurtherBitsForLevelTwo) {
  EXPECT_EQ(enclosure_simd_level({true, true, true, true, false, true}), 1);
  EXPECT_EQ(enclosure_simd_level({true, true, true, true, true, false}), 1);
  // Losing either of the last two bits only costs level two, but without avx2 the level falls to 0
  // even with the higher bits set.
  EXPECT_EQ(enclosure_simd_level({true, true, false, true, true, true}), 0);
}

TEST(ForcedLevel, CapsTheEffectiveFeaturesAndIsRestored) {
  // The program may run under a cap (VELLORAN_KERNEL_LEVEL): start from none
  // and put that cap back afterwards.
  struct Restore {
    std::optional<KernelLevel> level;
    // Runs on the early return of a failed ASSERT too. As restore is declared before the scoped
    // levels, it is destroyed after them and has the last word.
    ~Restore() { force_kernel_level(level); }
  } restore{forced_kernel_level()};
  force_kernel_level(std::nullopt);
  ASSERT_FALSE(forced_kernel_level().has_value());
  EXPECT_EQ(effective_cpu_features(), detected_cpu_features());
  {
    ScopedKernelLevel scalar(KernelLevel::Sse2);
    EXPECT_FALSE(effective_cpu_features().avx);
    EXPECT_EQ(detect_enclosure_simd_level(), 0);
    {
      ScopedKernelLevel avx(KernelLevel::Avx);
      EXPECT_EQ(forced_kernel_level(), KernelLevel::Avx);
      // The inner cap replaces the outer one rather than combining with it: avx comes back if the
      // processor has it, although the outer cap is Sse2.
      EXPECT_EQ(effective_cpu_features().avx, detected_cpu_features().avx);
      EXPECT_FALSE(effective_cpu_features().avx2);
    }
    EXPECT_EQ(forced_kernel_level(), KernelLevel::Sse2);
  }
  EXPECT_FALSE(forced_kernel_level().has_value());
  // A cap above what the processor has adds nothing.
  ScopedKernelLevel high(KernelLevel::Avx512f);
  EXPECT_EQ(effective_cpu_features(), detected_cpu_features());
}

// The names the test programs and benchmarks take from VELLORAN_KERNEL_LEVEL.
TEST(KernelLevelNamed, ReadsEachLevelsOwnNameAndNothingElse) {
  for (KernelLevel level : kAllKernelLevels) EXPECT_EQ(kernel_level_named(kernel_level_name(level)), level);
  // Near misses: matching is case-sensitive, takes no prefix and doesn't trim the trailing blank.
  for (const char* other : {"", "AVX2", "avx512", "avx2 ", "sse"}) {
    EXPECT_EQ(kernel_level_named(other), std::nullopt) << '"' << other << '"';
  }
}

}  // namespace
}  // namespace velloran::dsp

