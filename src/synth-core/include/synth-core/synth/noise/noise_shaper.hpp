#pragma once

// Shapes white noise to a slope in dB per octave between two corner
// frequencies, with unity gain at a reference frequency, by a cascade of
// 1..=32 first-order shelves spread logarithmically over the range widened
// on both sides. The tilt design maps analogue shelves bilinearly; the
// physical design matches their magnitude in plain Hz with second-order
// sections.

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "synth-core/synth/noise/coefficients/noise_section_kernels.hpp"

namespace velloran::synth {

struct NoiseControls {
  float slope = -3.0103f;  // dB per octave
  float range_start = 20.0f;
  float range_end = 20000.0f;
  float reference = 1000.0f;
};

// Non-finite values take their defaults, the rest are clamped to what the
// sample rate allows, and the range is put in order.
NoiseControls resolve_noise_band_edges(const NoiseControls& raw, double sample_rate);

struct SectionPlan {
  std::array<double, kMaxNoiseSections> centres{};
  double log_step = 0.0;
};

// Centres of `count` equal logarithmic bands over the range widened by four
// octaves (tilt, prewarped rad/s) or five octaves (physical, Hz) each side.
SectionPlan plan_colored_noise_sections(const NoiseControls& controls, double sample_rate,
                                        std::size_t count);
SectionPlan plan_physical_noise_sections(const NoiseControls& controls, std::size_t count);

// The per-section gain ratio that gives `slope` dB per octave.
double noise_section_gain_ratio(double slope, double log_step);

struct TiltSection {
  double b0 = 1.0;
  double b1 = 0.0;
  double a1 = 0.0;
  double state = 0.0;
};

struct TiltShaper {
  std::array<TiltSection, kMaxNoiseSections> sections{};
  NoiseControls controls;
  double sample_rate = 48000.0;
  std::uint64_t section_count = 1;
  SectionPlan plan;
};

struct PhysicalShaper {
  NoiseRetuneKernel retune_kernel = NoiseRetuneKernel::Portable;
  double sample_rate = 48000.0;
  std::uint64_t section_count = 1;
  NoiseControls controls;
  SectionPlan plan;
  NoiseSectionShapes poles{};
  NoiseSections sections{};
};

struct NoiseShaper {
  std::variant<TiltShaper, PhysicalShaper> design;

  bool physical() const { return design.index() == 1; }
};

struct ShapedNoise {
  double wide = 0.0;
  float narrow = 0.0f;
};

NoiseShaper new_noise_shaper(std::uint8_t section_count, const NoiseControls& raw, bool physical,
                             float sample_rate);
void retune_noise_shaper(NoiseShaper& shaper, const NoiseControls& raw);
ShapedNoise shape_noise_sample(NoiseShaper& shaper, float input);
void reset_noise_shaper(NoiseShaper& shaper);
// Everything but the destination's retune kernel; both must share a design.
void copy_noise_shaper(NoiseShaper& destination, const NoiseShaper& source);

}  // namespace velloran::synth
