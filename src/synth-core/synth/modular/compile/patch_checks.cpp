/*
 * Stateless checks on pieces of a patch, each reading its arguments and reporting a verdict
 * without changing them. Those returning optional text give nullopt for success and a message for
 * failure; the others return plain answers that the caller must interpret.
 */
#include "synth-core/synth/modular/compile/patch_checks.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "synth-core/synth/modular/parameter/parameter_id.hpp"

namespace velloran::synth {
namespace {

// Both limits are inclusive, and NaN and infinities fail.
bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

// An absent reference frequency is accepted. One message covers every failure, so it does not say
// which control was wrong.
std::optional<std::string> check_master_tuning(const TuningControls& controls) {
  const bool transpose = std::isfinite(controls.transpose_semitones) && std::fabs(controls.transpose_semitones) <= 96.0f;
  const bool fine = std::isfinite(controls.fine_cents) && std::fabs(controls.fine_cents) <= 1200.0f;
  const bool reference = !controls.reference_hz ||
                         (std::isfinite(*controls.reference_hz) && *controls.reference_hz >= 1e-6 &&
                          *controls.reference_hz <= 1e6);
  if (transpose && fine && reference) return std::nullopt;
  return std::string("master controls require finite transpose +/-96, fine +/-1200 cents and valid reference Hz");
}

// A value kept as binary32 is tested again after narrowing, since rounding can carry it over a
// limit. With a double maximum of 0.1, the value 0.1 passes the first test but narrows to about
// 0.1000000015 and is refused.
bool check_node_numeric_bounds(const ValueBounds& bounds, double value) {
  if (!std::isfinite(value) || value < bounds.minimum || value > bounds.maximum) return false;
  if (bounds.integral && value != std::floor(value)) return false;
  if (!bounds.binary64) {
    const double narrowed = static_cast<double>(static_cast<float>(value));
    if (!std::isfinite(narrowed) || narrowed < bounds.minimum || narrowed > bounds.maximum) return false;
  }
  return true;
}

SynthError make_invalid_text_error(std::string_view text) { return SynthError::invalid_patch(std::string(text)); }

// Reports the first failure only, taking the envelope fields in table order before velocity amount
// and gain.
std::optional<std::string> validate_voice_config(const VoiceConfig& voice) {
  struct Field {
    std::string_view label;
    float value;
    float low;
    float high;
  };
  const AdsrConfig& e = voice.envelope;
  const Field fields[] = {
      {"Attack", e.attack_ms, 0.5f, 20000.0f},
      {"Decay", e.decay_ms, 1.0f, 20000.0f},
      {"Sustain", e.sustain, 0.0f, 1.0f},
      {"Release", e.release_ms, 2.0f, 30000.0f},
  };
  for (const Field& field : fields) {
    if (!within(field.value, field.low, field.high)) {
      return fmt::format("invalid voice envelope {}: {}", field.label, base::format_shortest(field.value));
    }
  }
  if (!within(voice.velocity_amount, 0.0f, 1.0f) || !within(voice.gain, 0.0f, 4.0f)) {
    return std::string("invalid voice velocity amount or gain");
  }
  return std::nullopt;
}

std::size_t count_output_nodes(std::span<const NodeKind> kinds) {
  std::size_t count = 0;
  for (const NodeKind& kind : kinds) count += kind.code() == NodeKindCode::Output ? 1 : 0;
  return count;
}

// Compares neighbours only, so the list must be sorted by id: 1, 2, 2 is caught, but 2, 1, 2 would
// not be. Lists of zero or one entry give false.
bool has_adjacent_duplicate_ids(std::span<const NodeSpec* const> sorted) {
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i - 1]->id == sorted[i]->id) return true;
  }
  return false;
}

// The family test is a numeric range over the enum, so it relies on the partial envelope families
// having contiguous codes. Reordering the enum or inserting a family between the two ends changes
// what counts. Only parameters actually stored on a node are looked at, not catalogue defaults.
bool has_contour_node_or_parameter(std::span<const NodeSpec> nodes) {
  constexpr auto kFirst = static_cast<std::uint8_t>(ParameterFamily::PartialEnvelopeAmount);
  constexpr auto kLast = static_cast<std::uint8_t>(ParameterFamily::PartialEnvelopeRetrigger);
  for (const NodeSpec& node : nodes) {
    if (node.kind.code() == NodeKindCode::ContourEnvelope) return true;
    for (std::size_t i = 0; i < node.parameters.size(); ++i) {
      const std::uint8_t code = node.parameters.identity_at(i).code();
      if (code >= kFirst && code <= kLast) return true;
    }
  }
  return false;
}

bool has_additive_envelope_cable(std::span<const Cable> cables, std::span<const NodeSpec> nodes) {
  // A document may hold far more nodes and cables than a patch may compile
  // (the limits are checked later), so the additive ids are looked up in a
  // sorted list rather than by a scan per cable.
  std::vector<NodeId> additive;
  for (const NodeSpec& node : nodes) {
    if (node.kind.code() == NodeKindCode::Additive) additive.push_back(node.id);
  }
  // Without additive nodes no cable can match, so the cable scan is skipped.
  if (additive.empty()) return false;
  std::sort(additive.begin(), additive.end());
  for (const Cable& cable : cables) {
    // The port comparison comes first because it is cheaper than the search, which depends on the
    // sort above.
    if (cable.to.port >= 4 && std::binary_search(additive.begin(), additive.end(), cable.to.node)) return true;
  }
  return false;
}

}  // namespace velloran::synth
