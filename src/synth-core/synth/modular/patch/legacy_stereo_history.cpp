#include "synth-core/synth/modular/patch/legacy_stereo_history.hpp"

#include <span>

#include "base/float_bits.hpp"
#include "base/result.hpp"

namespace velloran::synth {
namespace {

std::size_t factor_of(std::uint8_t quality_code) {
  switch (quality_code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      base::panic("legacy stereo history built for a quality code other than x1, x2 or x4");
  }
}

std::span<const float> head(const OversampledBlock& block, std::size_t factor) {
  return std::span<const float>(block.data(), factor);
}

}  // namespace

LegacyStereoHistory new_legacy_stereo_history(std::uint8_t quality_code, std::size_t fir_length,
                                              std::size_t further_value) {
  LegacyStereoHistory history;
  history.factor = factor_of(quality_code);
  history.left = fx::new_oversampler(quality_code, fir_length, further_value);
  history.right = fx::new_oversampler(quality_code, fir_length, further_value);
  history.linked = true;
  return history;
}

std::pair<float, float> process_legacy_stereo_sample(LegacyStereoHistory& history,
                                                     const OversampledBlock& left,
                                                     const OversampledBlock& right, float gain) {
  const std::size_t factor = history.factor;
  if (factor == 1) return {left[0] * gain, right[0] * gain};
  if (history.linked) {
    if (factor > 4) base::panic("legacy stereo history with a factor above 4");
    bool same = true;
    for (std::size_t i = 0; i < factor; ++i) same = same && base::same_bits(left[i], right[i]);
    if (same) {
      const float y = fx::run_oversampler_sample(history.left, head(left, factor)) * gain;
      return {y, y};
    }
    if (!fx::copy_oversampler_state(history.right, history.left)) {
      base::panic("legacy stereo engines of different quality codes");
    }
    history.linked = false;
  }
  const float l = fx::run_oversampler_sample(history.left, head(left, factor)) * gain;
  const float r = fx::run_oversampler_sample(history.right, head(right, factor)) * gain;
  return {l, r};
}

void reset_legacy_stereo_history(LegacyStereoHistory& history) {
  fx::reset_oversampler(history.left);
  fx::reset_oversampler(history.right);
  history.linked = true;
}

void copy_legacy_stereo_history(LegacyStereoHistory& destination,
                                const LegacyStereoHistory& source) {
  if (!fx::copy_oversampler_state(destination.left, source.left) ||
      !fx::copy_oversampler_state(destination.right, source.right) ||
      destination.factor != source.factor) {
    base::panic("legacy stereo history copied into a twin of another layout");
  }
  destination.linked = source.linked;
}

}  // namespace velloran::synth
