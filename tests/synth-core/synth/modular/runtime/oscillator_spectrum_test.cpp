#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_reference.hpp"
#include "synth-core/synth/modular/runtime/oscillators.hpp"

namespace velloran::synth {
namespace {

// One second of a 100 Hz band-limited saw, measured by numpy's real FFT:
// the first ten harmonics of a saw from -1 to 1 have amplitude 2 / (pi k).
TEST(OscillatorSpectrum, SawHarmonicsFollowTheSawSeries) {
  BasicOscillator o = std::get<BasicOscillator>(new_oscillator_state(0, Waveform::Saw, 48000.0f, 0.0));
  set_oscillator_frequency(o, 100.0f);
  std::ostringstream request;
  request.precision(9);
  request << "harmonics 48000 100 10";
  for (int i = 0; i < 48000; ++i) request << ' ' << render_oscillator_sample(o);
  const std::vector<std::string> lines =
      test::run_python_reference(VELLORAN_SIGNAL_REFERENCE_SCRIPT, {request.str()});
  ASSERT_EQ(lines.size(), 1u);
  std::istringstream reply(lines[0]);
  for (int k = 1; k <= 10; ++k) {
    double amplitude = 0.0;
    ASSERT_TRUE(reply >> amplitude) << k;
    const double expected = 2.0 / (M_PI * k);
    EXPECT_NEAR(amplitude, expected, 0.02 * expected) << "harmonic " << k;
  }
}

}  // namespace
}  // namespace velloran::synth
