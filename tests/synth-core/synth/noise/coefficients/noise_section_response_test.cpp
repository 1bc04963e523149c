// Responses of whole 32-section physical-Hz noise cascades measured by scipy:
// unity at the reference and the requested slope, octave by octave, over the
// band.

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/python_reference.hpp"
#include "synth-core/synth/noise/noise_shaper.hpp"

namespace velloran::synth {
namespace {

constexpr double kRate = 48000.0;

// The flag and the controls go straight to new_noise_shaper. The slope is in dB per octave and the
// reference in Hz is where the gain should be 1.
struct ResponseCase {
  std::string name;
  bool physical;
  NoiseControls controls;
  // Built at these controls first and retuned to `controls`, when set.
  std::optional<NoiseControls> built_at;
};

// Writes the section count followed by six numbers per section in scipy's order b0 b1 b2 a0 a1 a2.
// Hexadecimal floats carry the coefficients to the interpreter without rounding.
std::string sos_words(const NoiseShaper& shaper) {
  std::string out;
  std::size_t count = 0;
  if (const auto* tilt = std::get_if<TiltShaper>(&shaper.design)) {
    count = tilt->section_count;
    for (std::size_t k = 0; k < count; ++k) {
      const TiltSection& s = tilt->sections[k];
      // A tilt section is first order, so b2 and a2 are written as 0 to fill the six places, and
      // a0 is 1 in both forms.
      out += fmt::format(" {:a} {:a} {:a} {:a} {:a} {:a}", s.b0, s.b1, 0.0, 1.0, s.a1, 0.0);
    }
  } else {
    const auto& phys = std::get<PhysicalShaper>(shaper.design);
    count = phys.section_count;
    for (std::size_t k = 0; k < count; ++k) {
      const NoiseSectionCoefficients& s = phys.sections[k];
      out += fmt::format(" {:a} {:a} {:a} {:a} {:a} {:a}", s.b0, s.b1, s.b2, 1.0, s.a1, s.a2);
    }
  }
  return fmt::format("{}{}", count, out);
}

std::vector<double> parse_line(const std::string& line) {
  std::vector<double> out;
  std::size_t at = 0;
  while (at < line.size()) {
    // When no space is left, find returns npos and the minimum turns it into the line length. The
    // last word is then taken whole, and at moves past the end, which stops the loop.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    out.push_back(test::parse_hex_double(line.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

NoiseControls band(float slope, float reference) { return NoiseControls{slope, 20.0f, 20000.0f, reference}; }

const std::vector<ResponseCase>& cases() {
  static const std::vector<ResponseCase> all{
      {"PhysicalPink", true, band(-3.0103f, 1000.0f), std::nullopt},
      {"PhysicalBrown", true, band(-6.0f, 1000.0f), std::nullopt},
      {"PhysicalGentle", true, band(-1.5f, 1000.0f), std::nullopt},
      {"PhysicalBlue", true, band(3.0103f, 1000.0f), std::nullopt},
      {"PhysicalViolet", true, band(6.0f, 1000.0f), std::nullopt},
      {"PhysicalLowReference", true, band(-3.0103f, 100.0f), std::nullopt},
      {"PhysicalHighReference", true, band(4.5f, 5000.0f), std::nullopt},
      // A slope change keeps the stored pole shapes and only retunes.
      {"PhysicalRetunedSlope", true, band(-4.5f, 1000.0f), band(2.0f, 1000.0f)},
      {"PhysicalRetunedReference", true, band(-3.0103f, 300.0f), band(-3.0103f, 1000.0f)},
  };
  return all;
}

// Octave points from 40 Hz, closed by 10 kHz.
std::vector<double> slope_points() {
  std::vector<double> f;
  // The strict limit keeps 10 kHz from entering twice, which would leave an interval of zero
  // octaves to divide by. The loop yields 40 to 5120 Hz, eight points, and the closing one makes
  // nine.
  for (double x = 40.0; x < 10000.0; x *= 2.0) f.push_back(x);
  f.push_back(10000.0);
  return f;
}

NoiseShaper build(const ResponseCase& c) {
  if (!c.built_at) return new_noise_shaper(32, c.controls, c.physical, static_cast<float>(kRate));
  NoiseShaper shaper = new_noise_shaper(32, *c.built_at, c.physical, static_cast<float>(kRate));
  retune_noise_shaper(shaper, c.controls);
  return shaper;
}

// Every case in one interpreter run: the reference first, then the octave points.
TEST(NoiseSectionResponse, UnityAtTheReferenceAndTheSlopeOverTheBand) {
  const std::vector<double> points = slope_points();
  std::vector<std::string> requests;
  for (const ResponseCase& c : cases()) {
    // The count is one more than the octave points because the reference frequency goes first,
    // giving 10 frequencies per request.
    std::string r = fmt::format("freqz {:a} {} {:a}", kRate, points.size() + 1,
                                static_cast<double>(c.controls.reference));
    for (double f : points) r += fmt::format(" {:a}", f);
    requests.push_back(r + " " + sos_words(build(c)));
  }
  const auto lines = test::run_python_reference(VELLORAN_NOISE_REFERENCE_SCRIPT, requests);
  // Answers are matched to cases by position, so a missing line must stop the test before any
  // indexing.
  ASSERT_EQ(lines.size(), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    const ResponseCase& c = cases()[i];
    const std::vector<double> h = parse_line(lines[i]);
    ASSERT_EQ(h.size(), points.size() + 1) << c.name;
    EXPECT_NEAR(20.0 * std::log10(h[0]), 0.0, 0.1) << c.name << " at the reference";
    for (std::size_t k = 1; k < points.size(); ++k) {
      // The reference sits at h[0], so points[k] belongs to h[k + 1]. For k = 1 this is the rise
      // from 40 to 80 Hz.
      const double rise = 20.0 * std::log10(h[k + 1] / h[k]);
      const double octaves = std::log2(points[k] / points[k - 1]);
      // Dividing by the octaves matters for the last interval, where 5120 to 10000 Hz spans about
      // 0.966 octaves. A slope of -6 passes between -6.5 and -5.5.
      EXPECT_NEAR(rise / octaves, c.controls.slope, 0.5)
          << c.name << " from " << points[k - 1] << " Hz to " << points[k] << " Hz";
    }
  }
}

}  // namespace
}  // namespace velloran::synth
