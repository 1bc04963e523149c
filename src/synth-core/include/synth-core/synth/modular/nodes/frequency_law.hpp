#pragma once

// The pitch law every pitched node shares: note frequency x ratio x
// 2^(semitones / 12) + linear FM, semitones = coarse + fine / 100 +
// transpose, limited to +/-192. The exponential is cached while the
// semitone value keeps its bits.

#include <cstdint>
#include <span>

namespace velloran::synth {

struct FrequencyCacheF32 {
  std::uint32_t semitone_bits = 0xffffffffu;
  float factor = 1.0f;
};

struct FrequencyCacheF64 {
  // Semitones / 12.
  std::uint64_t octave_bits = ~std::uint64_t{0};
  double factor = 1.0;
};

// Inputs 0 frequency, 1 transpose, 2 linear FM; controls 0 ratio, 1 coarse,
// 2 fine (cents).
float resolve_oscillator_frequency(FrequencyCacheF32& cache, std::span<const float> inputs,
                                   std::span<const float> controls);
// The same law in binary64 from binary32 operands, the last product and sum
// fused.
double resolve_binary64_frequency(FrequencyCacheF64& cache, std::span<const float> inputs,
                                  std::span<const float> controls);

}  // namespace velloran::synth
