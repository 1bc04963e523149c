#pragma once

// The `linked_bus_dynamics` node: its nine values in key order
// (compressor_enabled, threshold_db, ratio, attack_ms, release_ms, knee_db,
// makeup_db, ceiling, peak_release_ms) reach the bus core only when one of
// them changes.

#include <array>
#include <span>
#include <utility>

#include "fx-core/dynamics/bus_dynamics.hpp"

namespace velloran::fx {

inline constexpr std::size_t kBusDynamicsValues = 9;

struct BusDynamicsNode {
  BusDynamics core;
  std::array<float, kBusDynamicsValues> values{};
  // Core updates applied since the build.
  std::uint64_t core_updates = 0;
};

BusDynamicsNode new_bus_dynamics_node(std::span<const double> values, float sample_rate);
void update_bus_dynamics_node(BusDynamicsNode& node, std::span<const double> values);
std::pair<float, float> process_bus_dynamics_node(BusDynamicsNode& node, float left, float right);
void reset_bus_dynamics_node(BusDynamicsNode& node);

}  // namespace velloran::fx
