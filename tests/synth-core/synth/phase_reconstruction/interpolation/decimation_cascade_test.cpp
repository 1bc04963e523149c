// The ring-buffered cascade against the same filters written as plain
// convolution and decimation (numpy), for impulses at several sub-samples.

#include "synth-core/synth/phase_reconstruction/interpolation/decimation_cascade.hpp"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/python_reference.hpp"

namespace velloran::synth {
namespace {

std::string hex_line(const double* values, std::size_t n) {
  std::string line;
  for (std::size_t i = 0; i < n; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "%a ", values[i]);
    line += text;
  }
  return line;
}

TEST(DecimationCascade, ImpulseResponsesMatchConvolutionAndDecimation) {
  const DecimatorCoefficients c = design_decimator_coefficients();
  constexpr int kBlocks = 80;  // the response peaks about 47 blocks in
  const std::vector<int> positions = {0, 1, 7, 16, 31};
  std::vector<std::string> requests = {hex_line(c.halfband.data(), 16), hex_line(c.final_fir.data(), 65)};
  for (int p : positions) requests.push_back(std::to_string(p) + " " + std::to_string(kBlocks));
  const std::vector<std::string> want = test::run_python_reference(VELLORAN_CASCADE_REFERENCE_SCRIPT, requests);
  ASSERT_EQ(want.size(), positions.size());
  for (std::size_t r = 0; r < positions.size(); ++r) {
    DecimatorWorkspace w;
    std::istringstream expected(want[r]);
    double energy = 0.0;
    for (int b = 0; b < kBlocks; ++b) {
      std::array<double, 32> block{};
      if (b == 0) block[static_cast<std::size_t>(positions[r])] = 1.0;
      const double got = run_oversampling_cascade(w, c, block);
      std::string text;
      ASSERT_TRUE(expected >> text);
      const double ref = test::parse_hex_double(text);
      EXPECT_NEAR(got, ref, 1e-15) << "impulse " << positions[r] << " block " << b;
      energy += ref * ref;
    }
    // The window reaches past the response's peak, so its bulk is compared.
    EXPECT_GT(energy, 1e-4) << positions[r];
  }
}

}  // namespace
}  // namespace velloran::synth
