#pragma once

// How the notes that reach a patch become voices: the voice envelope and
// levels, the play mode (polyphonic, or one monophonic voice with its note
// priority, legato and glide) and the optional memory of global controls not
// in force. Plain values; the limits are tested when a patch is compiled.
//
// In the document play_mode is read as a value taken in whole, so there a
// glide's tag may also be its index (0 off, 1 linear, 2 exponential) and an
// enumeration may hold {} for the null of its object form; in control_memory
// neither is accepted.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

struct AdsrConfig {
  float attack_ms = 0.0f;
  float decay_ms = 0.0f;
  float sustain = 0.0f;
  float release_ms = 0.0f;
  friend bool operator==(const AdsrConfig&, const AdsrConfig&) = default;
};

struct VoiceConfig {
  AdsrConfig envelope;
  float velocity_amount = 0.0f;
  float gain = 0.0f;
  friend bool operator==(const VoiceConfig&, const VoiceConfig&) = default;
};

enum class NotePriority : std::uint8_t { Last, HighestKey, LowestKey };
enum class LegatoVelocity : std::uint8_t { KeepInitial, FollowNote };
enum class GlideApplication : std::uint8_t { Always, OverlapOnly };

inline constexpr std::array<std::string_view, 3> kNotePriorityNames{"last", "highest_key", "lowest_key"};
inline constexpr std::array<std::string_view, 2> kLegatoVelocityNames{"keep_initial", "follow_note"};
inline constexpr std::array<std::string_view, 2> kGlideApplicationNames{"always", "overlap_only"};

constexpr std::span<const std::string_view> enum_names(NotePriority) { return kNotePriorityNames; }
constexpr std::span<const std::string_view> enum_names(LegatoVelocity) { return kLegatoVelocityNames; }
constexpr std::span<const std::string_view> enum_names(GlideApplication) { return kGlideApplicationNames; }

struct LinearGlideControls {
  float rise_semitones_per_second = 0.0f;
  float fall_semitones_per_second = 0.0f;
  friend bool operator==(const LinearGlideControls&, const LinearGlideControls&) = default;
};

struct ExponentialGlideControls {
  float rise_ms = 0.0f;
  float fall_ms = 0.0f;
  friend bool operator==(const ExponentialGlideControls&, const ExponentialGlideControls&) = default;
};

struct GlideOff {
  friend bool operator==(const GlideOff&, const GlideOff&) = default;
};

// Off, Linear, Exponential: the variant index is the kind's index.
using Glide = std::variant<GlideOff, LinearGlideControls, ExponentialGlideControls>;

struct MonoConfig {
  NotePriority priority = NotePriority::Last;
  bool legato = true;
  LegatoVelocity velocity = LegatoVelocity::KeepInitial;
  GlideApplication glide_application = GlideApplication::OverlapOnly;
  Glide glide = GlideOff{};
  friend bool operator==(const MonoConfig&, const MonoConfig&) = default;
};

// Polyphonic when `mono` is empty, else Monophonic with that configuration.
struct PlayMode {
  std::optional<MonoConfig> mono;
  static PlayMode polyphonic() { return {}; }
  static PlayMode monophonic(MonoConfig config) { return {config}; }
  bool is_monophonic() const { return mono.has_value(); }
  friend bool operator==(const PlayMode&, const PlayMode&) = default;
};

struct ControlMemory {
  std::optional<MonoConfig> mono;
  std::optional<LinearGlideControls> linear_glide;
  std::optional<ExponentialGlideControls> exponential_glide;
  std::optional<double> reference_hz;
  friend bool operator==(const ControlMemory&, const ControlMemory&) = default;
};

// Off; Linear with both rates finite in 0..=1e9; Exponential with both times
// finite in 0.01..=60000 (binary32 comparisons).
bool is_valid_glide(const Glide& glide);
// Every present member within its limits.
bool validate_mono_glide_controls(const ControlMemory& memory);

base::Result<VoiceConfig, JsonError> read_voice_config(base::json::JsonReader& r);
base::Result<PlayMode, JsonError> read_play_mode(base::json::JsonReader& r);
base::Result<ControlMemory, JsonError> read_control_memory(base::json::JsonReader& r);

// Each fails only with "non-finite number in field `{}`".
base::Result<void, JsonError> write_voice_config(base::json::JsonWriter& w, const VoiceConfig& voice);
base::Result<void, JsonError> write_play_mode(base::json::JsonWriter& w, const PlayMode& mode);
base::Result<void, JsonError> write_control_memory(base::json::JsonWriter& w, const ControlMemory& memory);

}  // namespace velloran::synth
