#pragma once

// Static saturation curves of the soft clipper, one sample at a time in
// single precision.

#include "fx-core/graph/effect_kind.hpp"

namespace velloran::fx {

struct SoftClipperChannel {
  float drive = 1;  // linear
  float level = 1;
  SoftClipperMode mode = SoftClipperMode::Cubic;
};

float clip_sample(const SoftClipperChannel& channel, float x);

}  // namespace velloran::fx
