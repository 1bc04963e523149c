/*
 * Brings raw node controls into their working ranges before use, and keeps two small pieces of
 * control state: a cached VCA response scale and the macro value store. The sanitisers are pure
 * functions built on one rule, a fallback for non-finite input and a clamp for the rest, applied
 * either field by field or through a table. The cache and the store belong to the caller and are
 * changed in place.
 */
#include "synth-core/synth/modular/nodes/control_laws.hpp"

#include <algorithm>
#include <cmath>

#include "base/float_bits.hpp"
#include "base/result.hpp"

namespace velloran::synth {
namespace {

// NaN and both infinities take the fallback, not the nearest bound: with range 0 to 4 and fallback
// 1, an input of 9 gives 4 but +infinity gives 1.
float sanitize(float value, float fallback, float lo, float hi) {
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

struct Rule {
  float lo;
  float hi;
  float fallback;
};

// Row i of the table governs raw[i], so the row order is the control order. Both arrays share N,
// so a table of the wrong length does not compile.
template <std::size_t N>
std::array<float, N> apply_rules(const std::array<float, N>& raw, const std::array<Rule, N>& rules) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = sanitize(raw[i], rules[i].fallback, rules[i].lo, rules[i].hi);
  return out;
}

constexpr std::array<Rule, 7> kUnisonOuter{{
    {0.0f, 2400.0f, 15.0f},  // outer unison detune, cents
    {0.0f, 1.0f, 0.6f},      // symmetric stereo spread
    {0.0f, 1.0f, 1.0f},      // count gain normalisation exponent
    {0.0f, 4.0f, 1.0f},      // level
    {0.05f, 0.95f, 0.5f},    // pulse width
    {0.0f, 1.0f, 0.0f},      // note start phase
    {0.0f, 1.0f, 0.0f},      // restart phase span
}};

constexpr std::array<Rule, 6> kUnisonOscillator{{
    {0.0f, 64.0f, 1.0f},         // frequency ratio
    {-2400.0f, 2400.0f, 0.0f},   // fine tune, cents
    {-4.0f, 4.0f, 1.0f},         // signed level
    {-1.0f, 1.0f, 0.0f},         // pan offset
    {-1.0f, 1.0f, 0.0f},         // restart phase offset
    {-0.45f, 0.45f, 0.0f},       // pulse width offset
}};

constexpr std::array<Rule, 7> kPianoModel{{
    {0.0f, 1.0f, 0.62f},
    {0.0f, 1.0f, 0.52f},
    {0.0f, 1.0f, 0.68f},
    {0.0f, 1.0f, 0.72f},
    {20.0f, 5000.0f, 650.0f},
    {-100.0f, 100.0f, 0.0f},
    {0.0f, 4.0f, 0.9f},
}};

}  // namespace

SlewControls sanitize_slew_controls(std::uint8_t mode, const SlewControls& raw) {
  SlewControls out;
  // Mode 0 accepts zero for rise and fall, while every other mode keeps both at 0.01 or above and
  // has its own fallbacks.
  if (mode == 0) {
    out.rise = sanitize(raw.rise, 24.0f, 0.0f, 1e9f);
    out.fall = sanitize(raw.fall, 36.0f, 0.0f, 1e9f);
  } else {
    out.rise = sanitize(raw.rise, 120.0f, 0.01f, 60000.0f);
    out.fall = sanitize(raw.fall, 250.0f, 0.01f, 60000.0f);
  }
  out.reset_value = sanitize(raw.reset_value, 0.0f, -1e6f, 1e6f);
  return out;
}

std::array<float, 7> sanitize_unison_outer_controls(const std::array<float, 7>& raw) {
  return apply_rules(raw, kUnisonOuter);
}

std::array<float, 6> sanitize_unison_oscillator_controls(const std::array<float, 6>& raw) {
  return apply_rules(raw, kUnisonOscillator);
}

std::array<float, 7> sanitize_piano_model(const std::array<float, 7>& raw) { return apply_rules(raw, kPianoModel); }

WavefolderControls sanitize_wavefolder_controls(const WavefolderControls& raw) {
  WavefolderControls out;
  out.drive = sanitize(raw.drive, 2.0f, 0.0f, 32.0f);
  out.bias = sanitize(raw.bias, 0.0f, -8.0f, 8.0f);
  out.threshold = sanitize(raw.threshold, 1.0f, 0.01f, 4.0f);
  out.mix = sanitize(raw.mix, 1.0f, 0.0f, 1.0f);
  out.output_gain = sanitize(raw.output_gain, 1.0f, -4.0f, 4.0f);
  out.offset = sanitize(raw.offset, 0.0f, -4.0f, 4.0f);
  return out;
}

GrainControls sanitize_grain_controls(const GrainControls& raw) {
  // Starting from a copy carries through any field not assigned below. The region ends are bounded
  // separately, so their order is not enforced here.
  GrainControls out = raw;
  out.region_start = sanitize(raw.region_start, 0.0f, 0.0f, 1.0f);
  out.region_end = sanitize(raw.region_end, 1.0f, 0.0f, 1.0f);
  out.scan_position = sanitize(raw.scan_position, 0.5f, 0.0f, 1.0f);
  out.scan_rate = sanitize(raw.scan_rate, 0.0f, -4.0f, 4.0f);
  out.density = sanitize(raw.density, 40.0f, 0.0f, 1000.0f);
  out.timing_spread = sanitize(raw.timing_spread, 0.0f, 0.0f, 1.0f);
  out.grain_size_ms = sanitize(raw.grain_size_ms, 100.0f, 1.0f, 2000.0f);
  out.size_spread = sanitize(raw.size_spread, 0.0f, 0.0f, 1.0f);
  out.position_spread = sanitize(raw.position_spread, 0.0f, 0.0f, 1.0f);
  out.pitch_spread_cents = sanitize(raw.pitch_spread_cents, 0.0f, 0.0f, 2400.0f);
  out.reverse_chance = sanitize(raw.reverse_chance, 0.0f, 0.0f, 1.0f);
  out.pan = sanitize(raw.pan, 0.0f, -1.0f, 1.0f);
  out.pan_spread = sanitize(raw.pan_spread, 0.0f, 0.0f, 1.0f);
  out.gain_spread_db = sanitize(raw.gain_spread_db, 0.0f, 0.0f, 24.0f);
  out.window_width = sanitize(raw.window_width, 0.5f, 0.05f, 1.0f);
  out.window_skew = sanitize(raw.window_skew, 0.5f, 0.05f, 0.95f);
  return out;
}

VcaResponseScale vca_response_scale(float exponent) {
  const float r = sanitize(exponent, 0.0f, 0.0f, 8.0f);
  // A negative zero passes the clamp and expm1 would keep its sign, so this test makes the scale
  // plain zero. An exponent of 2 gives about 6.389.
  if (r == 0.0f) return {0.0, r};
  return {std::expm1(static_cast<double>(r)), r};
}

// The returned flag tells the caller whether the cache changed; the scale beside it is current
// either way.
VcaResponseUpdate update_vca_response(VcaResponseCache& cache, float exponent) {
  if (!std::isfinite(exponent)) {
    // A non-finite exponent counts as 0, so a cache already at 0 reports no change.
    if (cache.last_exponent == 0.0f) return {false, cache.scale};
    cache.last_exponent = 0.0f;
    cache.scale = 0.0;
    return {true, 0.0};
  }
  const float r = std::clamp(exponent, 0.0f, 8.0f);
  // The comparison follows the clamp, so 9 and then 12 both become 8 and the second call skips
  // expm1.
  if (base::same_bits(r, cache.last_exponent)) return {false, cache.scale};
  cache.last_exponent = r;
  cache.scale = r == 0.0f ? 0.0 : std::expm1(static_cast<double>(r));
  return {true, cache.scale};
}

MappingValue store_macro_mapping_value(MacroValueStore& store, std::size_t index, const MappingValue& value) {
  if (index >= kMacroSlots) base::panic("macro index below 8");
  // A binary64 store takes either width and widens it, while a binary32 store panics on a binary64
  // value rather than lose precision. The result is read back from the slot, so it has the store's
  // width.
  if (store.binary64) {
    store.wide[index] = value.widened();
    return MappingValue::binary64(store.wide[index]);
  }
  if (value.is_binary64()) base::panic("assertion failed: matches!(value, MappingValue::Binary32(_))");
  store.narrow[index] = std::get<0>(value.value);
  return MappingValue::binary32(store.narrow[index]);
}

}  // namespace velloran::synth
