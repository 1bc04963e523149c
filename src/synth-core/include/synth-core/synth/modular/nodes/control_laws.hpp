#pragma once

// Small rules several nodes and the voice apply to controls before use: a
// non-finite value takes its default, a finite one is clamped to its range.
// Also the VCA's exponential response and the macro value store.

#include <array>
#include <cstdint>

#include "synth-core/synth/modular/patch/patch_values.hpp"
#include "synth-core/synth/sample/grain/grain_controls.hpp"

namespace velloran::synth {

struct SlewControls {
  float rise = 0.0f;
  float fall = 0.0f;
  float reset_value = 0.0f;
};

// Mode 0 linear (rates per second), any other exponential (ms).
SlewControls sanitize_slew_controls(std::uint8_t mode, const SlewControls& raw);
std::array<float, 7> sanitize_unison_outer_controls(const std::array<float, 7>& raw);
std::array<float, 6> sanitize_unison_oscillator_controls(const std::array<float, 6>& raw);
std::array<float, 7> sanitize_piano_model(const std::array<float, 7>& raw);

// The wavefolder's first six controls.
struct WavefolderControls {
  float drive = 2.0f;
  float bias = 0.0f;
  float threshold = 1.0f;
  float mix = 1.0f;
  float output_gain = 1.0f;
  float offset = 0.0f;
  friend bool operator==(const WavefolderControls&, const WavefolderControls&) = default;
};

WavefolderControls sanitize_wavefolder_controls(const WavefolderControls& raw);

struct VcaResponseScale {
  double scale = 0.0;  // expm1(r), 0 for r = 0
  float exponent = 0.0f;
};

struct VcaResponseCache {
  double scale = 0.0;
  float last_exponent = 0.0f;
};

struct VcaResponseUpdate {
  bool changed = false;
  double scale = 0.0;
};

VcaResponseScale vca_response_scale(float exponent);
VcaResponseUpdate update_vca_response(VcaResponseCache& cache, float exponent);

inline constexpr std::size_t kMacroSlots = 8;

struct MacroValueStore {
  bool binary64 = false;
  std::array<float, kMacroSlots> narrow{};
  std::array<double, kMacroSlots> wide{};
};

// A binary64 store widens a binary32 value; a binary32 store takes only
// binary32 values (the compiler never gives it another).
MappingValue store_macro_mapping_value(MacroValueStore& store, std::size_t index, const MappingValue& value);

}  // namespace velloran::synth
