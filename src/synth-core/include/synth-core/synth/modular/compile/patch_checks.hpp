#pragma once

// Small scans and checks of the patch compiler. They only read; a caller
// turns a hit into its own refusal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

// "master controls require finite transpose +/-96, fine +/-1200 cents and
// valid reference Hz" unless transpose is within +/-96, fine within +/-1200
// and a present reference finite in 1e-6..=1e6.
std::optional<std::string> check_master_tuning(const TuningControls& controls);

struct ValueBounds {
  double minimum = 0.0;
  double maximum = 0.0;
  bool integral = false;
  bool binary64 = false;
};

// Finite, within the bounds, whole for integral bounds; a value that is not
// binary64 must stay within the bounds once rounded to binary32.
bool check_node_numeric_bounds(const ValueBounds& bounds, double value);

SynthError make_invalid_text_error(std::string_view text);

// The voice record's envelope, velocity amount and gain: "invalid voice
// envelope {label}: {value}" for the first envelope field out of range,
// "invalid voice velocity amount or gain" after that.
std::optional<std::string> validate_voice_config(const VoiceConfig& voice);

std::size_t count_output_nodes(std::span<const NodeKind> kinds);
// `sorted` in ascending id order.
bool has_adjacent_duplicate_ids(std::span<const NodeSpec* const> sorted);
bool has_contour_node_or_parameter(std::span<const NodeSpec> nodes);
// A cable into port 4 or above of any additive node of that id.
bool has_additive_envelope_cable(std::span<const Cable> cables, std::span<const NodeSpec> nodes);

// A compiled macro route's target, compared node first, then slot.
struct MacroRouteTarget {
  std::uint64_t node = 0;
  std::uint64_t slot = 0;
  friend constexpr auto operator<=>(const MacroRouteTarget&, const MacroRouteTarget&) = default;
};

// Binary searches over one macro's routes sorted by target; `target_of`
// gives a route's MacroRouteTarget. Lower: routes below the key; upper:
// routes below or equal.
template <class Route, class TargetOf>
std::size_t macro_routes_lower_bound(std::span<const Route> routes, MacroRouteTarget key, TargetOf target_of) {
  std::size_t low = 0;
  std::size_t count = routes.size();
  while (count > 0) {
    const std::size_t half = count / 2;
    if (target_of(routes[low + half]) < key) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return low;
}

template <class Route, class TargetOf>
std::size_t macro_routes_upper_bound(std::span<const Route> routes, MacroRouteTarget key, TargetOf target_of) {
  std::size_t low = 0;
  std::size_t count = routes.size();
  while (count > 0) {
    const std::size_t half = count / 2;
    if (target_of(routes[low + half]) <= key) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return low;
}

}  // namespace velloran::synth
