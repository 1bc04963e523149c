#pragma once

// A grain cloud's settings: sixteen values, then the seed and four settings
// that pass unchanged.

#include <cstdint>

namespace velloran::synth {

struct GrainControls {
  float region_start = 0.0f;
  float region_end = 1.0f;
  float scan_position = 0.5f;
  float scan_rate = 0.0f;
  float density = 40.0f;  // grains per second
  float timing_spread = 0.0f;
  float grain_size_ms = 100.0f;
  float size_spread = 0.0f;
  float position_spread = 0.0f;
  float pitch_spread_cents = 0.0f;
  float reverse_chance = 0.0f;
  float pan = 0.0f;
  float pan_spread = 0.0f;
  float gain_spread_db = 0.0f;
  float window_width = 0.5f;
  float window_skew = 0.5f;
  std::uint32_t seed = 0;
  std::uint8_t window_shape = 0;
  std::uint8_t boundary_mode = 0;  // 0 clamp, 1 wrap, other reflect
  bool restart_on_trigger = true;
  bool freeze = false;
  friend bool operator==(const GrainControls&, const GrainControls&) = default;
};

// Non-finite values take their defaults, then every value its range; the
// seed and the one-byte settings are copied.
GrainControls sanitize_grain_controls(const GrainControls& raw);

}  // namespace velloran::synth
