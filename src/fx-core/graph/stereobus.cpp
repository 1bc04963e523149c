/*
 * Wraps the bus dynamics core in a node that remembers its last values as floats. Creating and
 * updating both narrow the input and unpack it by position into settings, while processing and
 * resetting go straight to the core.
 */
#include "fx-core/graph/stereobus.hpp"

#include "base/result.hpp"

namespace velloran::fx {
namespace {

std::array<float, kBusDynamicsValues> narrowed(std::span<const double> values) {
  // Values past the ninth are ignored; fewer than nine is a caller error.
  if (values.size() < kBusDynamicsValues) base::panic("a bus dynamics node takes nine values");
  std::array<float, kBusDynamicsValues> out{};
  for (std::size_t i = 0; i < kBusDynamicsValues; ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

BusDynamicsSettings settings_of(const std::array<float, kBusDynamicsValues>& v) {
  BusDynamicsSettings s;
  s.compressor_enabled = v[0] >= 0.5f;
  s.compressor = {v[1], v[2], v[3], v[4], v[5], v[6]};
  s.ceiling = v[7];
  s.peak_release_ms = v[8];
  return s;
}

}  // namespace

BusDynamicsNode new_bus_dynamics_node(std::span<const double> values, float sample_rate) {
  BusDynamicsNode node;
  node.values = narrowed(values);
  node.core = new_bus_dynamics(settings_of(node.values), sample_rate);
  return node;
}

void update_bus_dynamics_node(BusDynamicsNode& node, std::span<const double> values) {
  const auto now = narrowed(values);
  // The comparison comes after narrowing, so doubles that round to the same floats leave the core
  // and its update count untouched.
  if (now == node.values) return;
  node.values = now;
  update_bus_dynamics(node.core, settings_of(now));
  ++node.core_updates;
}

std::pair<float, float> process_bus_dynamics_node(BusDynamicsNode& node, float left, float right) {
  return process_bus_dynamics(node.core, left, right);
}

// The stored values stay, so repeating the same settings after a reset is still no update.
void reset_bus_dynamics_node(BusDynamicsNode& node) { reset_bus_dynamics(node.core); }

}  // namespace velloran::fx
