/*
 * Checks how wavetable reconstruction storage is planned, built and charged to a memory budget. A
 * plan made from a WavetableSpec gives the levels and the exact bytes and allocations, and the
 * build step turns that plan into tables, with or without a lease. The tests compare the totals
 * with worked numbers and with the arrays really built, and the table values with a band-limited
 * FFTW resynthesis. They also pin the error texts for bad banks and show that a lease lasts as
 * long as the last reference to the storage.
 */
#include "synth-core/synth/wavetable/reconstruction/reconstruction_storage.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace velloran::synth {
namespace {

// A deterministic frame with energy in every harmonic.
std::vector<float> frame(std::size_t n, unsigned seed) {
  // An xorshift generator: a nonzero state never becomes zero, and the same seed repeats the same
  // frame on every run. The remainder lies in 0..2000000, which maps to samples in [-1, 1].
  std::vector<float> samples(n);
  std::uint32_t state = 2463534242u + seed;
  for (float& s : samples) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    s = static_cast<float>(state % 2000001) / 1000000.0f - 1.0f;
  }
  return samples;
}

// Does not check the shape, so it also serves for banks that must be refused. Each frame gets its
// own seed, and id 9 is looked for again in the built storage.
WavetableSpec bank(std::size_t frames, std::size_t n) {
  WavetableSpec spec;
  spec.id = 9;
  for (std::size_t f = 0; f < frames; ++f) spec.frames.push_back(frame(n, static_cast<unsigned>(f)));
  return spec;
}

struct PlanCase {
  const char* name;
  std::size_t frames;
  std::size_t n;
  std::vector<std::uint64_t> harmonics;  // c per level
  std::uint64_t bytes;
  std::uint64_t allocations;
};

class ReconstructionPlan : public ::testing::TestWithParam<PlanCase> {};

// Each level costs 24 bytes in the level list, 16 bytes per frame and 64 bytes per cell. Its cell
// count follows from its harmonics: 1023 gives 32 x 1024 = 32768.
TEST_P(ReconstructionPlan, LevelsAndTotals) {
  const PlanCase& c = GetParam();
  const WavetableSpec spec = bank(c.frames, c.n);
  const auto plan = plan_reconstruction_storage(spec);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  ASSERT_EQ(plan->levels.size(), c.harmonics.size());
  EXPECT_EQ(plan->level_count, c.harmonics.size());
  EXPECT_EQ(plan->level_list_bytes, 24 * c.harmonics.size());
  for (std::size_t k = 0; k < c.harmonics.size(); ++k) {
    const MipLevelPlan& level = plan->levels[k];
    const std::uint64_t t = 32 * (c.harmonics[k] + 1);
    EXPECT_EQ(level, (MipLevelPlan{c.frames, 16 * c.frames, t, 64 * t, c.harmonics[k], t})) << "level " << k;
  }
  EXPECT_EQ(plan->total, (dsp::StorageSize{c.bytes, c.allocations}));
}

// For one frame of 2048 the ten tables have 65472 cells in all, so the bytes are 64 x 65472 + 10 x
// 16 + 10 x 24 = 4190608. The allocations are one level list plus a frame array and a table per
// level, 1 + 10 x 2 = 21.
INSTANTIATE_TEST_SUITE_P(
    Banks, ReconstructionPlan,
    ::testing::Values(
        // T = 32768 down to 64.
        PlanCase{"one_frame_of_2048", 1, 2048, {1023, 511, 255, 127, 63, 31, 15, 7, 3, 1}, 4190608, 21},
        // 7 x 33 + 1 allocations.
        PlanCase{"32_frames_of_256", 32, 256, {127, 63, 31, 15, 7, 3, 1},
                 32 * 64 * (4096 + 2048 + 1024 + 512 + 256 + 128 + 64) + 7 * 16 * 32 + 24 * 7, 232},
        // The first level has T = 65536, the largest accepted.
        PlanCase{"one_frame_of_4096", 1, 4096, {2047, 1023, 511, 255, 127, 63, 31, 15, 7, 3, 1},
                 64 * (131072 - 64) + 11 * 16 + 24 * 11, 23}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  WavetableSpec spec;
};

class ReconstructionPlanRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ReconstructionPlanRefusal, ShapeError) {
  const auto plan = plan_reconstruction_storage(GetParam().spec);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().display(), "synthesis storage does not match a valid construction shape");
}

WavetableSpec with_sample(float value) {
  WavetableSpec spec = bank(1, 256);
  spec.frames[0][17] = value;
  return spec;
}

