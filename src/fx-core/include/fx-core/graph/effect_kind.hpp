#pragma once

// The 35 effect kinds of an effect node, the fixed payloads of five of them
// and the three payload modes, with their JSON names.
//
// JSON: a kind without payload is its name ("reverb", or {"reverb":null});
// a kind with payload is an object whose only member is the name and whose
// value is the payload record, {"phaser":{"stages":6}} (or [6] in place of
// the record). A mode is its name ("tanh", or {"tanh":null}).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/json/json_error.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"

namespace velloran::fx {

// The kind's number is its code, 0..=34; the runtime dispatches on it.
enum class EffectKindTag : std::uint8_t {
  Input = 0,
  Gain = 1,
  Mixer = 2,
  Equalizer = 3,
  Echo = 4,
  Reverb = 5,
  StereoWidth = 6,
  LinkedBusDynamics = 7,
  Compressor = 8,
  SoftClipper = 9,
  Chorus = 10,
  Phaser = 11,
  StereoDelay = 12,
  RoomReverb = 13,
  DeEsser = 14,
  TransientShaper = 15,
  StereoTremolo = 16,
  AutoPan = 17,
  Flanger = 18,
  Saturation = 19,
  StereoChorus = 20,
  TruePeakLimiter = 21,
  DynamicEqualizer = 22,
  MultibandCompressor = 23,
  Expander = 24,
  RotarySpeaker = 25,
  StereoPhaser = 26,
  AcousticRoom = 27,
  PatternDelay = 28,
  HarmonicDrive = 29,
  ResonanceSuppressor = 30,
  OctaveSynth = 31,
  StereoDetune = 32,
  HarmonicTremolo = 33,
  EnvelopeFilter = 34,
};
inline constexpr std::size_t kEffectKindCount = 35;

// Codes are the ones the shared equalizer filter designs from.
enum class EqualizerMode : std::uint8_t { Peak = 0, LowShelf = 1, HighShelf = 2, Lowpass = 3, Highpass = 4 };
enum class SoftClipperMode : std::uint8_t { Cubic = 0, Tanh = 1, Hard = 2, Asymmetric = 3 };
enum class ExpanderLookahead : std::uint8_t { Off = 0, Short = 1, Medium = 2, Long = 3 };

// A node's kind with its payload. Only the payload of `tag` is meaningful
// (and compared); build kinds with the named constructors.
struct EffectKind {
  EffectKindTag tag = EffectKindTag::Input;
  float maximum_delay_ms = 0;                                   // Echo
  std::uint32_t stages = 0;                                     // Phaser
  EqualizerMode equalizer_mode = EqualizerMode::Peak;           // Equalizer
  SoftClipperMode soft_clipper_mode = SoftClipperMode::Cubic;   // SoftClipper
  ExpanderLookahead lookahead = ExpanderLookahead::Off;         // Expander

  // A kind without payload (a payload kind gets zero / its first mode).
  static constexpr EffectKind unit(EffectKindTag tag) {
    EffectKind kind;
    kind.tag = tag;
    return kind;
  }
  static constexpr EffectKind echo(float maximum_delay_ms) {
    EffectKind kind = unit(EffectKindTag::Echo);
    kind.maximum_delay_ms = maximum_delay_ms;
    return kind;
  }
  static constexpr EffectKind phaser(std::uint32_t stages) {
    EffectKind kind = unit(EffectKindTag::Phaser);
    kind.stages = stages;
    return kind;
  }
  static constexpr EffectKind equalizer(EqualizerMode mode) {
    EffectKind kind = unit(EffectKindTag::Equalizer);
    kind.equalizer_mode = mode;
    return kind;
  }
  static constexpr EffectKind soft_clipper(SoftClipperMode mode) {
    EffectKind kind = unit(EffectKindTag::SoftClipper);
    kind.soft_clipper_mode = mode;
    return kind;
  }
  static constexpr EffectKind expander(ExpanderLookahead lookahead) {
    EffectKind kind = unit(EffectKindTag::Expander);
    kind.lookahead = lookahead;
    return kind;
  }

  friend bool operator==(const EffectKind& a, const EffectKind& b);
};

// The JSON names, in code order.
std::span<const std::string_view, kEffectKindCount> effect_kind_names();
std::string_view effect_kind_name(EffectKindTag tag);
std::span<const std::string_view, 5> equalizer_mode_names();
std::span<const std::string_view, 4> soft_clipper_mode_names();
std::span<const std::string_view, 4> expander_lookahead_names();

// Echo, SoftClipper, Equalizer, Phaser and Expander carry a payload.
bool effect_kind_has_payload(EffectKindTag tag);

// The look-ahead in frames (also the latency the expander adds): 0, 96, 240,
// 480, whatever the sample rate.
std::uint32_t expander_lookahead_frames(ExpanderLookahead lookahead);

base::Result<EffectKind, base::json::JsonError> read_effect_kind(base::json::JsonReader& r);
void write_effect_kind(base::json::JsonWriter& w, const EffectKind& kind);

}  // namespace velloran::fx
