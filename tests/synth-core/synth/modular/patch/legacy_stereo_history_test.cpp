/*
 * Exercises a stereo oversampling history that runs one engine while both channels carry the same
 * bits and splits into two at the first difference. The expected output comes from independent
 * single-channel engines or, for the batch call, from plain calls on twin histories. Block n
 * continues the waveform where block n-1 stopped, so frames have to be fed in order. Further tests
 * cover what ends the linked state, what reset restores, and copying between histories.
 */
#include "synth-core/synth/modular/patch/legacy_stereo_history.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"

namespace velloran::synth {
namespace {

// Consecutive blocks sample one continuous sine: block 0 covers positions 0 to 3 and block 1
// covers 4 to 7. The shift offsets all four values, which makes a second channel that differs from
// the first.
OversampledBlock block_at(int n, float shift = 0.0f) {
  OversampledBlock b;
  for (int k = 0; k < 4; ++k) b[k] = std::sin(0.11f * static_cast<float>(4 * n + k)) + shift;
  return b;
}

// Looks only at the two sample rings, not at positions or coefficients. A stored -0.0f also counts
// as zero, since the test uses ordinary comparison.
bool all_zero(const fx::Oversampler& engine) {
  for (float v : engine.fir.ring) {
    if (v != 0.0f) return false;
  }
  for (float v : engine.halfband.ring) {
    if (v != 0.0f) return false;
  }
  return true;
}

TEST(LegacyStereoHistory, FactorFollowsTheQualityCode) {
  EXPECT_EQ(new_legacy_stereo_history(0, 79, 0).factor, 1u);
  EXPECT_EQ(new_legacy_stereo_history(1, 79, 0).factor, 2u);
  EXPECT_EQ(new_legacy_stereo_history(2, 79, 0).factor, 4u);
  EXPECT_TRUE(new_legacy_stereo_history(2, 79, 0).linked);
}

// The DeathTest suffix makes GoogleTest run this suite ahead of the ordinary ones. The call runs
// in a child process, whose error output must contain the given phrase.
TEST(LegacyStereoHistoryDeathTest, OtherQualityCodesStop) {
  EXPECT_DEATH(new_legacy_stereo_history(3, 79, 0), "quality code");
}

TEST(LegacyStereoHistory, OneTimesScalesTheFirstSamples) {
  LegacyStereoHistory h = new_legacy_stereo_history(0, 79, 0);
  // The 9s fill slots that a factor of 1 must not read. With a gain of 2, 0.5 becomes 1.0 and
  // -0.25 becomes -0.5 exactly.
  const OversampledBlock left = {0.5f, 9, 9, 9};
  const OversampledBlock right = {-0.25f, 9, 9, 9};
  const auto [l, r] = process_legacy_stereo_sample(h, left, right, 2.0f);
  EXPECT_EQ(l, 1.0f);
  EXPECT_EQ(r, -0.5f);
  // The channels differed, yet the history stays linked: at this factor a difference does not
  // cause a split.
  EXPECT_TRUE(h.linked);
}

struct SplitCase {
  std::string name;
  std::uint8_t code;
};

class LegacyStereoSplit : public ::testing::TestWithParam<SplitCase> {};

// Linked until the first differing block, then each channel equals an
// engine that was fed its own channel from the start.
TEST_P(LegacyStereoSplit, SplitsAtTheFirstDifferenceAndMatchesTwoEngines) {
  const std::uint8_t code = GetParam().code;
  LegacyStereoHistory h = new_legacy_stereo_history(code, 79, 0);
  // These two reference engines run from frame 0, so by the split at frame 100 the right one
  // already holds 100 blocks of its own history.
  fx::Oversampler left_alone = fx::new_oversampler(code, 79, 0);
  fx::Oversampler right_alone = fx::new_oversampler(code, 79, 0);
  const float gain = 0.75f;
  for (int n = 0; n < 200; ++n) {
    const OversampledBlock left = block_at(n);
    // Frames 0 to 99 are the same in both channels, and from frame 100 the right one is raised by
    // 0.125.
    const OversampledBlock right = n < 100 ? left : block_at(n, 0.125f);
    const auto [l, r] = process_legacy_stereo_sample(h, left, right, gain);
    const float want_l = fx::run_oversampler_sample(left_alone, left) * gain;
    const float want_r = fx::run_oversampler_sample(right_alone, right) * gain;
    EXPECT_TRUE(base::same_bits(l, want_l)) << n;
    // After the split this holds only if the right engine continues from the shared past. An
    // engine starting from empty rings would give different samples for the first frames.
    EXPECT_TRUE(base::same_bits(r, want_r)) << n;
    EXPECT_EQ(h.linked, n < 100) << n;
    // Frame 99 is the last linked one, so it is the last moment when the right engine should still
    // be unused.
    if (n == 99) {
      EXPECT_TRUE(all_zero(h.right));  // only the left engine ran
      EXPECT_EQ(l, r);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Qualities, LegacyStereoSplit,
                         ::testing::Values(SplitCase{"TwoTimes", 1}, SplitCase{"FourTimes", 2}),
                         [](const auto& info) { return info.param.name; });

TEST(LegacyStereoHistory, FourTimesSplitsOnTheFourthValue) {
  LegacyStereoHistory h = new_legacy_stereo_history(2, 79, 0);
  OversampledBlock left = {0.1f, 0.2f, 0.3f, 0.4f};
  OversampledBlock right = left;
  // Only the last of the four values differs, so a comparison that stopped early would leave the
  // history linked.
  right[3] = 0.41f;
  process_legacy_stereo_sample(h, left, right, 1.0f);
  EXPECT_FALSE(h.linked);
}

TEST(LegacyStereoHistory, TwoTimesIgnoresTheUnreadValues) {
  LegacyStereoHistory h = new_legacy_stereo_history(1, 79, 0);
  const OversampledBlock left = {0.1f, 0.2f, 0.3f, 0.4f};
  // At a factor of 2 only the first two values are input, so the differing last two must not cause
  // a split.
  const OversampledBlock right = {0.1f, 0.2f, -7.0f, 8.0f};
  process_legacy_stereo_sample(h, left, right, 1.0f);
  EXPECT_TRUE(h.linked);
}

TEST(LegacyStereoHistory, PositiveAndNegativeZeroDiffer) {
  LegacyStereoHistory h = new_legacy_stereo_history(1, 79, 0);
  const OversampledBlock left = {0.0f, 0.0f, 0, 0};
  // The first values are numerically equal and differ only in the sign bit, which shows that the
  // link test works on bits.
  const OversampledBlock right = {-0.0f, 0.0f, 0, 0};
  process_legacy_stereo_sample(h, left, right, 1.0f);
  EXPECT_FALSE(h.linked);
}

TEST(LegacyStereoHistory, NeverRelinksUntilReset) {
  LegacyStereoHistory h = new_legacy_stereo_history(1, 79, 0);
  process_legacy_stereo_sample(h, block_at(0), block_at(0, 1.0f), 1.0f);
  ASSERT_FALSE(h.linked);
  // Nineteen identical blocks follow the split. The engines still hold different pasts from block
  // 0, so equal input alone is no reason to join them again.
  for (int n = 1; n < 20; ++n) process_legacy_stereo_sample(h, block_at(n), block_at(n), 1.0f);
  EXPECT_FALSE(h.linked);
  reset_legacy_stereo_history(h);
  EXPECT_TRUE(h.linked);
  EXPECT_TRUE(all_zero(h.left));
  EXPECT_TRUE(all_zero(h.right));
  EXPECT_EQ(h.factor, 2u);
  // Reset clears the rings but has to keep the filter design and the factor, or the next block
  // would run through the wrong filter.
  EXPECT_EQ(h.left.fir.coefficients, fx::design_kaiser_fir79());
}

// The gain scales the output and must not short-circuit the filtering. If the engines were skipped
// at zero gain, their rings would still be empty here and the sound would jump when the gain came
// back.
TEST(LegacyStereoHistory, ZeroGainSilencesWhileHistoriesAdvance) {
  LegacyStereoHistory h = new_legacy_stereo_history(2, 79, 0);
  for (int n = 0; n < 10; ++n) {
    const auto [l, r] = process_legacy_stereo_sample(h, block_at(n), block_at(n, 0.5f), 0.0f);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
  }
  EXPECT_FALSE(all_zero(h.left));
  EXPECT_FALSE(all_zero(h.right));
}

TEST(LegacyStereoHistory, ACopiedTwinContinuesIdentically) {
  LegacyStereoHistory h = new_legacy_stereo_history(2, 79, 0);
  for (int n = 0; n < 30; ++n) process_legacy_stereo_sample(h, block_at(n), block_at(n, 0.2f), 1);
  LegacyStereoHistory twin = new_legacy_stereo_history(2, 79, 0);
  // The copy carries the link state as well as the samples: the twin was created linked and must
  // come out split, like its source.
  copy_legacy_stereo_history(twin, h);
  EXPECT_FALSE(twin.linked);
  for (int n = 30; n < 60; ++n) {
    const auto a = process_legacy_stereo_sample(h, block_at(n), block_at(n, 0.2f), 1);
    const auto b = process_legacy_stereo_sample(twin, block_at(n), block_at(n, 0.2f), 1);
    EXPECT_EQ(a, b);
  }
}

// How a batch job's right channel departs from its left one, and from
// which frame.
struct ChannelPattern {
  const char* name;
  // A plain function pointer, so the pattern lambdas cannot capture anything. Both blocks arrive
  // identical, and the pattern may change either one.
  void (*shape)(OversampledBlock& left, OversampledBlock& right, int frame, std::size_t factor);
};

// The order matters, because the checks at the end of the batch test address these entries by
// position.
const ChannelPattern kChannelPatterns[] = {
    {"alike", [](OversampledBlock&, OversampledBlock&, int, std::size_t) {}},
    {"last_read_value_differs",
     [](OversampledBlock&, OversampledBlock& right, int frame, std::size_t factor) {
       // This is the last value that is read: index 1 at a factor of 2 and index 3 at a factor of
       // 4.
       if (frame >= 20) right[factor - 1] += 0.01f;
     }},
    {"first_value_differs",
     [](OversampledBlock&, OversampledBlock& right, int frame, std::size_t) {
       if (frame >= 30) right[0] = -right[0];
     }},
    {"unread_values_differ",
     [](OversampledBlock&, OversampledBlock& right, int, std::size_t factor) {
       // At a factor of 2 this overwrites indexes 2 and 3. At a factor of 4 the loop does nothing,
       // so the pattern behaves like "alike".
       for (std::size_t k = factor; k < 4; ++k) right[k] = 9.0f;
     }},
    {"signed_zeros",
     [](OversampledBlock& left, OversampledBlock& right, int frame, std::size_t) {
       // The difference lasts for a single frame, so the split has to persist through the
       // identical frames that follow.
       if (frame == 25) {
         left[1] = 0.0f;
         right[1] = -0.0f;
       }
     }},
    {"the_same_nan",
     [](OversampledBlock& left, OversampledBlock& right, int frame, std::size_t) {
       // Ordinary comparison would see a difference here and split. Identical bits must keep the
       // channels linked even though the value is NaN.
       if (frame == 12) left[1] = right[1] = std::nanf("");
     }},
};

// The batch gives each history what its own plain call gives (outputs,
// and when its channels part), whichever way each job's channels depart.
TEST(LegacyStereoBatch, EachHistoryMatchesItsPlainCall) {
  for (const std::uint8_t code : {std::uint8_t{1}, std::uint8_t{2}}) {
    constexpr std::size_t kJobs = std::size(kChannelPatterns);
    std::vector<LegacyStereoHistory> batch;
    std::vector<LegacyStereoHistory> plain;
    for (std::size_t i = 0; i < kJobs; ++i) {
      // Both vectors are filled before any job is made, so the pointers taken into batch below
      // stay valid for the whole loop.
      batch.push_back(new_legacy_stereo_history(code, 79, 0));
      plain.push_back(new_legacy_stereo_history(code, 79, 0));
    }
    const std::size_t factor = batch[0].factor;
    for (int n = 0; n < 40; ++n) {
      std::array<OversampledBlock, kJobs> left;
      std::array<OversampledBlock, kJobs> right;
      std::vector<LegacyStereoJob> jobs;
      for (std::size_t i = 0; i < kJobs; ++i) {
        // Each job starts at a different point of the waveform, so results written to the wrong
        // slot would show up.
        left[i] = block_at(n + static_cast<int>(i));
        right[i] = left[i];
        kChannelPatterns[i].shape(left[i], right[i], n, factor);
        // The gains also differ by job, from 0.5 for the first to 1.125 for the sixth. The job
        // holds pointers to the history and the blocks, which must therefore outlive the batch
        // call.
        jobs.push_back({&batch[i], &left[i], &right[i], 0.5f + 0.125f * static_cast<float>(i)});
      }
      std::vector<std::pair<float, float>> out(kJobs);
      process_legacy_stereo_samples(jobs, out);
      for (std::size_t i = 0; i < kJobs; ++i) {
        const std::string where = std::string(kChannelPatterns[i].name) + " x" + std::to_string(factor) +
                                  " frame " + std::to_string(n);
        const auto [l, r] = process_legacy_stereo_sample(plain[i], left[i], right[i], jobs[i].gain);
        // Comparing bits is needed here because one pattern feeds in a NaN, which would fail an
        // ordinary equality check even when both results agree.
        EXPECT_TRUE(base::same_bits(out[i].first, l)) << where;
        EXPECT_TRUE(base::same_bits(out[i].second, r)) << where;
        EXPECT_EQ(batch[i].linked, plain[i].linked) << where;
      }
    }
    // Each pattern that parts the channels has parted them by the end.
    EXPECT_TRUE(batch[0].linked);
    EXPECT_FALSE(batch[1].linked);
    EXPECT_FALSE(batch[2].linked);
    EXPECT_TRUE(batch[3].linked);
    EXPECT_FALSE(batch[4].linked);
    EXPECT_TRUE(batch[5].linked);
  }
}

// Quality codes 2 and 1 give factors 4 and 2, so their histories cannot be exchanged. The copy
// must stop the program instead of converting between them.
TEST(LegacyStereoHistoryDeathTest, ATwinOfAnotherLayoutStops) {
  const LegacyStereoHistory h = new_legacy_stereo_history(2, 79, 0);
  LegacyStereoHistory other = new_legacy_stereo_history(1, 79, 0);
  EXPECT_DEATH(copy_legacy_stereo_history(other, h), "another layout");
}

}  // namespace
}  // namespace velloran::synth
