#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_reference.hpp"
#include "synth-core/synth/modular/nodes/multi_wave_node.hpp"
#include "synth-core/synth/modular/nodes/sync_integration.hpp"
#include "synth-core/synth/modular/nodes/sync_oscillator_node.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {
namespace {

TEST(SourceFilterKernel, AConstantPieceSpreadsOverFourOutputsByTheSplineWeights) {
  const KernelChannels& k = source_filter_channels();
  const std::array<double, 4> whole = integrate_linear_piece_kernel(k, 0.0, 1.0, 1.0, 0.0);
  const std::array<double, 4> weights{1.0 / 24.0, 11.0 / 24.0, 11.0 / 24.0, 1.0 / 24.0};
  const std::array<double, 4> a = integrate_linear_piece_kernel(k, 0.0, 0.3, 0.3, 2.0);
  const std::array<double, 4> b = integrate_linear_piece_kernel(k, 0.3, 1.0, 1.3, 2.0);
  const std::array<double, 4> ramp = integrate_linear_piece_kernel(k, 0.0, 1.0, 1.0, 2.0);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(whole[j], weights[j], 1e-16) << j;
    // The ramp 2t cut at 0.3 integrates to the same as in one piece.
    EXPECT_NEAR(a[j] + b[j], ramp[j], 1e-15) << j;
  }
}

