/*
 * Turns a base frequency and tuning values into an oscillator frequency: semitone offsets are
 * summed and limited, become a power-of-two factor, and a linear offset is added after the
 * multiplication. One path works in binary32, the other in binary64. Each cache keeps the factor
 * of the last offset, so exp2 runs again only when that offset's bits change.
 */
#include "synth-core/synth/modular/nodes/frequency_law.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

void require_tuning_operands(std::size_t inputs, std::size_t controls) {
  if (inputs < 3 || controls < 3) base::panic("pitch law reads three inputs and three controls");
}

}  // namespace

float resolve_oscillator_frequency_full(FrequencyCacheF32& cache, std::span<const float> inputs,
                                        std::span<const float> controls) {
  require_tuning_operands(inputs.size(), controls.size());
  // controls[2] counts hundredths of a semitone: 50 there, 12 in controls[1] and 0 in inputs[1]
  // give 12.5.
  const float s = std::clamp(controls[2] / 100.0f + controls[1] + inputs[1], -192.0f, 192.0f);
  const auto bits = std::bit_cast<std::uint32_t>(s);
  if (bits != cache.semitone_bits) {
    cache.semitone_bits = bits;
    cache.factor = std::exp2(s / 12.0f);
  }
  cache.coarse_bits = std::bit_cast<std::uint32_t>(controls[1]);
  cache.fine_bits = std::bit_cast<std::uint32_t>(controls[2]);
  cache.transpose_bits = std::bit_cast<std::uint32_t>(inputs[1]);
  cache.keyed = true;
  return inputs[2] + (inputs[0] * controls[0]) * cache.factor;
}

double resolve_binary64_frequency(FrequencyCacheF64& cache, std::span<const float> inputs,
                                  std::span<const float> controls) {
  require_tuning_operands(inputs.size(), controls.size());
  const double semitones = static_cast<double>(controls[2]) / 100.0 +
                           (static_cast<double>(inputs[1]) + static_cast<double>(controls[1]));
  const double x = std::clamp(semitones, -192.0, 192.0) / 12.0;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  if (bits != cache.octave_bits) {
    cache.octave_bits = bits;
    cache.factor = std::exp2(x);
  }
  // fma rounds once, after the sum; a separate multiply and add could change the last bits.
  return std::fma(static_cast<double>(controls[0]) * static_cast<double>(inputs[0]), cache.factor,
                  static_cast<double>(inputs[2]));
}

}  // namespace velloran::synth