// Each bank breaks one limit: 300 is not a power of two, 128 is one but too short, 33 frames are
// one too many, and nextafter gives the first float above 4. The plan answers all of them with the
// same text.
INSTANTIATE_TEST_SUITE_P(
    Banks, ReconstructionPlanRefusal,
    ::testing::Values(RefusalCase{"frame_of_300", bank(1, 300)}, RefusalCase{"frame_of_128", bank(1, 128)},
                      RefusalCase{"sample_beyond_4", with_sample(std::nextafter(4.0f, 5.0f))},
                      RefusalCase{"nan_sample", with_sample(std::numeric_limits<float>::quiet_NaN())},
                      RefusalCase{"33_frames", bank(33, 256)}, RefusalCase{"no_frames", WavetableSpec{}}),
    [](const auto& info) { return std::string(info.param.name); });

// The sample limit is inclusive, and -4 checks it on the negative side.
TEST(ReconstructionPlan, SampleOfExactlyFourIsAccepted) {
  EXPECT_TRUE(plan_reconstruction_storage(with_sample(-4.0f)).has_value());
}

// FFTW's spectrum of the frame, bins above c (and the mean) cleared, moved to
// T bins, scaled by T / N and transformed back.
std::vector<double> fftw_level(const std::vector<float>& samples, std::size_t t, std::size_t c) {
  const std::size_t n = samples.size();
  std::vector<std::complex<double>> in(n), spectrum(n), level(t), out(t);
  for (std::size_t i = 0; i < n; ++i) in[i] = samples[i];
  // FFTW_ESTIMATE plans without overwriting the arrays, so the input may be filled before the plan
  // is made.
  fftw_plan forward = fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(in.data()),
                                       reinterpret_cast<fftw_complex*>(spectrum.data()), FFTW_FORWARD, FFTW_ESTIMATE);
  fftw_execute(forward);
  fftw_destroy_plan(forward);
  // FFTW transforms are unnormalised. This factor and the division by t at the end combine to 1 /
  // n, which restores the original amplitude: for n = 512 and t = 8192 the factor is 16.
  const double scale = static_cast<double>(t) / static_cast<double>(n);
  // Each harmonic is copied with its mirror bin, counted from the end of either spectrum, so the
  // result stays real up to rounding. Starting at 1 leaves the mean at zero, and bins not written
  // keep the zeros of the vector's initialisation.
  for (std::size_t l = 1; l <= c; ++l) {
    level[l] = scale * spectrum[l];
    level[t - l] = scale * spectrum[n - l];
  }
  fftw_plan inverse = fftw_plan_dft_1d(static_cast<int>(t), reinterpret_cast<fftw_complex*>(level.data()),
                                       reinterpret_cast<fftw_complex*>(out.data()), FFTW_BACKWARD, FFTW_ESTIMATE);
  fftw_execute(inverse);
  fftw_destroy_plan(inverse);
  std::vector<double> values(t);
  for (std::size_t i = 0; i < t; ++i) values[i] = out[i].real() / static_cast<double>(t);
  return values;
}