TEST(SourceFilterKernel, SinePiecesMatchMpmathQuadratureOnBothSidesOfTheSeries) {
  struct Piece {
    double t0, t1, phase, frequency;
  };
  // x = 2 pi f h below and above 0.5, and a piece of a split sample.
  const std::vector<Piece> pieces{{0.0, 1.0, 0.1, 0.01}, {0.0, 1.0, 0.8, 0.16}, {0.0, 1.0, 0.3, 0.45},
                                  {0.25, 0.75, 0.6, 0.3}, {0.1, 0.35, 0.95, -0.2}};
  std::vector<std::string> requests;
  for (const Piece& p : pieces) {
    std::ostringstream r;
    r << "kernel_sine " << std::hexfloat << p.t0 << ' ' << p.t1 << ' ' << p.phase << ' ' << p.frequency;
    requests.push_back(r.str());
  }
  const std::vector<std::string> lines = test::run_python_reference(VELLORAN_SIGNAL_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(lines.size(), pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    const std::array<double, 4> got =
        integrate_sine_piece_kernel(source_filter_channels(), p.t0, p.t1, p.phase, p.frequency);
    std::istringstream reply(lines[i]);
    for (std::size_t j = 0; j < 4; ++j) {
      std::string word;
      ASSERT_TRUE(reply >> word);
      EXPECT_NEAR(got[j], test::parse_hex_double(word), 1e-15) << "piece " << i << " channel " << j;
    }
  }
}

struct MomentCase {
  const char* name;
  double x;
};

class SineMoments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(SineMoments, SeriesAndClosedFormsMeetAtTheirBoundary) {
  const double x = GetParam().x;
  // Simpson's rule on a fine grid as an independent value.
  const int n = 20000;
  double m2 = 0.0;
  double m3 = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double u = static_cast<double>(i) / n;
    const double w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
    m2 += w * u * u * std::cos(x * u);
    m3 += w * u * u * u * std::sin(x * u);
  }
  m2 /= 3.0 * n;
  m3 /= 3.0 * n;
  EXPECT_NEAR(sine_piece_m2(x), m2, 1e-13);
  EXPECT_NEAR(sine_piece_m3(x), m3, 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Arguments, SineMoments,
                         ::testing::Values(MomentCase{"small", 0.01}, MomentCase{"below_the_boundary", 0.4999999},
                                           MomentCase{"at_the_boundary", 0.5}, MomentCase{"large", 3.0},
                                           MomentCase{"negative", -0.7}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<float> defaults(NodeKind kind) {
  std::vector<float> c;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) c.push_back(d.default_value);
  if (kind.code() == NodeKindCode::SyncOscillator) {
    c[7] = 1.0f;   // the following phase at the note frequency
    c[11] = 0.0f;  // running free
  }
  return c;
}

TEST(SourceFilterLaw, AConstantWaveformIsLevelFromTheFirstSample) {
  const std::vector<float> c = defaults(NodeKind::sync_oscillator(Waveform::Pulse));
  SyncOscillatorState s = new_sync_oscillator_state(Waveform::Pulse, true, c, false, 48000.0f);
  std::array<float, 12> in{};  // frequency 0: the pulse holds its value
  std::array<float, 9> out{};
  for (int i = 0; i < 8; ++i) {
    process_sync_oscillator(s, in, c, out);
    ASSERT_FLOAT_EQ(out[0], 1.0f * c[3]) << i;
  }
}

// One second of a 100 Hz saw through the source filter, measured by numpy:
// the spline's gentle lowpass keeps the first ten harmonics within 2 %.
TEST(SourceFilterLaw, SawHarmonicsFollowTheSawSeries) {
  const NodeKind kind = NodeKind::sync_oscillator(Waveform::Saw);
  const std::vector<float> c = defaults(kind);
  SyncOscillatorState s = new_sync_oscillator_state(Waveform::Saw, true, c, false, 48000.0f);
  std::array<float, 12> in{};
  in[0] = 100.0f;
  std::array<float, 9> out{};
  std::ostringstream request;
  request.precision(9);
  request << "harmonics 48000 100 10";
  for (int i = 0; i < 48000; ++i) {
    process_sync_oscillator(s, in, c, out);
    request << ' ' << out[0] / c[3];
  }
  const std::vector<std::string> lines =
      test::run_python_reference(VELLORAN_SIGNAL_REFERENCE_SCRIPT, {request.str()});
  ASSERT_EQ(lines.size(), 1u);
  std::istringstream reply(lines[0]);
  for (int k = 1; k <= 10; ++k) {
    double amplitude = 0.0;
    ASSERT_TRUE(reply >> amplitude);
    EXPECT_NEAR(amplitude, 2.0 / (M_PI * k), 0.02 * 2.0 / (M_PI * k)) << "harmonic " << k;
  }
}

TEST(SourceFilterLaw, TheMultiWaveFormFiltersItsFourWaveformsAlike) {
  const NodeKind kind = NodeKind::unit(NodeKindCode::MultiWaveOscillator);
  std::vector<float> c = defaults(kind);
  MultiWaveNodeState filtered = new_multi_wave_node(c, false, true, 48000.0f);
  const NodeKind sync_kind = NodeKind::sync_oscillator(Waveform::Triangle);
  std::vector<float> sc = defaults(sync_kind);
  SyncOscillatorState single = new_sync_oscillator_state(Waveform::Triangle, true, sc, false, 48000.0f);
  std::array<float, kMultiWaveInputs> in{};
  in[0] = 220.0f;
  std::array<float, kMultiWaveOutputs> out{};
  std::array<float, 12> sin{};
  sin[0] = 220.0f;
  std::array<float, 9> sout{};
  for (int i = 0; i < 600; ++i) {
    process_multi_wave_node(filtered, in, c, out);
    process_sync_oscillator(single, sin, sc, sout);
    // Both free-running at 220 Hz from phase 0: the same filtered triangle.
    ASSERT_NEAR(out[3] / c[3], sout[0] / sc[3], 1e-6) << i;
    for (std::size_t w = 0; w < 4; ++w) ASSERT_LE(std::fabs(out[w]), 1.0f);
  }
}


// The cubic B-spline, centred on 0, support -2 .. 2.
double cubic_b_spline(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return 2.0 / 3.0 - a * a + a * a * a / 2.0;
  if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
  return 0.0;
}

// A wave through the source filter against the wave convolved with the
// spline by quadrature: three Gauss points on each piece between the
// spline's knots and the wave's corners, exact for a cubic times a ramp.
// Straight lines come through as themselves one sample late, so the cases
// look at the corners: the saw's wrap, the triangle's peak on a sample
// boundary (100 Hz) and inside an interval (110 Hz), where a kernel whose
// pieces did not join would weigh the turning slope wrongly.
TEST(SourceFilterLaw, AFilteredWaveIsTheWaveConvolvedWithTheSpline) {
  struct Case {
    Waveform waveform;
    double frequency;
    double corner_phase;  // the phase of its first corner after 0
    double (*wave)(double phase);
  };
  const std::vector<Case> cases{
      {Waveform::Saw, 100.0, 1.0, [](double p) { return 2.0 * (p - std::floor(p)) - 1.0; }},
      {Waveform::Triangle, 100.0, 0.5, [](double p) { return 1.0 - 4.0 * std::fabs(p - std::floor(p) - 0.5); }},
      {Waveform::Triangle, 110.0, 0.5, [](double p) { return 1.0 - 4.0 * std::fabs(p - std::floor(p) - 0.5); }},
  };
  constexpr double kRate = 48000.0;
  const std::array<double, 3> nodes{-std::sqrt(0.6), 0.0, std::sqrt(0.6)};
  const std::array<double, 3> weights{5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
  for (const Case& w : cases) {
    const NodeKind kind = NodeKind::sync_oscillator(w.waveform);
    const std::vector<float> c = defaults(kind);
    SyncOscillatorState s = new_sync_oscillator_state(w.waveform, true, c, false, static_cast<float>(kRate));
    std::array<float, 12> in{};
    in[0] = static_cast<float>(w.frequency);
    std::array<float, 9> out{};
    const double corner = w.corner_phase * kRate / w.frequency;  // in samples
    const int last = static_cast<int>(corner) + 12;
    int checked_near_corner = 0;
    for (int i = 0; i < last; ++i) {
      process_sync_oscillator(s, in, c, out);
      // The first samples still hold the primed history.
      if (i < 3 || (i > 20 && i < corner - 12)) continue;
      // Sample i's spline is centred on time i - 1.
      const double centre = i - 1;
      std::vector<double> cuts{-2.0, -1.0, 0.0, 1.0, 2.0};
      if (std::fabs(corner - centre) < 2.0 && std::fmod(corner, 1.0) != 0.0) cuts.push_back(corner - centre);
      std::sort(cuts.begin(), cuts.end());
      double expected = 0.0;
      for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const double half = (cuts[k + 1] - cuts[k]) / 2.0;
        const double mid = (cuts[k + 1] + cuts[k]) / 2.0;
        for (std::size_t g = 0; g < nodes.size(); ++g) {
          const double x = mid + half * nodes[g];
          expected += half * weights[g] * cubic_b_spline(x) * w.wave((centre + x) * w.frequency / kRate);
        }
      }
      if (std::fabs(corner - centre) < 2.0) ++checked_near_corner;
      ASSERT_NEAR(out[0] / c[3], expected, 2e-7)
          << "waveform " << static_cast<int>(w.waveform) << " at " << w.frequency << " Hz, sample " << i;
    }
    EXPECT_GE(checked_near_corner, 3) << "waveform " << static_cast<int>(w.waveform) << " at " << w.frequency;
  }
}

}  // namespace
}  // namespace velloran::synth
