/*
 * Applies an optional linked compressor and then a peak guard to a stereo bus, one frame at a
 * time. Settings changes keep the running compressor state unless it is being switched on.
 */
#include "fx-core/dynamics/bus_dynamics.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {

BusDynamics new_bus_dynamics(const BusDynamicsSettings& settings, float sample_rate) {
  BusDynamics bus;
  // A computer switched on later is built at this rate, so it is made safe once here.
  bus.sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 1000.0f, 768000.0f) : 48000.0f;
  // The guard and the compressor below must use the limited rate too.
  sample_rate = bus.sample_rate;
  bus.guard = new_peak_guard(sample_rate);
  set_peak_guard(bus.guard, settings.ceiling, settings.peak_release_ms);
  bus.compressor_on = settings.compressor_enabled;
  CompressorSettings compressor = settings.compressor;
  bus.law = new_compressor_law(compressor, sample_rate);
  return bus;
}

void update_bus_dynamics(BusDynamics& bus, const BusDynamicsSettings& settings) {
  CompressorSettings compressor = settings.compressor;
  // The flag still holds the previous state here, which is why it is stored only after the
  // branches.
  if (settings.compressor_enabled && bus.compressor_on) {
    update_compressor_law(bus.law, compressor);
  } else if (settings.compressor_enabled) {
    // Switching on starts from a fresh computer, not the state it had.
    bus.law = new_compressor_law(compressor, bus.sample_rate);
  }
  bus.compressor_on = settings.compressor_enabled;
  set_peak_guard(bus.guard, settings.ceiling, settings.peak_release_ms);
}

std::pair<float, float> process_bus_dynamics(BusDynamics& bus, float left, float right) {
  // Non-finite samples become silence before they can reach the level detector or the guard.
  float a = std::isfinite(left) ? left : 0.0f;
  float b = std::isfinite(right) ? right : 0.0f;
  if (bus.compressor_on) {
    const float level = amplitude_level_db(std::max(std::fabs(a), std::fabs(b)));
    const float reduction = step_compressor_law(bus.law, level);
    // Both channels share the gain set by the louder one, which keeps the stereo balance. A
    // reduction of -6 dB gives about 0.5 before makeup.
    const float gain = std::pow(10.0f, reduction / 20.0f) * bus.law.makeup_gain;
    a *= gain;
    b *= gain;
  }
  return process_peak_guard(bus.guard, a, b);
}

void reset_bus_dynamics(BusDynamics& bus) {
  bus.law.reduction = 0.0f;
  bus.law.run.program_state = 0.0f;
  bus.law.run.hold_counter = 0;
  bus.guard.gain = 1.0f;
}

}  // namespace velloran::fx
