/*
 * Tests how wavetable levels are built from analysed frames, and how mixture levels are planned
 * from harmonic limits. A shared helper analyses the frames and builds the levels with one FFT
 * plan. The limits and the missing DC are checked directly, the samples against a Python reference
 * script. The mixture test needs no built levels, as its starts and spans follow from the limits
 * alone.
 */
#include "synth-core/synth/wavetable/wavetable_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_reference.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_levels.hpp"

namespace velloran::synth {
namespace {

// A rough saw with a DC offset: every harmonic present, so clearing bins
// shows in the tables.
std::vector<float> saw_frame(std::size_t n, float dc, float tilt) {
  std::vector<float> frame(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The sine moves 7 radians a sample and does not close at the frame's end, so it spreads over
    // many bins.
    frame[i] = dc + tilt * (2.0f * static_cast<float>(i) / static_cast<float>(n) - 1.0f) +
               0.25f * std::sin(7.0f * static_cast<float>(i));
  }
  return frame;
}

// The caller passes the first level's limit in harmonics, and the build leaves the last limit
// there.
std::vector<WavetableLevel> levels_of(std::span<const std::vector<float>> frames, std::size_t n, std::size_t count,
                                      std::uint64_t& harmonics) {
  const auto plan = fft::prepare_fft<float>(n);
  const auto spectra = analyse_wavetable_frames(frames, n, plan);
  return build_wavetable_levels(count, frames.size(), spectra, harmonics, n, plan);
}

TEST(WavetableLevels, HarmonicLimitsHalveDownToOne) {
  const std::vector<std::vector<float>> frames{saw_frame(2048, 0.3f, 1.0f)};
  std::uint64_t h = 2048 / 2 - 1;
  // Ten levels already take the limit from 1023 to 1; asking for twelve shows that it then stays
  // at 1 and does not fall to 0.
  const auto levels = levels_of(frames, 2048, 12, h);
  std::vector<std::uint64_t> limits;
  for (const WavetableLevel& level : levels) limits.push_back(level.harmonics);
  EXPECT_EQ(limits, (std::vector<std::uint64_t>{1023, 511, 255, 127, 63, 31, 15, 7, 3, 1, 1, 1}));
  EXPECT_EQ(h, 1u);
  for (const WavetableLevel& level : levels) {
    ASSERT_EQ(level.tables.size(), 1u);
    ASSERT_EQ(level.tables[0].size(), 2048u);
    // The 0.0 start makes the sum a double; an integer 0 would cut off the fraction at each step.
    const double sum = std::accumulate(level.tables[0].begin(), level.tables[0].end(), 0.0);
    // The frame has a DC of 0.3; every level table has none.
    EXPECT_NEAR(sum / 2048.0, 0.0, 1e-6) << "H = " << level.harmonics;
  }
}

TEST(WavetableLevels, TablesMatchNumpyWithTheSameBinsCleared) {
  constexpr std::size_t n = 256;
  const std::vector<std::vector<float>> frames{saw_frame(n, 0.1f, 1.0f), saw_frame(n, -0.2f, -0.5f)};
  std::uint64_t h = n / 2 - 1;
  const auto levels = levels_of(frames, n, 4, h);
  std::vector<std::string> requests;
  for (const WavetableLevel& level : levels) {
    for (const std::vector<float>& frame : frames) {
      std::string line = fmt::format("{} {}", n, level.harmonics);
      // Hexadecimal floats carry each sample to the script without decimal rounding.
      for (const float v : frame) line += fmt::format(" {:a}", static_cast<double>(v));
      requests.push_back(line);
    }
  }
  const auto lines = test::run_python_reference(VELLORAN_WAVETABLE_LEVELS_REFERENCE_SCRIPT, requests);
  // The loops below index the replies without checking, so a short answer has to stop the test
  // here.
  ASSERT_EQ(lines.size(), requests.size());
  std::size_t line = 0;
  // Replies are matched by position alone, so these loops must keep the order of the requests:
  // levels outside, frames inside.
  for (const WavetableLevel& level : levels) {
    for (const std::vector<float>& table : level.tables) {
      std::istringstream words(lines[line++]);
      std::vector<double> reference;
      for (std::string w; words >> w;) reference.push_back(test::parse_hex_double(w));
      ASSERT_EQ(reference.size(), n);
      double peak = 0.0;
      for (const double v : reference) peak = std::max(peak, std::fabs(v));
      for (std::size_t i = 0; i < n; ++i) {
        // The tolerance scales with the reference table's peak, so quiet and loud tables are held
        // to the same relative error.
        EXPECT_NEAR(table[i], reference[i], 1e-5 * peak) << "H " << level.harmonics << " sample " << i;
      }
    }
  }
}

TEST(MixtureLevels, StartsAndSpansFollowTheBandLimit) {
  const std::vector<std::uint64_t> harmonics{1023, 511};
  // One empty table per level is enough, since no samples are read here.
  const std::vector<std::vector<std::vector<float>>> tables(2, std::vector<std::vector<float>>(1));
  const auto entries = plan_mixture_levels(2, harmonics, tables, 0.45 * 48000.0);
  ASSERT_EQ(entries.size(), 2u);
  // No level comes before the first, so it starts at half its own edge: 21600 / 1023 is about
  // 21.11, and half of that 10.56.
  EXPECT_EQ(entries[0].start, 10.557184750733138);
  EXPECT_EQ(entries[0].start + entries[0].span, 21600.0 / 1023.0);
  // The second level starts where the first one ends, leaving no gap between their zones.
  EXPECT_EQ(entries[1].start, 21.114369501466275);
  EXPECT_EQ(entries[1].span, 21600.0 / 511.0 - 21600.0 / 1023.0);
  EXPECT_EQ(entries[1].harmonics, 511u);
  // The entry points at the caller's tables and holds no copy, so those tables must outlive it.
  EXPECT_EQ(entries[1].tables.data(), tables[1].data());
}

}  // namespace
}  // namespace velloran::synth
