// Sync mode resolution and the sine piece integral against mpmath, the zero
// frequency case and the seam between the series and the closed form.

#include "synth-core/synth/modular/nodes/sync_integration.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python_reference.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

struct ModeCase {
  std::string name;
  float control;
  SyncMode mode;
};

class SyncModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SyncModes, ClampTruncateAndLimit) { EXPECT_EQ(resolve_sync_mode(GetParam().control), GetParam().mode); }

INSTANTIATE_TEST_SUITE_P(Table, SyncModes,
                         ::testing::Values(ModeCase{"SevenPointThreeIsSoft", 7.3f, SyncMode::Soft},
                                           ModeCase{"MinusOneIsFree", -1.0f, SyncMode::Free},
                                           ModeCase{"OnePointNineIsHard", 1.9f, SyncMode::Hard},
                                           ModeCase{"Two", 2.0f, SyncMode::Reverse},
                                           ModeCase{"Huge", 1e9f, SyncMode::Soft},
                                           ModeCase{"NaN", std::numeric_limits<float>::quiet_NaN(), SyncMode::Free}),
                         [](const auto& info) { return info.param.name; });

TEST(SinePiece, ZeroFrequencyIsTheLevelAtTheMidpointTimesTheWidth) {
  const struct {
    double t0, t1, phase, c0, c1;
  } cases[] = {{0.0, 1.0, 0.1, 0.5, 0.25}, {-2.0, 3.5, 0.8, -1.0, 2.0}, {0.25, 0.2500001, 0.3, 3.0, -7.0}};
  for (const auto& c : cases) {
    const double m = (c.t0 + c.t1) / 2.0;
    const double want = (c.c0 + c.c1 * m) * std::sin(kTwoPi * c.phase) * (c.t1 - c.t0);
    EXPECT_NEAR(integrate_sine_piece(c.t0, c.t1, c.phase, 0.0, c.c0, c.c1), want, 1e-15 * std::fabs(want) + 1e-300);
  }
}

TEST(SinePiece, SeriesAndClosedFormsAgreeAtTheSeam) {
  for (const double x : {0.125, -0.125}) {
    const double below = std::nextafter(x, 0.0);
    // Just below uses the series, at the seam the closed form; S and T are
    // smooth, so the two must agree to a few units in the last place.
    EXPECT_NEAR(sine_piece_s(below), std::sin(below) / below, 4e-16);
    EXPECT_NEAR(sine_piece_t(below), (std::sin(below) - below * std::cos(below)) / (below * below), 2e-15);
    EXPECT_NEAR(sine_piece_s(below), sine_piece_s(x), 4e-16);
    EXPECT_NEAR(sine_piece_t(below), sine_piece_t(x), 2e-15);
  }
  // Through the integral: x = 2 pi f h on either side of 0.125.
  const double h = 0.5;
  const double f_seam = 0.125 / (kTwoPi * h);
  const double a = integrate_sine_piece(0.0, 1.0, 0.2, std::nextafter(f_seam, 0.0), 0.7, -0.4);
  const double b = integrate_sine_piece(0.0, 1.0, 0.2, std::nextafter(f_seam, 1.0), 0.7, -0.4);
  EXPECT_NEAR(a, b, 1e-15);
}

TEST(SinePiece, SmallArgumentsKeepRelativePrecision) {
  // T ~ x / 3: the closed form would cancel, the series does not.
  EXPECT_NEAR(sine_piece_t(1e-9) / (1e-9 / 3.0), 1.0, 1e-15);
  EXPECT_EQ(sine_piece_s(0.0), 1.0);
  EXPECT_EQ(sine_piece_t(0.0), 0.0);
}

TEST(SinePiece, MatchesMpmathQuadrature) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::array<double, 6>> cases;
  for (int i = 0; i < 60; ++i) {
    const double t0 = unit(rng) * 4.0 - 2.0;
    const double width = std::pow(10.0, -4.0 * unit(rng));
    // Frequencies put x on both sides of the series limit.
    const double f = (unit(rng) - 0.5) * 8.0 * std::pow(10.0, -2.0 * unit(rng)) / width;
    cases.push_back({t0, t0 + width, unit(rng), f, unit(rng) * 2.0 - 1.0, unit(rng) * 4.0 - 2.0});
  }
  std::vector<std::string> requests;
  for (const auto& c : cases) requests.push_back(fmt::format("{:a} {:a} {:a} {:a} {:a} {:a}", c[0], c[1], c[2], c[3], c[4], c[5]));
  const auto lines = test::run_python_reference(VELLORAN_SYNC_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const double want = test::parse_hex_double(lines[i]);
    const double got = integrate_sine_piece(c[0], c[1], c[2], c[3], c[4], c[5]);
    // Scale: the width times the largest weight.
    const double scale = (c[1] - c[0]) * (std::fabs(c[4]) + std::fabs(c[5]) * 2.5);
    EXPECT_NEAR(got, want, 1e-13 * scale) << "case " << i << " x = " << kTwoPi * c[3] * (c[1] - c[0]) / 2;
  }
}

}  // namespace
}  // namespace velloran::synth
