#pragma once

// The pitch law every pitched node shares: note frequency x ratio x
// 2^(semitones / 12) + linear FM, semitones = coarse + fine / 100 +
// transpose, limited to +/-192. The exponential is cached while the
// semitone value keeps its bits, and the semitone value itself (a division)
// while coarse, fine and transpose keep theirs.

#include <bit>
#include <cstdint>
#include <span>

namespace velloran::synth {

struct FrequencyCacheF32 {
  std::uint32_t semitone_bits = 0xffffffffu;
  float factor = 1.0f;
  // The operands `factor` was last resolved from; valid once `keyed`.
  std::uint32_t coarse_bits = 0;
  std::uint32_t fine_bits = 0;
  std::uint32_t transpose_bits = 0;
  bool keyed = false;
};

struct FrequencyCacheF64 {
  // Semitones / 12.
  std::uint64_t octave_bits = ~std::uint64_t{0};
  double factor = 1.0;
};

// The full law: every operand evaluated, the cache refreshed and keyed.
float resolve_oscillator_frequency_full(FrequencyCacheF32& cache, std::span<const float> inputs,
                                        std::span<const float> controls);

// Whether the cache's factor was resolved from these coarse and fine
// controls (1 and 2), bit for bit; the caller has checked that they exist.
inline bool keyed_on_controls(const FrequencyCacheF32& cache, std::span<const float> controls) {
  return cache.keyed && std::bit_cast<std::uint32_t>(controls[1]) == cache.coarse_bits &&
         std::bit_cast<std::uint32_t>(controls[2]) == cache.fine_bits;
}

// The same, and from this transpose input (1).
inline bool keyed_on(const FrequencyCacheF32& cache, std::span<const float> inputs,
                     std::span<const float> controls) {
  return keyed_on_controls(cache, controls) && std::bit_cast<std::uint32_t>(inputs[1]) == cache.transpose_bits;
}

// Inputs 0 frequency, 1 transpose, 2 linear FM; controls 0 ratio, 1 coarse,
// 2 fine (cents). While the semitone operands keep their bits the cached
// factor is the one the full law would give, so a held note evaluates only
// the final product and sum.
inline float resolve_oscillator_frequency(FrequencyCacheF32& cache, std::span<const float> inputs,
                                          std::span<const float> controls) {
  if (inputs.size() >= 3 && controls.size() >= 3 && keyed_on(cache, inputs, controls)) {
    return inputs[2] + (inputs[0] * controls[0]) * cache.factor;
  }
  return resolve_oscillator_frequency_full(cache, inputs, controls);
}
// The same law in binary64 from binary32 operands, the last product and sum
// fused.
double resolve_binary64_frequency(FrequencyCacheF64& cache, std::span<const float> inputs,
                                  std::span<const float> controls);

}  // namespace velloran::synth
