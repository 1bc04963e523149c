/*
 * Shapes one sample at a time without memory: drive, a limit of ±3, the curve chosen by mode, then
 * level.
 */
#include "fx-core/modulation/soft_clipper.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {

float clip_sample(const SoftClipperChannel& channel, float x) {
  const float v = std::clamp(x * channel.drive, -3.0f, 3.0f);
  float y = 0.0f;
  switch (channel.mode) {
    case SoftClipperMode::Cubic: {
      // The cubic is flat at ±1, where it reaches 2/3, so limiting c there leaves no corner in the
      // curve.
      const float c = std::clamp(v, -1.0f, 1.0f);
      y = c - c * c * c / 3.0f;
      break;
    }
    case SoftClipperMode::Tanh:
      y = std::tanh(v);
      break;
    case SoftClipperMode::Hard:
      y = std::clamp(v, -1.0f, 1.0f);
      break;
    case SoftClipperMode::Asymmetric:
      y = v > 0.0f ? 1.0f - std::exp(-2.0f * v) : std::exp(2.0f * v) - 1.0f;
      break;
  }
  return y * channel.level;
}

}  // namespace velloran::fx
