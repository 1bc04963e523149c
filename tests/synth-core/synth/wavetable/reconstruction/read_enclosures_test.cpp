/*
 * Checks that interval reads of a wavetable, over ranges of phase, morph and frequency, contain
 * the values that MPFR gives at points inside those ranges. make_mixture fills the level tables
 * and pairs each frame with a very wide stored range, so a fallback read can be told from a tight
 * one by its width. frame_value evaluates one cell polynomial, and level_value blends two
 * neighbouring frames on top of it. Other tests cover reads with no result, the stop on a bad
 * level, band selection and allocation.
 */
#include "synth-core/synth/wavetable/reconstruction/read_enclosures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp-core/periodic/entry.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/mpfr_reference.hpp"

namespace velloran::synth {
namespace {

using dsp::testing::Mp;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwoPi = 6.283185307179586;
// Looser than any table here, so a read that fell back to it is visible.
constexpr ReaderEntry kLooseReader{-7.0, 7.0};

// Frame f of level l: harmonics 1..=c with amplitudes that differ per frame.
double table_sample(std::size_t f, std::uint64_t c, std::size_t i, std::size_t t) {
  // Amplitudes (1 + f) / (k + f) are 1 at k = 1 in every frame and fall off more slowly as f
  // grows. For c = 7 and f = 2 they sum to about 3.99, so the samples stay well inside
  // kLooseReader.
  double s = 0.0;
  for (std::uint64_t k = 1; k <= c; ++k) {
    const double amplitude = (1.0 + static_cast<double>(f)) / static_cast<double>(k + f);
    s += amplitude * std::sin(kTwoPi * static_cast<double>(k * i) / static_cast<double>(t) + 0.3 * static_cast<double>(f));
  }
  return s;
}

// Storage and readers are parallel [level][frame] arrays, so both must be sized from the same
// harmonics and frames.
PreparedWavetableMixture make_mixture(const std::vector<std::uint64_t>& harmonics, std::size_t frames) {
  auto storage = std::make_shared<ReconstructionStorage>();
  storage->level_list = dsp::ExactArray<ReconstructionLevel>(harmonics.size());
  PreparedWavetableMixture mixture;
  mixture.readers = MixtureReaders(harmonics.size());
  for (std::size_t l = 0; l < harmonics.size(); ++l) {
    ReconstructionLevel& level = storage->level_list[l];
    level.harmonic_count = harmonics[l];
    level.frames = dsp::ExactArray<ReconstructionFrameTable>(frames);
    mixture.readers[l] = LevelReaders(frames);
    // A level with 7, 3 or 1 harmonics gets 256, 128 or 64 cells, far more than twice its highest
    // harmonic, so sampling does not alias.
    const std::size_t t = 32 * (harmonics[l] + 1);
    for (std::size_t f = 0; f < frames; ++f) {
      std::vector<double> samples(t);
      for (std::size_t i = 0; i < t; ++i) samples[i] = table_sample(f, harmonics[l], i, t);
      const std::vector<SpanPolynomial> cells = dsp::build_periodic_entry_table(t, samples);
      level.frames[f].cells = dsp::ExactArray<SpanPolynomial>(t);
      std::copy(cells.begin(), cells.end(), level.frames[f].cells.begin());
      mixture.readers[l][f] = kLooseReader;
    }
  }
  mixture.storage = std::move(storage);
  return mixture;
}

// The table's own value at phase p (cycles), its cell polynomial in MPFR.
Mp frame_value(const PreparedWavetableMixture& m, std::size_t l, std::size_t f, const Mp& p) {
  const auto cells = m.storage->levels()[l].frame_tables()[f].spans();
  const Mp x = p * Mp(static_cast<double>(cells.size()));
  Mp whole;
  // Floor rather than truncation keeps t in [0, 1) for negative phases: p = -0.31 with 256 cells
  // gives x = -79.36, whole = -80 and t = 0.64.
  mpfr_floor(whole.get(), x.get());
  const Mp t = x - whole;
  long index = mpfr_get_si(whole.get(), MPFR_RNDN) % static_cast<long>(cells.size());
  // The C++ remainder keeps the sign of the dividend, so -80 is still -80 here and wraps to cell
  // 176.
  if (index < 0) index += static_cast<long>(cells.size());
  Mp v;
  // Horner's scheme from the highest coefficient down, so t = 0 gives c[0], the value at the start
  // of the cell.
  for (int k = 7; k >= 0; --k) v = v * t + Mp(cells[static_cast<std::size_t>(index)].c[static_cast<std::size_t>(k)]);
  return v;
}

// What the oscillator reads on level l at morph position m in [0, 1].
Mp level_value(const PreparedWavetableMixture& mix, std::size_t l, const Mp& p, double m) {
  const std::size_t frames = mix.storage->levels()[l].frame_count();
  // With three frames, m = 0.7 gives x = 1.4: frame 1 blended towards frame 2 with w = 0.4.
  const Mp x = Mp(m) * Mp(static_cast<double>(frames - 1));
  std::size_t i = static_cast<std::size_t>(std::floor(x.to_double()));
  // m = 1 lands on the last frame, which has no successor to blend with, and a single frame ends
  // here for every m. A negative m must not reach this function, because the floor is converted to
  // an unsigned index.
  if (i + 1 >= frames) return frame_value(mix, l, frames - 1, p);
  const Mp w = x - Mp(static_cast<double>(i));
  const Mp a = frame_value(mix, l, i, p);
  return a + w * (frame_value(mix, l, i + 1, p) - a);
}

class ReadEnclosures : public ::testing::Test {
 protected:
  // Three levels of 7, 3 and 1 harmonics, three frames each.
  PreparedWavetableMixture mix_ = make_mixture({7, 3, 1}, 3);
};

// Tries a 5 by 5 grid of points, ends included, in every phase and morph range. The cases include
// a phase range across the wrap at 1, negative phases, a single point and a morph that starts
// below 0.
TEST_F(ReadEnclosures, TableReadContainsMpfrValuesOfTheTables) {
  struct Case {
    Enclosure phase, morph;
  };
  // At most about two cells of the richest table (256 cells), which the
  // frame query covers without its stored fallback.
  const Case cases[] = {{{0.1, 0.107}, {0.0, 0.0}},      {{0.1, 0.107}, {0.2, 0.7}},  {{0.998, 1.003}, {0.5, 0.5}},
                        {{-0.31, -0.304}, {0.8, 1.0}}, {{0.47, 0.47}, {0.0, 1.0}}, {{2.2, 2.206}, {-0.4, 0.3}}};
  for (std::size_t l = 0; l < 3; ++l) {
    for (const Case& c : cases) {
      const auto read = enclose_table_read(mix_, l, c.phase, c.morph);
      ASSERT_TRUE(read.has_value());
      // The stored range is 14 wide, so a width below 7 shows that the bound did not come from it.
      EXPECT_LT(read->hi - read->lo, 7.0) << "fell back to the loose reader";
      for (int a = 0; a <= 4; ++a) {
        for (int b = 0; b <= 4; ++b) {
          const Mp p = Mp(c.phase.lo) + (Mp(c.phase.hi) - Mp(c.phase.lo)) * Mp(a / 4.0);
          // level_value needs m in [0, 1], so a morph of -0.4 is compared with the value at 0.
          const double m = std::clamp(c.morph.lo + (c.morph.hi - c.morph.lo) * (b / 4.0), 0.0, 1.0);
          const Mp exact = level_value(mix_, l, p, m);
          EXPECT_TRUE(dsp::testing::contains(*read, exact))
              << "level " << l << " phase " << p.to_double() << " morph " << m << " value " << exact.to_double()
              << " not in [" << read->lo << ", " << read->hi << "]";
        }
      }
    }
  }
}

// With a point phase the frame bounds are nearly points, so the interval
// crossfade adds only rounding (a wide phase widens it by the frames' own
// widths, the price of the crossfade's dependency).
TEST_F(ReadEnclosures, MidFramePositionIsOnlyAFewUlpsWiderThanThatFrame) {
  const Enclosure phase{0.2, 0.2};
  // Morph 0.5 over three frames is position 1 exactly, so frame 1 alone decides the value.
  const auto read = enclose_table_read(mix_, 1, phase, {0.5, 0.5});
  ASSERT_TRUE(read.has_value());
  const dsp::Frame cells = mix_.storage->levels()[1].frame_tables()[1].spans();
  const Enclosure frame1 = dsp::query_frame_grid_bound(dsp::FrameGrid(&cells, 1), 0, phase.lo, phase.hi, {});
  EXPECT_LE(read->lo, frame1.lo);
  EXPECT_GE(read->hi, frame1.hi);
  EXPECT_LT(frame1.lo - read->lo, 1e-13);
  EXPECT_LT(read->hi - frame1.hi, 1e-13);
}

// With one frame there is nothing to crossfade, so the bounds must equal the frame query exactly,
// with no allowance for rounding, even for a morph of [-5, 5].
TEST(ReadEnclosuresSingleFrame, ReturnsTheFrameBoundWhateverTheMorph) {
  const PreparedWavetableMixture mix = make_mixture({3}, 1);
  const Enclosure phase{0.6, 0.605};
  const dsp::Frame cells = mix.storage->levels()[0].frame_tables()[0].spans();
  const Enclosure frame0 = dsp::query_frame_grid_bound(dsp::FrameGrid(&cells, 1), 0, phase.lo, phase.hi, {});
  for (const Enclosure morph : {Enclosure{0.0, 0.0}, Enclosure{0.3, 0.9}, Enclosure{-5.0, 5.0}}) {
    const auto read = enclose_table_read(mix, 0, phase, morph);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->lo, frame0.lo);
    EXPECT_EQ(read->hi, frame0.hi);
  }
}

TEST_F(ReadEnclosures, PhaseOverSeveralCyclesFallsBackToTheStoredReader) {
  const auto read = enclose_table_read(mix_, 0, {0.0, 3.5}, {0.0, 0.0});
  ASSERT_TRUE(read.has_value());
  EXPECT_LE(read->lo, kLooseReader.lower);
  EXPECT_GE(read->hi, kLooseReader.upper);
}

// Adversarial inputs never stop the program; a table read at a phase that
// is not finite is bounded by the stored range over the whole period.
TEST_F(ReadEnclosures, AdversarialInputsGiveAResultOrNone) {
  const double values[] = {kNan, kInf, -kInf, 1e300, -1e300, 0.0};
  for (const double a : values) {
    for (const double b : values) {
      for (std::size_t l = 0; l < 3; ++l) {
        const auto read = enclose_table_read(mix_, l, {a, b}, {b, a});
        // No result is also accepted. The stored range is required only when an end is not finite;
        // finite pairs, reversed ones such as [0, -1e300] included, only have to return.
        if (read && !(std::isfinite(a) && std::isfinite(b))) {
          EXPECT_LE(read->lo, kLooseReader.lower) << a << " " << b;
          EXPECT_GE(read->hi, kLooseReader.upper) << a << " " << b;
        }
      }
      (void)enclose_mip_read(mix_, {a, b}, {0.0, 1.0}, {a, b}, 48000.0);
      (void)enclose_mip_read(mix_, {0.1, 0.1}, {a, b}, {100.0, 200.0}, b);
    }
  }
  const auto at_infinity = enclose_table_read(mix_, 0, {kInf, kInf}, {0.0, 0.0});
  ASSERT_TRUE(at_infinity.has_value());
  // The stored range, widened only by the frame crossfade's rounding.
  EXPECT_LE(at_infinity->lo, kLooseReader.lower);
  EXPECT_GE(at_infinity->hi, kLooseReader.upper);
  // The stored width is 7 - (-7) = 14, so this rules out an infinite or needlessly wide bound.
  EXPECT_LT(at_infinity->hi - at_infinity->lo, 14.0 + 1e-12);
}

// A NaN end leaves the morph position unknown, so the read must cover at least what the full range
// [0, 1] covers, although the other end is 0.5.
TEST_F(ReadEnclosures, NanMorphReadsEveryFrame) {
  const auto all = enclose_table_read(mix_, 0, {0.1, 0.12}, {0.0, 1.0});
  const auto nan = enclose_table_read(mix_, 0, {0.1, 0.12}, {kNan, 0.5});
  ASSERT_TRUE(all && nan);
  EXPECT_LE(nan->lo, all->lo);
  EXPECT_GE(nan->hi, all->hi);
}

// The fixture has levels 0 to 2, so 3 is the first index past the end. It ends the process instead
// of giving an empty result.
TEST_F(ReadEnclosures, LevelBeyondTheTablesStopsTheProgram) {
  EXPECT_DEATH((void)enclose_table_read(mix_, 3, {0.0, 0.1}, {0.0, 0.0}), "wavetable read level out of range");
}

// Sample rate 1000: top 450 Hz, level bands 7 -> [0, 64.3], 3 -> [64.3, 150],
// 1 -> [150, ...).
struct MipCase {
  const char* name;
  Enclosure frequency;
  double rate;
  bool present;
};

// ReadEnclosures already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MipReadTable : public ReadEnclosures, public ::testing::WithParamInterface<MipCase> {};

TEST_P(MipReadTable, PresenceFollowsInputs) {
  const MipCase& c = GetParam();
  const auto read = enclose_mip_read(mix_, {0.3, 0.305}, {0.1, 0.2}, c.frequency, c.rate);
  EXPECT_EQ(read.has_value(), c.present);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MipReadTable,
    ::testing::Values(MipCase{"Ordinary", {100.0, 200.0}, 1000.0, true},
                      MipCase{"NegativeFrequency", {-200.0, -100.0}, 1000.0, true},
                      MipCase{"ZeroRate", {100.0, 200.0}, 0.0, false},
                      MipCase{"NegativeRate", {100.0, 200.0}, -48000.0, false},
                      MipCase{"NanRate", {100.0, 200.0}, kNan, false},
                      MipCase{"InfiniteRate", {100.0, 200.0}, kInf, false},
                      MipCase{"InfiniteFrequency", {100.0, kInf}, 1000.0, false},
                      MipCase{"NanPhase", {kNan, 200.0}, 1000.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// [-200, -100] has magnitudes 100 to 200, with the ends swapped. [-100, 300] crosses zero, so its
// magnitudes run from 0 to the larger of 100 and 300.
TEST_F(ReadEnclosures, NegativeFrequencyReadsAsItsMagnitude) {
  struct Case {
    Enclosure negative, positive;
  };
  for (const Case& c : {Case{{-200.0, -100.0}, {100.0, 200.0}}, Case{{-100.0, 300.0}, {0.0, 300.0}}}) {
    const auto a = enclose_mip_read(mix_, {0.3, 0.305}, {0.1, 0.2}, c.negative, 1000.0);
    const auto b = enclose_mip_read(mix_, {0.3, 0.305}, {0.1, 0.2}, c.positive, 1000.0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->lo, b->lo);
    EXPECT_EQ(a->hi, b->hi);
  }
}

// The last band starts at 150 Hz and has no level after it, so the result must equal the plain
// read of level 2, without any crossfade rounding.
TEST_F(ReadEnclosures, VeryHighFrequencyReadsOnlyTheLastLevel) {
  const Enclosure phase{0.3, 0.305}, morph{0.1, 0.2};
  const auto mip = enclose_mip_read(mix_, phase, morph, {5000.0, 6000.0}, 1000.0);
  const auto last = enclose_table_read(mix_, 2, phase, morph);
  ASSERT_TRUE(mip && last);
  EXPECT_EQ(mip->lo, last->lo);
  EXPECT_EQ(mip->hi, last->hi);
}

// At 0.45 g / c_l the next level's weight encloses 1, at 0.45 g / c_(l-1) 0:
// the read at a band edge must contain both levels' own values there.
TEST_F(ReadEnclosures, MipReadContainsMpfrValuesAcrossBandsAndCrossfades) {
  const double rate = 1000.0;
  const double top = 450.0;
  const Enclosure phase{0.3, 0.305}, morph{0.1, 0.2};
  // Must match the harmonics of mix_, since the band edges below are computed from it.
  const std::uint64_t c[] = {7, 3, 1};
  for (const double h : {20.0, 450.0 / 14.0, 50.0, 450.0 / 7.0, 100.0, 150.0, 300.0, 2000.0}) {
    const auto read = enclose_mip_read(mix_, phase, morph, {h, h}, rate);
    ASSERT_TRUE(read.has_value()) << h;
    // The oscillator's own law: the level whose band holds h, crossfaded
    // towards the next level across [B, A].
    std::size_t l = 0;
    while (l + 1 < 3 && h > top / static_cast<double>(c[l])) ++l;
    for (int a = 0; a <= 4; ++a) {
      for (int b = 0; b <= 2; ++b) {
        const Mp p = Mp(phase.lo) + (Mp(phase.hi) - Mp(phase.lo)) * Mp(a / 4.0);
        const double m = morph.lo + (morph.hi - morph.lo) * (b / 2.0);
        Mp value = level_value(mix_, l, p, m);
        // The first band has no band before it, so its fade starts at half its upper edge. At h =
        // 50, w = (50 - 32.14) / 32.14, about 0.56; at h = 100, w = (100 - 64.29) / 85.71, about
        // 0.42. At h = 20, w is negative and is clamped to 0, which leaves level 0 alone.
        if (l + 1 < 3) {
          const Mp upper = Mp(top) / Mp(static_cast<double>(c[l]));
          const Mp lower = l == 0 ? upper * Mp(0.5) : Mp(top) / Mp(static_cast<double>(c[l - 1]));
          Mp w = (Mp(h) - lower) / (upper - lower);
          if (mpfr_cmp_d(w.get(), 0.0) < 0) w = Mp(0.0);
          if (mpfr_cmp_d(w.get(), 1.0) > 0) w = Mp(1.0);
          value = value + w * (level_value(mix_, l + 1, p, m) - value);
        }
        EXPECT_TRUE(dsp::testing::contains(*read, value))
            << "frequency " << h << " value " << value.to_double() << " not in [" << read->lo << ", " << read->hi
            << "]";
      }
    }
  }
}

// The first read spans all three bands and every frame; the second spans seven cycles with a NaN
// morph, which takes the fallback. The fixture allocates its tables before the scope opens, so
// they are not counted.
TEST_F(ReadEnclosures, ReadsDoNotAllocate) {
  velloran::test::AllocationScope scope;
  const auto a = enclose_mip_read(mix_, {0.3, 0.305}, {0.0, 1.0}, {0.0, 400.0}, 1000.0);
  const auto b = enclose_table_read(mix_, 1, {-3.0, 4.0}, {kNan, kNan});
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
}

}  // namespace
}  // namespace velloran::synth
