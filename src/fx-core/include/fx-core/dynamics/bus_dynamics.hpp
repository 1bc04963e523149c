#pragma once

// The bus dynamics: an optional compressor driven by the louder channel and
// applied to both, followed by the peak guard, which runs whether the
// compressor is on or not.

#include <utility>

#include "fx-core/dynamics/compressor_law.hpp"
#include "fx-core/dynamics/peak_guard.hpp"

namespace velloran::fx {

struct BusDynamicsSettings {
  bool compressor_enabled = false;
  CompressorSettings compressor;
  double ceiling = 0.95;  // linear
  double peak_release_ms = 60;
};

struct BusDynamics {
  float sample_rate = 48000;
  bool compressor_on = false;
  CompressorLaw law;
  PeakGuard guard;
};

BusDynamics new_bus_dynamics(const BusDynamicsSettings& settings, float sample_rate);
void update_bus_dynamics(BusDynamics& bus, const BusDynamicsSettings& settings);
std::pair<float, float> process_bus_dynamics(BusDynamics& bus, float left, float right);
void reset_bus_dynamics(BusDynamics& bus);

}  // namespace velloran::fx
