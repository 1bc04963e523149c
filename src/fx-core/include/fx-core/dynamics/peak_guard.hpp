#pragma once

// The bus dynamics' last stage: a stereo-linked sample-peak limiter with
// instant attack and exponential release, then a hard clamp at the ceiling.

#include <utility>

namespace velloran::fx {

struct PeakGuard {
  float rate = 48000;
  float ceiling = 0.95f;  // linear, 0.01..1
  float release_coef = 0;
  float gain = 1;
};

PeakGuard new_peak_guard(float sample_rate);
// Non-finite values take 0.95 and 60 ms, then 0.01..1 and 1..5000 ms hold.
void set_peak_guard(PeakGuard& guard, double ceiling, double release_ms);
std::pair<float, float> process_peak_guard(PeakGuard& guard, float left, float right);

}  // namespace velloran::fx
