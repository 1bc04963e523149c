#pragma once

// Coefficients of the physical-Hz noise sections: every section is a
// second-order section matched to the magnitude of an analogue first-order
// shelf. The portable kernel is the definition; the AVX and AVX-512F kernels
// compute whole blocks of sections with the same roundings and give the same
// bits.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velloran::synth {

inline constexpr std::size_t kMaxNoiseSections = 32;

// Derived from one warped frequency value x: w = x * x and three terms of the
// matched section.
struct NoiseSectionShape {
  double s0 = 0.0;
  double s1 = 0.0;
  double s2 = 0.0;
  double w = 0.0;
};

// Transposed direct form II; the two state values sit between the feedback
// and the feedforward terms and no retune touches them.
struct NoiseSectionCoefficients {
  double a1 = 0.0;
  double a2 = 0.0;
  double s1 = 0.0;
  double s2 = 0.0;
  double b0 = 0.0;
  double b1 = 0.0;
  double b2 = 0.0;
};

struct NoiseRetuneRequest {
  const double* frequencies = nullptr;  // section centres in Hz, one per section
  double sample_rate = 48000.0;
  double ratio = 1.0;           // zero frequency over pole frequency
  double reference_term = 0.0;  // sin^2(pi * reference / sample rate)
  std::size_t count = 0;        // 1..=32
  bool from_scratch = false;    // compute the pole shapes again
};

enum class NoiseRetuneKernel : std::uint8_t { Portable = 0, Avx = 1, Avx512 = 2 };

using NoiseSectionShapes = std::array<NoiseSectionShape, kMaxNoiseSections>;
using NoiseSections = std::array<NoiseSectionCoefficients, kMaxNoiseSections>;

NoiseSectionShape noise_section_shape(double x);
// The coefficients of a pole and a zero shape; the state values of `out` stay.
void noise_section_coefficients(const NoiseSectionShape& pole, const NoiseSectionShape& zero,
                                double reference_term, NoiseSectionCoefficients& out);

// Sections first..count-1 (the vector kernels hand their tail here).
void retune_noise_sections_from(const NoiseRetuneRequest& request, std::size_t first,
                                NoiseSectionShapes& shapes, NoiseSections& sections);
void retune_noise_sections(const NoiseRetuneRequest& request, NoiseSectionShapes& shapes,
                           NoiseSections& sections);
void retune_noise_sections_avx(const NoiseRetuneRequest& request, NoiseSectionShapes& shapes,
                               NoiseSections& sections);
void retune_noise_sections_avx512(const NoiseRetuneRequest& request, NoiseSectionShapes& shapes,
                                  NoiseSections& sections);

// The kernel for a shaper of `count` sections on this processor (the
// effective features, so a forced kernel level caps it).
NoiseRetuneKernel select_noise_retune_kernel(std::size_t count);
void run_noise_retune_kernel(NoiseRetuneKernel kernel, const NoiseRetuneRequest& request,
                             NoiseSectionShapes& shapes, NoiseSections& sections);

}  // namespace velloran::synth
