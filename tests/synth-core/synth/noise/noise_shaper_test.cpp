// Noise shaper: band edges, both section designs against scipy, the slope-0
// identity, retuning against a fresh build, non-finite recovery, and the
// retune kernels of every level bit for bit.

#include "synth-core/synth/noise/noise_shaper.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "support/python_reference.hpp"

namespace velloran::synth {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// scipy rows (b0 b1 b2 1 a1 a2) of the shaper's active sections.
std::vector<std::array<double, 6>> sos_rows(const NoiseShaper& shaper) {
  std::vector<std::array<double, 6>> rows;
  // A tilt section is first order, so its b2 and a2 columns are zero; a physical section fills all
  // six.
  if (const auto* tilt = std::get_if<TiltShaper>(&shaper.design)) {
    for (std::size_t k = 0; k < tilt->section_count; ++k) {
      const TiltSection& s = tilt->sections[k];
      rows.push_back({s.b0, s.b1, 0.0, 1.0, s.a1, 0.0});
    }
  } else {
    const auto& phys = std::get<PhysicalShaper>(shaper.design);
    for (std::size_t k = 0; k < phys.section_count; ++k) {
      const NoiseSectionCoefficients& s = phys.sections[k];
      rows.push_back({s.b0, s.b1, s.b2, 1.0, s.a1, s.a2});
    }
  }
  return rows;
}

// Writes the row count first, then six numbers per row. The hexadecimal form carries each double
// exactly, so the reference script works on the same bits as the shaper and no decimal rounding
// enters the comparison.
std::string sos_words(const std::vector<std::array<double, 6>>& rows) {
  std::string out = fmt::format("{}", rows.size());
  for (const auto& row : rows) {
    for (double v : row) out += fmt::format(" {:a}", v);
  }
  return out;
}

// Splits at single spaces. For the last word find returns npos, which min turns into the line's
// length; at then becomes length + 1 and ends the loop. In "0x1p+0 0x1p+1", of length 13, the
// words end at 6 and 13. Two spaces in a row would hand an empty word to the number parser.
std::vector<double> parse_line(const std::string& line) {
  std::vector<double> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    out.push_back(test::parse_hex_double(line.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

// Sends one request line: the rate, the number of frequencies, the frequencies, then the rows. The
// magnitudes come back in the order of freqs. Without a reply the result is empty, so callers must
// assert its size before they index it.
std::vector<double> scipy_magnitudes(double fs, const std::vector<double>& freqs,
                                     const std::vector<std::array<double, 6>>& rows) {
  std::string request = fmt::format("freqz {:a} {}", fs, freqs.size());
  for (double f : freqs) request += fmt::format(" {:a}", f);
  request += fmt::format(" {}", sos_words(rows));
  const auto lines = test::run_python_reference(VELLORAN_NOISE_REFERENCE_SCRIPT, {request});
  // An ASSERT macro returns void and cannot stand in a function that returns a vector, hence
  // EXPECT here and the explicit empty case below.
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? std::vector<double>{} : parse_line(lines[0]);
}

double decibels(double magnitude) { return 20.0 * std::log10(magnitude); }

NoiseControls defaults() { return {}; }

// expected_db[i] belongs to freqs[i]. The test loops over freqs alone, so expected_db needs at
// least as many entries. tolerance_db covers how far the stepped cascade may stray from the listed
// values.
struct ResponseCase {
  std::string name;
  bool physical;
  std::uint8_t sections;
  NoiseControls controls;
  std::vector<double> freqs;
  std::vector<double> expected_db;
  double tolerance_db;
};

class NoiseResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(NoiseResponse, MatchesTheSlopeUnderScipy) {
  const ResponseCase& c = GetParam();
  const NoiseShaper shaper = new_noise_shaper(c.sections, c.controls, c.physical, 48000.0f);
  const auto magnitudes = scipy_magnitudes(48000.0, c.freqs, sos_rows(shaper));
  // Fatal, because the loop below indexes magnitudes by the positions of freqs.
  ASSERT_EQ(magnitudes.size(), c.freqs.size());
  for (std::size_t i = 0; i < c.freqs.size(); ++i) {
    EXPECT_NEAR(decibels(magnitudes[i]), c.expected_db[i], c.tolerance_db) << c.freqs[i] << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Designs, NoiseResponse,
    ::testing::Values(
        ResponseCase{"ColoredDefaults32", false, 32, defaults(), {1000.0, 100.0, 10000.0}, {0.0, 10.0, -10.7}, 0.05},
        ResponseCase{"ColoredDefaults8", false, 8, defaults(), {1000.0, 100.0, 10000.0}, {0.0, 10.1, -10.6}, 0.05},
        // -3 dB per octave, ten octaves around 1 kHz: about +/- 10 dB over 3.32 octaves.
        ResponseCase{"PhysicalDefaults32", true, 32, defaults(), {1000.0, 100.0, 10000.0},
                     {0.0, 10.0, -10.0}, 0.3},
        ResponseCase{"ColoredRising", false, 32, NoiseControls{6.0f, 20.0f, 20000.0f, 1000.0f}, {1000.0, 250.0},
                     {0.0, -12.04}, 0.2}),
    [](const auto& info) { return info.param.name; });

// The cases above accept 0.05 dB at 1 kHz, which is about 0.6 percent. This one asks for unity to
// 1e-12 in plain magnitude, so the gain must be normalised at the reference itself and not merely
// near it.
TEST(NoiseResponse, ColoredUnityAtTheReferenceWithinRounding) {
  const NoiseShaper shaper = new_noise_shaper(32, defaults(), false, 48000.0f);
  const auto magnitudes = scipy_magnitudes(48000.0, {1000.0}, sos_rows(shaper));
  ASSERT_EQ(magnitudes.size(), 1u);
  EXPECT_NEAR(magnitudes[0], 1.0, 1e-12);
}

// Builds a single section by calling the retune function directly, without a shaper around it. The
// frequencies 1 Hz and 20 kHz stand for the two ends of the shelf.
TEST(NoiseResponse, OnePhysicalSectionFollowsTheAnalogueShelf) {
  NoiseSectionShapes poles{};
  NoiseSections sections{};
  const double centre = 1000.0;
  const double s = std::sin(kPi * 1000.0 / 48000.0);
  // The request holds a pointer to centre, which must outlive the call. The squared sine belongs
  // to 1 kHz, the same frequency as the centre, so unity gain is expected there. The last field
  // asks for a build from scratch, since poles holds nothing yet.
  NoiseRetuneRequest request{&centre, 48000.0, 1.5, s * s, 1, true};
  retune_noise_sections(request, poles, sections);
  const NoiseSectionCoefficients& c = sections[0];
  const auto magnitudes =
      scipy_magnitudes(48000.0, {1000.0, 1.0, 20000.0}, {{c.b0, c.b1, c.b2, 1.0, c.a1, c.a2}});
  ASSERT_EQ(magnitudes.size(), 3u);
  EXPECT_NEAR(magnitudes[0], 1.0, 1e-9);
  EXPECT_NEAR(magnitudes[1], 1.1767, 5e-4);
  EXPECT_NEAR(magnitudes[2], 0.7857, 5e-4);
}

// The running filter is the cascade scipy filters with, for both designs.
TEST(NoiseResponse, RunningFilterMatchesSosfilt) {
  for (bool physical : {false, true}) {
    // The controls and the sample rate all differ from the defaults used elsewhere, so a value
    // fixed for the default case would show.
    NoiseShaper shaper = new_noise_shaper(12, NoiseControls{-4.5f, 50.0f, 12000.0f, 700.0f}, physical, 44100.0f);
    const auto rows = sos_rows(shaper);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
    std::vector<float> input(400);
    for (float& x : input) x = draw(rng);
    // The request holds the rows, the sample count and the samples. Widening a float to double is
    // exact, so both filters get the same input.
    std::string request = fmt::format("filter {} {}", sos_words(rows), input.size());
    for (float x : input) request += fmt::format(" {:a}", static_cast<double>(x));
    const auto lines = test::run_python_reference(VELLORAN_NOISE_REFERENCE_SCRIPT, {request});
    ASSERT_EQ(lines.size(), 1u);
    const auto expected = parse_line(lines[0]);
    ASSERT_EQ(expected.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      // The wide output is compared because rounding to float alone can cost about 3e-8 near 1,
      // more than the tolerance of 1e-9.
      const double got = shape_noise_sample(shaper, input[i]).wide;
      ASSERT_NEAR(got, expected[i], 1e-9) << "physical " << physical << " sample " << i;
    }
  }
}

// A flat slope must return the input itself, not something close to it. The comparisons have no
// tolerance, so a rounding error left by the 32 sections, or one that builds up in their state
// over 1000 samples, fails the test.
TEST(NoiseShaper, SlopeZeroIsAnIdentityInBothDesigns) {
  for (bool physical : {false, true}) {
    NoiseShaper shaper = new_noise_shaper(32, NoiseControls{0.0f, 20.0f, 20000.0f, 1000.0f}, physical, 48000.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
    for (int i = 0; i < 1000; ++i) {
      const float x = draw(rng);
      const ShapedNoise y = shape_noise_sample(shaper, x);
      ASSERT_EQ(y.narrow, x) << "physical " << physical << " sample " << i;
      ASSERT_EQ(y.wide, static_cast<double>(x));
    }
  }
}

// raw holds the controls as a caller gives them, expected the values after cleaning, capping and
// ordering at this sample rate.
struct EdgeCase {
  std::string name;
  NoiseControls raw;
  double sample_rate;
  NoiseControls expected;
};

class NoiseBandEdges : public ::testing::TestWithParam<EdgeCase> {};

// The fields are compared with plain equality, and NaN equals nothing, so a NaN left in a result
// fails as well.
TEST_P(NoiseBandEdges, SanitisesAndOrders) {
  const EdgeCase& c = GetParam();
  const NoiseControls got = resolve_noise_band_edges(c.raw, c.sample_rate);
  EXPECT_EQ(got.slope, c.expected.slope);
  EXPECT_EQ(got.range_start, c.expected.range_start);
  EXPECT_EQ(got.range_end, c.expected.range_end);
  EXPECT_EQ(got.reference, c.expected.reference);
}

// At 16 kHz the end is capped at 7200, which is 0.45 of the rate, and the reference of 9000 comes
// down with it; at 48 kHz the cap of 20000 applies. In the last case the NaN start first becomes
// 20, which is above the end of 10, so the two swap, and the slope of -6.5 is held at -6.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseBandEdges,
    ::testing::Values(
        EdgeCase{"Defaults", {kNaN, kNaN, kNaN, kNaN}, 48000.0, {-3.0103f, 20.0f, 20000.0f, 1000.0f}},
        EdgeCase{"Swapped", {-3.0f, 5000.0f, 200.0f, 1000.0f}, 48000.0, {-3.0f, 200.0f, 5000.0f, 1000.0f}},
        EdgeCase{"EndCappedAt20k", {-3.0f, 20.0f, 30000.0f, 1000.0f}, 48000.0, {-3.0f, 20.0f, 20000.0f, 1000.0f}},
        EdgeCase{"EndCappedAtLowRate", {-3.0f, 20.0f, 30000.0f, 9000.0f}, 16000.0, {-3.0f, 20.0f, 7200.0f, 7200.0f}},
        EdgeCase{"SlopeAndFloor", {9.0f, 0.1f, -4.0f, 0.0f}, 48000.0, {6.0f, 1.0f, 1.0f, 1.0f}},
        EdgeCase{"NaNStartTakesDefaultThenOrders", {-6.5f, kNaN, 10.0f, 1000.0f}, 48000.0,
                 {-6.0f, 10.0f, 20.0f, 1000.0f}}),
    [](const auto& info) { return info.param.name; });

TEST(NoiseShaper, SectionCountIsClampedToOneThroughThirtyTwo) {
  const NoiseShaper none = new_noise_shaper(0, defaults(), false, 48000.0f);
  const NoiseShaper many = new_noise_shaper(33, defaults(), true, 48000.0f);
  EXPECT_EQ(std::get<TiltShaper>(none.design).section_count, 1u);
  EXPECT_EQ(std::get<PhysicalShaper>(many.design).section_count, 32u);
  // A NaN sample rate falls back to 48 kHz.
  EXPECT_EQ(std::get<TiltShaper>(new_noise_shaper(5, defaults(), false, kNaN).design).sample_rate, 48000.0);
}

// After a retune the coefficients are those of a shaper built with the new
// controls, and the filter state carries on (no click).
TEST(NoiseShaper, RetuneEqualsAFreshBuildAndKeepsState) {
  // The moves are applied one after another to the same shaper, so each starts from the
  // coefficients the last one left. They cover a plan that is kept as well as one that is rebuilt.
  const std::vector<NoiseControls> moves = {
      {-1.5f, 20.0f, 20000.0f, 1000.0f},   // slope only: the plan stays
      {-1.5f, 20.0f, 20000.0f, 440.0f},    // reference only
      {2.0f, 80.0f, 9000.0f, 440.0f},      // range: replanned
  };
  for (bool physical : {false, true}) {
    NoiseShaper shaper = new_noise_shaper(20, defaults(), physical, 48000.0f);
    // Alternating unequal values leave non-zero filter state behind for the check at the end of
    // each move.
    for (int i = 0; i < 50; ++i) shape_noise_sample(shaper, i % 2 ? 0.5f : -0.25f);
    for (const NoiseControls& move : moves) {
      NoiseShaper fresh = new_noise_shaper(20, move, physical, 48000.0f);
      retune_noise_shaper(shaper, move);
      const auto got = sos_rows(shaper);
      const auto want = sos_rows(fresh);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        for (std::size_t j = 0; j < 6; ++j) {
          // Compares bits, not values: a retune must take the same arithmetic path as a fresh
          // build, down to the sign of a zero.
          EXPECT_TRUE(base::same_bits(got[k][j], want[k][j])) << physical << " section " << k << " coef " << j;
        }
      }
      // State survives: the next output differs from a fresh (silent) build's.
      NoiseShaper copy = shaper;
      EXPECT_NE(shape_noise_sample(copy, 0.0f).wide, 0.0);
      EXPECT_EQ(shape_noise_sample(fresh, 0.0f).wide, 0.0);
    }
  }
}

TEST(NoiseShaper, UnchangedControlsDoNotRetune) {
  NoiseShaper shaper = new_noise_shaper(8, defaults(), true, 48000.0f);
  auto& phys = std::get<PhysicalShaper>(shaper.design);
  phys.sections[0].b0 = 42.0;  // a retune would overwrite it
  // The two NaN fields resolve to their defaults and the other two already equal them, so the
  // comparison with the current controls must be made on resolved values. Comparing the raw ones
  // would see a change, since NaN differs even from itself.
  retune_noise_shaper(shaper, NoiseControls{kNaN, kNaN, 20000.0f, 1000.0f});
  EXPECT_EQ(phys.sections[0].b0, 42.0);
}

TEST(NoiseShaper, NonFiniteOutputRestartsFromSilence) {
  for (bool physical : {false, true}) {
    NoiseShaper shaper = new_noise_shaper(4, defaults(), physical, 48000.0f);
    for (int i = 0; i < 20; ++i) shape_noise_sample(shaper, 0.75f);
    if (auto* tilt = std::get_if<TiltShaper>(&shaper.design)) {
      // Puts the infinity in the middle of the cascade, in section 2 of 4, so the sections after
      // it take in the bad value too.
      tilt->sections[2].state = std::numeric_limits<double>::infinity();
    } else {
      std::get<PhysicalShaper>(shaper.design).sections[2].s1 = std::numeric_limits<double>::infinity();
    }
    const ShapedNoise blown = shape_noise_sample(shaper, 0.75f);
    // The sample that blows up is replaced by zero in both widths.
    EXPECT_EQ(blown.wide, 0.0);
    EXPECT_EQ(blown.narrow, 0.0f);
    NoiseShaper silent = new_noise_shaper(4, defaults(), physical, 48000.0f);
    // Equality with a new shaper shows that the whole state was cleared, not only the section that
    // held the infinity. Both shapers take the same input here, so their states still match for
    // the next check, where one gets NaN and the other 0.
    EXPECT_EQ(shape_noise_sample(shaper, 0.75f).wide, shape_noise_sample(silent, 0.75f).wide);
    // A non-finite input counts as silence.
    EXPECT_EQ(shape_noise_sample(silent, kNaN).wide, shape_noise_sample(shaper, 0.0f).wide);
  }
}

TEST(NoiseShaper, CopyKeepsTheDestinationKernel) {
  NoiseShaper source = new_noise_shaper(16, NoiseControls{-2.0f, 30.0f, 15000.0f, 500.0f}, true, 48000.0f);
  for (int i = 0; i < 10; ++i) shape_noise_sample(source, 0.3f);
  NoiseShaper target = new_noise_shaper(16, defaults(), true, 48000.0f);
  // Forced to Portable so that it can differ from the kernel the source picked for 16 sections on
  // this processor.
  std::get<PhysicalShaper>(target.design).retune_kernel = NoiseRetuneKernel::Portable;
  copy_noise_shaper(target, source);
  EXPECT_EQ(std::get<PhysicalShaper>(target.design).retune_kernel, NoiseRetuneKernel::Portable);
  // Source and target now run in step. Equal outputs over several samples need both the
  // coefficients and the filter state to have been copied.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(shape_noise_sample(target, 0.1f).wide, shape_noise_sample(source, 0.1f).wide);
  }
}

// ---- retune kernels ----

struct KernelCase {
  std::string name;
  NoiseRetuneKernel kernel;
  dsp::KernelLevel level;
};

class NoiseRetuneKernels : public ::testing::TestWithParam<KernelCase> {};

TEST_P(NoiseRetuneKernels, AgreeWithThePortableKernelBitForBit) {
  const KernelCase& c = GetParam();
  // This has to come before any kernel call, since running instructions the processor lacks would
  // end the whole test program.
  if (!dsp::cpu_supports(c.level)) {
    GTEST_SKIP() << "this processor has no " << dsp::kernel_level_name(c.level) << "; the " << c.name
                 << " retune kernel is not tested here";
  }
  std::mt19937_64 rng(5);
  // Frequencies are drawn evenly in their logarithm, from 0.5 Hz to 640 kHz, while the rates below
  // run from 8 kHz to 1.536 MHz. Some centres therefore lie above half the sample rate, and the
  // kernels must agree there too.
  std::uniform_real_distribution<double> log_freq(std::log(0.5), std::log(640000.0));
  std::uniform_real_distribution<double> log_ratio(-3.0, 3.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    // Runs through 1 to 32 again and again, so each count is tried at least six times, including
    // those that leave a partly filled vector at the end.
    const std::size_t count = 1 + trial % kMaxNoiseSections;
    std::array<double, kMaxNoiseSections> freqs{};
    for (std::size_t i = 0; i < count; ++i) freqs[i] = std::exp(log_freq(rng));
    // Each seventh trial uses a ratio of exactly 1, which a random draw would hardly give; the
    // others span about 0.05 to 20.
    const double ratio = trial % 7 == 0 ? 1.0 : std::exp(log_ratio(rng));
    const double s = std::sin(kPi * unit(rng) * 0.45);
    NoiseRetuneRequest request{freqs.data(), 8000.0 + unit(rng) * 1528000.0, ratio, s * s, count, true};
    NoiseSectionShapes want_shapes{}, got_shapes{};
    NoiseSections want{}, got{};
    // A retune must leave the filter state alone. A different s1 in each section shows a state
    // that was lost or moved to another lane.
    for (std::size_t i = 0; i < count; ++i) want[i].s1 = got[i].s1 = static_cast<double>(i);
    retune_noise_sections(request, want_shapes, want);
    run_noise_retune_kernel(c.kernel, request, got_shapes, got);
    // Then a retune from the stored poles with another ratio.
    NoiseRetuneRequest again = request;
    // Without from_scratch the kernel takes the poles stored in the shapes, so this call depends
    // on the one before. Each side keeps its own shapes, so a wrong pole stored by the kernel
    // spreads into its second result.
    again.from_scratch = false;
    again.ratio = ratio * 1.25;
    // The second retune works on copies, which keeps the first results for the comparison below.
    NoiseSections want2 = want, got2 = got;
    retune_noise_sections(again, want_shapes, want2);
    run_noise_retune_kernel(c.kernel, again, got_shapes, got2);
    for (std::size_t i = 0; i < count; ++i) {
      // Shapes are compared after both retunes, so they must match as the second one left them.
      const auto& a = want_shapes[i];
      const auto& b = got_shapes[i];
      ASSERT_TRUE(base::same_bits(a.s0, b.s0) && base::same_bits(a.s1, b.s1) && base::same_bits(a.s2, b.s2) &&
                  base::same_bits(a.w, b.w))
          << "shape " << i << " of " << count;
      for (const auto* pair : {&want, &want2}) {
        const NoiseSections& w = *pair;
        // Picks the kernel's result that belongs to the same pass as the expected one.
        const NoiseSections& g = pair == &want ? got : got2;
        const double wv[7] = {w[i].a1, w[i].a2, w[i].s1, w[i].s2, w[i].b0, w[i].b1, w[i].b2};
        const double gv[7] = {g[i].a1, g[i].a2, g[i].s1, g[i].s2, g[i].b0, g[i].b1, g[i].b2};
        for (int j = 0; j < 7; ++j) {
          ASSERT_TRUE(base::same_bits(wv[j], gv[j])) << "section " << i << " of " << count << " value " << j;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, NoiseRetuneKernels,
                         ::testing::Values(KernelCase{"Avx", NoiseRetuneKernel::Avx, dsp::KernelLevel::Avx},
                                           KernelCase{"Avx512", NoiseRetuneKernel::Avx512,
                                                      dsp::KernelLevel::Avx512f}),
                         [](const auto& info) { return info.param.name; });

// cap is the highest level that selection may use, whatever the processor offers beyond it.
struct SelectionCase {
  std::string name;
  dsp::KernelLevel cap;
  std::size_t count;
  NoiseRetuneKernel expected;
};

class NoiseRetuneSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(NoiseRetuneSelection, FollowsCountAndLevel) {
  const SelectionCase& c = GetParam();
  if (!dsp::cpu_supports(c.cap)) {
    GTEST_SKIP() << "this processor has no " << dsp::kernel_level_name(c.cap) << "; selection at it is not tested";
  }
  // Holds for the rest of the test and has to stand before the shaper is built, since the shaper
  // stores the kernel chosen at that moment.
  const dsp::ScopedKernelLevel forced(c.cap);
  EXPECT_EQ(select_noise_retune_kernel(c.count), c.expected);
  const NoiseShaper shaper = new_noise_shaper(static_cast<std::uint8_t>(c.count), defaults(), true, 48000.0f);
  EXPECT_EQ(std::get<PhysicalShaper>(shaper.design).retune_kernel, c.expected);
}

// An AVX register holds four doubles and an AVX-512 register eight. Three sections fill neither
// and stay portable, four to seven use Avx, and eight reach Avx512 unless the cap forbids it.
// Under the Sse2 cap even 32 sections stay portable.
INSTANTIATE_TEST_SUITE_P(
    Table, NoiseRetuneSelection,
    ::testing::Values(SelectionCase{"ThreeSectionsPortable", dsp::KernelLevel::Avx512f, 3, NoiseRetuneKernel::Portable},
                      SelectionCase{"FourSectionsAvx", dsp::KernelLevel::Avx512f, 4, NoiseRetuneKernel::Avx},
                      SelectionCase{"SevenSectionsAvx", dsp::KernelLevel::Avx512f, 7, NoiseRetuneKernel::Avx},
                      SelectionCase{"EightSectionsAvx512", dsp::KernelLevel::Avx512f, 8, NoiseRetuneKernel::Avx512},
                      SelectionCase{"EightSectionsCappedAvx2", dsp::KernelLevel::Avx2, 8, NoiseRetuneKernel::Avx},
                      SelectionCase{"ScalarCap", dsp::KernelLevel::Sse2, 32, NoiseRetuneKernel::Portable}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
