// The stereo image and the chorus, phaser and soft clipper bindings: their
// settings, ramps and refresh rules, one state at a time.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/graph/modulation_bindings.hpp"

namespace velloran::fx {
namespace {

// width, bass Hz, bass slope, mid trim, shelf Hz, shelf dB, monitor, gain.
std::vector<double> image_values(double width = 1, double bass = 0, double slope = 0, double monitor = 0) {
  // Mid trim, shelf gain and output gain stay at 0 dB, so a test moves only what it names. Cases
  // that need one of those write out all eight values in this order.
  return {width, bass, slope, 0, 3500, 0, monitor, 0};
}

TEST(StereoImage, DefaultsPassTheInputUnchanged) {
  StereoImage image = new_stereo_image(image_values(), 48000.0f);
  // These samples are short binary fractions, so sums and halves of them are exact in float and
  // the test can ask for bit equality.
  for (const auto& [l, r] : std::vector<std::pair<float, float>>{{0.5f, -0.25f}, {0.75f, 0.125f}, {-1.0f, 1.0f}}) {
    const auto [ol, orr] = process_stereo_image(image, l, r);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(orr, r);
  }
}

// One frame through a freshly built image. The name becomes the test's suffix, where GoogleTest
// accepts only letters, digits and underscores and wants no duplicates, hence spellings such as
// Monitor1Point4.
struct ImageCase {
  std::string name;
  std::vector<double> values;
  float left, right;
  float want_left, want_right;
};
class StereoImageFrame : public ::testing::TestWithParam<ImageCase> {};

TEST_P(StereoImageFrame, GivesThePair) {
  StereoImage image = new_stereo_image(GetParam().values, 48000.0f);
  // Only the first frame is checked, so each case also relies on a new image starting at its
  // values instead of ramping to them.
  const auto [l, r] = process_stereo_image(image, GetParam().left, GetParam().right);
  EXPECT_FLOAT_EQ(l, GetParam().want_left);
  EXPECT_FLOAT_EQ(r, GetParam().want_right);
}

// The pair 0.75, 0.25 has mean 0.5 and half difference 0.25. Width 2 gives 0.5 + 0.5 = 1 and 0.5 -
// 0.5 = 0, monitor 1 puts 0.5 on both sides and monitor 2 puts 0.25 on both. The last case's gain
// of about -6.02 dB is a factor of one half.
INSTANTIATE_TEST_SUITE_P(
    Cases, StereoImageFrame,
    ::testing::Values(ImageCase{"WidthZeroIsTheMean", image_values(0), 0.75f, 0.25f, 0.5f, 0.5f},
                      ImageCase{"WidthTwoDoublesTheSide", image_values(2), 0.75f, 0.25f, 1.0f, 0.0f},
                      ImageCase{"MonitorSideOfMonoIsSilence", image_values(1, 0, 0, 2), 0.6f, 0.6f, 0.0f, 0.0f},
                      ImageCase{"MonitorMidIsTheMean", image_values(1, 0, 0, 1), 0.75f, 0.25f, 0.5f, 0.5f},
                      ImageCase{"Monitor1Point4CountsAs1", image_values(1, 0, 0, 1.4), 0.75f, 0.25f, 0.5f, 0.5f},
                      ImageCase{"Monitor1Point5CountsAs2", image_values(1, 0, 0, 1.5), 0.75f, 0.25f, 0.25f, 0.25f},
                      ImageCase{"NotFiniteChannelIsSilence", image_values(), NAN, 0.5f, 0.0f, 0.5f},
                      ImageCase{"GainTrims", {1, 0, 0, 0, 3500, 0, 0, -6.020599913279624}, 0.5f, 0.25f, 0.25f,
                                0.125f}),
    [](const auto& info) { return info.param.name; });

// Slope 0.5 rounds up to 1, and the tiny bass frequency and mid trim become exactly 0. The shelf
// at 30000 Hz is cut to 12000 at a 48000 Hz rate but to 3600, which is 0.45 of the rate, at 8000.
// A list that ends before the shelf entry gets 3500 for it.
TEST(StereoImage, SanitizingRoundsTheSlopeAndClampsTheShelf) {
  const std::vector<double> values = {1, 0.0000001, 0.5, 1e-10, 30000, 0, 0, 0};
  const StereoImageSettings s = sanitize_stereo_image_settings(values, 48000.0);
  EXPECT_EQ(s.bass_slope, 1.0);
  EXPECT_EQ(s.bass_cutoff_hz, 0.0);
  EXPECT_EQ(s.mid_trim_db, 0.0);
  EXPECT_EQ(s.shelf_hz, 12000.0);
  EXPECT_EQ(sanitize_stereo_image_settings(values, 8000.0).shelf_hz, 3600.0);
  const std::vector<double> short_list = {0.5};
  EXPECT_EQ(sanitize_stereo_image_settings(short_list, 48000.0).shelf_hz, 3500.0);
}

TEST(StereoImage, BassMonoFadesInOver384FramesAndOutClearingItsStates) {
  StereoImage image = new_stereo_image(image_values(), 48000.0f);
  EXPECT_EQ(image.ramp_length, 384u);
  update_stereo_image(image, image_values(1, 120));
  // 384 frames are 8 ms at 48000 Hz. One frame before the end the amount must still be short of 1,
  // and the last frame has to land on 1 exactly, with no rounding residue.
  for (int i = 0; i < 383; ++i) process_stereo_image(image, 0.5f, -0.5f);
  EXPECT_LT(image.bass_amount.current, 1.0);
  EXPECT_GT(image.bass_amount.current, 0.99);
  process_stereo_image(image, 0.5f, -0.5f);
  EXPECT_EQ(image.bass_amount.current, 1.0);
  // Opposite samples give the filter a side signal to hold. Without a nonzero state here, the
  // check for cleared states at the end would prove nothing.
  EXPECT_NE(image.bass[0].s1, 0.0);
  update_stereo_image(image, image_values(1, 0));
  for (int i = 0; i < 383; ++i) process_stereo_image(image, 0.5f, -0.5f);
  // The filter still holds its state while the fade out runs. It is cleared only on the frame
  // where the amount reaches 0, so the part of the signal still being faded is not cut off early.
  EXPECT_NE(image.bass[0].s1, 0.0);
  process_stereo_image(image, 0.5f, -0.5f);
  EXPECT_EQ(image.bass_amount.current, 0.0);
  for (const ImageSection& section : image.bass) {
    EXPECT_EQ(section.s1, 0.0);
    EXPECT_EQ(section.s2, 0.0);
  }
}

TEST(StereoImage, ANewImageStartsAtItsValuesWithoutARamp) {
  StereoImage image = new_stereo_image(image_values(1, 0, 0, 2), 48000.0f);
  // Side only from the first frame on.
  const auto [l, r] = process_stereo_image(image, 0.75f, 0.25f);
  // A ramp from the normal output would give a first frame near 0.75 and 0.25. Equal values of
  // 0.25, the half difference, show that the monitor choice already holds in full.
  EXPECT_FLOAT_EQ(l, 0.25f);
  EXPECT_FLOAT_EQ(r, 0.25f);
}

TEST(StereoImage, ShelfZeroDbIsOffWhateverItsFrequency) {
  StereoImage image = new_stereo_image(std::vector<double>{1, 0, 0, 0, 2000, 0, 0, 0}, 48000.0f);
  // Only the shelf frequency moves. At 0 dB the amplitude is exactly 1, so the frame right after
  // the update must still return the input bit for bit, without a filter or a ramp touching it.
  update_stereo_image(image, std::vector<double>{1, 0, 0, 0, 5000, 0, 0, 0});
  EXPECT_EQ(image.shelf_amplitude, 1.0);
  const auto [l, r] = process_stereo_image(image, 0.5f, -0.25f);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(r, -0.25f);
}

// voices, rate, depth, spread, mix, base delay, maximum excursion.
TEST(ChorusBinding, OneVoiceAtDepthZeroDelaysExactly480Samples) {
  // Depth 0 stops the sweep and mix 1 leaves only the delayed voice, so the base delay of 10 ms
  // becomes 10 * 48 = 480 samples.
  ChorusPair pair = new_chorus(chorus_line_length(48000.0f), 48000.0f, std::vector<double>{1, 0.8, 0, 0.7, 1, 10, 6});
  std::vector<float> out;
  for (int i = 0; i < 1200; ++i) {
    // The squared index modulo 977 scatters the phase, so neighbouring samples differ and a delay
    // that is off by one fails. The single impulse at frame 3 never repeats, which pins the delay
    // down further.
    const float x = std::sin(0.01f * static_cast<float>(i * i % 977)) + (i == 3 ? 1.0f : 0.0f);
    out.push_back(process_chorus_frame(pair, x, -x).first);
  }
  for (int i = 0; i < 1200; ++i) {
    // The expected value is the same formula moved by 480 frames, with silence before it. Exact
    // equality also demands that a whole-sample delay adds no interpolation error.
    const float x = i >= 480 ? std::sin(0.01f * static_cast<float>((i - 480) * (i - 480) % 977)) +
                                   (i - 480 == 3 ? 1.0f : 0.0f)
                             : 0.0f;
    ASSERT_EQ(out[i], x) << i;
  }
}

TEST(ChorusBinding, MixZeroReturnsTheInput) {
  // Three voices at full depth keep the delayed path moving, so exact equality shows that at mix 0
  // none of it leaks into the output.
  ChorusPair pair = new_chorus(chorus_line_length(48000.0f), 48000.0f, std::vector<double>{3, 2, 1, 0.7, 0, 14, 6});
  for (int i = 0; i < 500; ++i) {
    const float x = std::sin(static_cast<float>(i) * 0.05f);
    const auto [l, r] = process_chorus_frame(pair, x, 0.5f * x);
    ASSERT_EQ(l, x);
    ASSERT_EQ(r, 0.5f * x);
  }
}

TEST(ChorusBinding, VoicesAreHeldTo1Through4) {
  EXPECT_EQ(sanitize_chorus_settings({0, 1, 1, 1, 1, 10, 6}).voices, 1u);
  EXPECT_EQ(sanitize_chorus_settings({9, 1, 1, 1, 1, 10, 6}).voices, 4u);
  // A negative count must be held to 1 before it turns into an unsigned number, or it could wrap
  // to a huge one. This case goes through the constructor to show that it applies the same limits.
  ChorusPair pair = new_chorus(chorus_line_length(48000.0f), 48000.0f, std::vector<double>{-2, 1, 1, 1, 1, 10, 6});
  EXPECT_EQ(pair.left.settings.voices, 1u);
}

TEST(ChorusBinding, AChangeBelowOneFloatStepLeavesTheEngines) {
  const std::vector<double> values = {3, 0.8, 0.5, 0.7, 0.35, 14, 6};
  ChorusPair pair = new_chorus(chorus_line_length(48000.0f), 48000.0f, values);
  std::vector<double> nudged = values;
  // Near 0.5 neighbouring floats lie about 6e-8 apart, so 0.5 + 1e-12 is still 0.5f in single
  // precision. The change must count as none, and the marker in the left engine survives.
  nudged[2] = 0.5 + 1e-12;
  pair.left.depth_target = 0.25f;  // a marker the engines' update would overwrite
  update_chorus(pair, nudged);
  EXPECT_EQ(pair.left.depth_target, 0.25f);
  // 0.6 is a different float, so the update writes the depth into both engines and replaces the
  // marker.
  nudged[2] = 0.6;
  update_chorus(pair, nudged);
  EXPECT_EQ(pair.left.depth_target, 0.6f);
  EXPECT_EQ(pair.right.depth_target, 0.6f);
}

// rate, depth, feedback, mix.
TEST(PhaserBinding, DepthZeroParksTheSweepWhateverTheRate) {
  // The rates differ by a factor of 1600. Equal output over 4000 frames shows that at depth 0 the
  // sweep's phase has no influence on the filters.
  PhaserPair slow = new_phaser(4, 48000.0f, std::vector<double>{0.01, 0, 0, 1});
  PhaserPair fast = new_phaser(4, 48000.0f, std::vector<double>{16, 0, 0, 1});
  for (int i = 0; i < 4000; ++i) {
    const float x = std::sin(static_cast<float>(i) * 0.2f);
    ASSERT_EQ(process_phaser_frame(slow, x, x).first, process_phaser_frame(fast, x, x).first) << i;
  }
}

TEST(PhaserBinding, DepthZeroIsAnAllPassChainAt1100Hz) {
  PhaserPair pair = new_phaser(4, 48000.0f, std::vector<double>{5, 0, 0, 1});
  // RBJ all-pass sections, Q 1, at 1100 Hz in direct form.
  const double w = 2.0 * M_PI * 1100.0 / 48000.0;
  const double alpha = std::sin(w) / 2.0, c = std::cos(w);
  // An all-pass biquad has mirrored coefficients. After division by 1 + alpha, b2 is 1, a1 equals
  // b1 and a2 equals b0, so these two numbers describe the whole section.
  const double b0 = (1 - alpha) / (1 + alpha), b1 = -2 * c / (1 + alpha);
  std::array<std::array<double, 4>, 4> h{};  // x1, x2, y1, y2 per stage
  for (int n = 0; n < 3000; ++n) {
    // After the opening impulse, a smaller one every 101 frames keeps the sections excited, so the
    // comparison does not run on a decayed tail.
    const float x = n == 0 ? 1.0f : (n % 101 == 0 ? 0.5f : 0.0f);
    double v = x;
    // Each stage's output is the next one's input, as in the phaser's four-stage chain. The array
    // size must match the stage count passed to new_phaser.
    for (auto& s : h) {
      const double y = b0 * v + b1 * s[0] + s[1] - b1 * s[2] - b0 * s[3];
      s = {v, s[0], y, s[2]};
      v = y;
    }
    ASSERT_NEAR(process_phaser_frame(pair, x, x).first, v, 1e-5) << n;
  }
}

TEST(PhaserBinding, FeedbackAddsPoint3TimesFeedbackTimesDryWithoutRecirculating) {
  PhaserPair plain = new_phaser(6, 48000.0f, std::vector<double>{0.3, 0.8, 0, 1});
  PhaserPair fed = new_phaser(6, 48000.0f, std::vector<double>{0.3, 0.8, 0.9, 1});
  for (int i = 0; i < 3000; ++i) {
    const float x = std::sin(static_cast<float>(i) * 0.07f);
    const float a = process_phaser_frame(plain, x, x).first;
    const float b = process_phaser_frame(fed, x, x).first;
    // Both phasers sweep alike, so their difference is what feedback adds: 0.27 times the current
    // input here. If the output were fed back, the difference would also depend on earlier samples
    // and leave this tolerance.
    ASSERT_NEAR(b - a, 0.3f * 0.9f * x, 1e-6f) << i;
  }
}

TEST(PhaserBinding, MixZeroReturnsTheInputAndBothChannelsAgree) {
  PhaserPair off = new_phaser(12, 48000.0f, std::vector<double>{2, 1, 0.5, 0});
  PhaserPair on = new_phaser(3, 48000.0f, std::vector<double>{2, 1, 0.5, 0.7});
  for (int i = 0; i < 2000; ++i) {
    const float x = std::cos(static_cast<float>(i) * 0.011f);
    EXPECT_EQ(process_phaser_frame(off, x, -x).first, x);
    // With the same input on both sides, exact equality means that the two channels sweep in step,
    // with no phase offset between them.
    const auto [l, r] = process_phaser_frame(on, x, x);
    ASSERT_EQ(l, r);
  }
}

TEST(PhaserBinding, APureChainHasUnitMagnitude) {
  // mix 1, feedback 0, depth 0: a fixed all-pass at 1100 Hz; a sine keeps
  // its amplitude.
  PhaserPair pair = new_phaser(8, 48000.0f, std::vector<double>{0.3, 0, 0, 1});
  float peak = 0;
  for (int i = 0; i < 48000; ++i) {
    const float y = process_phaser_frame(pair, std::sin(2.0f * 3.1415927f * 500.0f * i / 48000.0f), 0).first;
    // The first half second is skipped so that the chain's start-up transient does not count as
    // the peak. A 500 Hz sine has 96 samples per period at this rate, so a sample falls close to
    // each crest.
    if (i > 24000) peak = std::max(peak, std::fabs(y));
  }
  EXPECT_NEAR(peak, 1.0f, 1e-3f);
}

TEST(PhaserBinding, RefreshAppliesOnlyAChangedPair) {
  PhaserPair pair = new_phaser(4, 48000.0f, std::vector<double>{0.3, 0.8, 0.5, 0.6});
  pair.left.depth = 0.1f;  // marker
  update_phaser(pair, std::vector<double>{0.3, 0.8, 0.5, 0.6});
  EXPECT_EQ(pair.left.depth, 0.1f);
  // Only the mix differs, yet the update rewrites the whole setting, which is why the marked depth
  // returns to 0.8. The right channel is checked for the new mix because both engines must receive
  // it.
  update_phaser(pair, std::vector<double>{0.3, 0.8, 0.5, 0.7});
  EXPECT_EQ(pair.left.depth, 0.8f);
  EXPECT_EQ(pair.right.mix, 0.7f);
}

TEST(SoftClipperBinding, DriveIsDecibelsInSinglePrecisionAndRefreshes) {
  SoftClipperPair pair = new_soft_clipper(SoftClipperMode::Hard, std::vector<double>{6.0, 0.5});
  EXPECT_EQ(pair.left.drive, std::pow(10.0f, 6.0f / 20.0f));
  EXPECT_EQ(pair.right.level, 0.5f);
  // 6 dB is a gain of about 1.995, so 0.9 rises to about 1.8, is clipped to 1 and is then scaled
  // by the level to 0.5. At 0 dB and level 1 below, -0.1 passes exactly, and the mode chosen at
  // construction stays.
  EXPECT_EQ(process_soft_clipper_frame(pair, 0.9f, -0.1f).first, 0.5f);
  update_soft_clipper(pair, std::vector<double>{0.0, 1.0});
  EXPECT_EQ(process_soft_clipper_frame(pair, 0.9f, -0.1f).second, -0.1f);
  EXPECT_EQ(pair.right.mode, SoftClipperMode::Hard);
}

}  // namespace
}  // namespace velloran::fx