TEST(ReconstructionStorage, EveryLevelTableMatchesFftwsBandLimitedFrame) {
  const WavetableSpec spec = bank(3, 512);
  const auto plan = plan_reconstruction_storage(spec);
  ASSERT_TRUE(plan.has_value());
  const auto storage = build_reconstruction_storage(*plan);
  EXPECT_EQ(storage->wavetable_id, 9u);
  EXPECT_FALSE(storage->lease.budget());
  ASSERT_EQ(storage->levels().size(), plan->levels.size());
  for (std::size_t k = 0; k < plan->levels.size(); ++k) {
    const ReconstructionLevel& level = storage->levels()[k];
    const MipLevelPlan& planned = plan->levels[k];
    EXPECT_EQ(level.harmonic_count, planned.harmonic_count);
    ASSERT_EQ(level.frame_count(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
      const std::vector<double> reference = fftw_level(spec.frames[f], planned.table_length, planned.harmonic_count);
      const auto spans = level.frame_tables()[f].spans();
      ASSERT_EQ(spans.size(), planned.table_length);
      double worst = 0.0;
      // c[0] is the cell's value at its start, so it is compared directly with the reference
      // sample of the same index.
      for (std::size_t i = 0; i < spans.size(); ++i) worst = std::max(worst, std::fabs(spans[i].c[0] - reference[i]));
      EXPECT_LT(worst, 1e-12) << "level " << k << " frame " << f;
      // A span ends where the next one starts.
      double end = 0.0;
      // At the end of a cell t = 1, so the polynomial's value is the plain sum of its
      // coefficients. Even the smallest table has 64 cells, so spans 5 and 6 exist.
      for (double coefficient : spans[5].c) end += coefficient;
      EXPECT_NEAR(end, spans[6].c[0], 1e-9);
    }
  }
}

TEST(ReconstructionStorage, BuiltArraysAreWhatThePlanCounted) {
  const WavetableSpec spec = bank(4, 256);
  const auto plan = plan_reconstruction_storage(spec);
  ASSERT_TRUE(plan.has_value());
  const auto storage = build_reconstruction_storage(*plan);
  // Starts with the level list as one allocation, then adds a frame array per level and a table
  // per frame. Using sizeof ties the plan's byte figures to the real types: a size change in one
  // of them fails here.
  dsp::StorageSize counted{sizeof(ReconstructionLevel) * storage->level_count(), 1};
  for (const ReconstructionLevel& level : storage->levels()) {
    counted.bytes += sizeof(ReconstructionFrameTable) * level.frame_count();
    counted.allocations += 1;
    for (const ReconstructionFrameTable& table : level.frame_tables()) {
      counted.bytes += sizeof(SpanPolynomial) * table.cell_count();
      counted.allocations += 1;
    }
  }
  EXPECT_EQ(counted, plan->total);
}

// Building moves the lease into the storage without charging the budget again, so usage equals the
// plan's total. Dropping the first of two references must change nothing; only the last one gives
// the memory back.
TEST(ReconstructionStorage, LeaseReturnsToTheBudgetWithTheLastReference) {
  const WavetableSpec spec = bank(1, 256);
  const auto plan = plan_reconstruction_storage(spec);
  ASSERT_TRUE(plan.has_value());
  auto budget = dsp::create_synthesis_budget({1 << 30, 1000});
  auto lease = dsp::try_reserve_synthesis_memory(budget, plan->total.bytes, plan->total.allocations);
  ASSERT_TRUE(lease.has_value());
  auto storage = build_reconstruction_storage(*plan, std::move(*lease));
  EXPECT_EQ(budget->used(), plan->total);
  auto second = storage;
  storage.reset();
  EXPECT_EQ(budget->used(), plan->total);
  second.reset();
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

// The lease is one byte short of the plan, and that alone must stop the build. Reserving inside
// the death statement keeps it in the child process, so the parent's budget is not touched.
TEST(ReconstructionStorageDeathTest, LeaseOtherThanThePlanStops) {
  const WavetableSpec spec = bank(1, 256);
  const auto plan = plan_reconstruction_storage(spec);
  ASSERT_TRUE(plan.has_value());
  auto budget = dsp::create_synthesis_budget({1 << 30, 1000});
  EXPECT_DEATH(
      {
        auto lease = dsp::try_reserve_synthesis_memory(budget, plan->total.bytes - 1, plan->total.allocations);
        build_reconstruction_storage(*plan, std::move(*lease));
      },
      "lease differs from its plan");
}

struct WavetableRefusalCase {
  const char* name;
  WavetableSpec spec;
  std::string text;
};

class ReconstructionWavetableRefusal : public ::testing::TestWithParam<WavetableRefusalCase> {};

// Unlike the plan, which has one text for every bad shape, this path reports which wavetable rule
// was broken.
TEST_P(ReconstructionWavetableRefusal, GivesTheWavetableCheckTextUnchanged) {
  const auto prepared = prepare_reconstruction_wavetable(GetParam().spec);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), GetParam().text);
}

// Both 256 and 512 are accepted lengths and the added samples are zero, so the mismatch between
// the frames is the only thing wrong.
WavetableSpec unequal_frames() {
  WavetableSpec spec = bank(2, 256);
  spec.frames[1].resize(512);
  return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Banks, ReconstructionWavetableRefusal,
    ::testing::Values(
        WavetableRefusalCase{"frame_of_300", bank(1, 300), "wavetable frame size must be a power of two in 256..=4096"},
        WavetableRefusalCase{"no_frames", WavetableSpec{}, "expected 1..=32 wavetable frames"},
        WavetableRefusalCase{"unequal_frames", unequal_frames(),
                             "wavetable frames must have equal sizes and finite samples in +/-4"},
        WavetableRefusalCase{"nan_sample", with_sample(std::numeric_limits<float>::quiet_NaN()),
                             "wavetable frames must have equal sizes and finite samples in +/-4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReconstructionWavetable, AValidBankGetsItsUnbudgetedStorage) {
  const WavetableSpec spec = bank(3, 256);
  const auto prepared = prepare_reconstruction_wavetable(spec);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // The first dereference opens the expected result, the second the pointer it holds; prepared
  // must outlive this reference.
  const ReconstructionStorage& storage = **prepared;
  EXPECT_EQ(storage.wavetable_id, 9u);
  EXPECT_FALSE(storage.lease.budget());
  // Harmonics 127, 63, 31, 15, 7, 3, 1.
  ASSERT_EQ(storage.level_count(), 7u);
  // The first level keeps 256 / 2 - 1 = 127 harmonics, and the last is down to the fundamental.
  EXPECT_EQ(storage.levels()[0].harmonic_count, 127u);
  EXPECT_EQ(storage.levels()[6].harmonic_count, 1u);
  EXPECT_EQ(storage.levels()[0].frame_count(), 3u);
}

}  // namespace
}  // namespace velloran::synth
