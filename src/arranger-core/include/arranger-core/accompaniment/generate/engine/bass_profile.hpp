#pragma once

// The eight built-in bass feels and the playing profile built from a feel,
// the song and the style: the fretboard the line composers search, the
// tempo curve they time on, and the level they play at.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "fret-core/octave/tuning.hpp"
#include "rhythm-core/feel/groove_feel.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Stored as the style's `engine.bassFeel` code; keep the order.
enum class BassFeel : std::uint8_t {
  Neutral = 0,
  RockEighthDrive = 1,
  FunkOctaveGhost = 2,
  WalkingJazz = 3,
  MetalLowPedal = 4,
  PopPocket = 5,
  CountryTwoBeat = 6,
  JazzWalking = 7,
};
inline constexpr std::size_t kBassFeelCount = 8;

struct BassFeelRecord {
  BassFeel feel = BassFeel::Neutral;
  std::string_view id;
  std::string_view display_name;
  std::optional<float> tempo_bpm;  // reference planning tempo
  std::uint16_t note_cap = 32;     // notes per chord span, 1..=256
  float level = 0.85f;
  float offbeat_delay = 0.0f;  // 0..=0.45 of a slot
  fret::TuningPreset tuning = fret::TuningPreset::StandardFourString;
  std::uint8_t subdivision = 1;  // pulses per beat, 1..=16
  std::uint8_t frets = 12;       // highest fret searched
};

// A code outside 0..=7 reads as the neutral feel.
const BassFeelRecord& bass_feel_record(std::uint8_t code);

// One step of a feel's pattern.
struct BassPatternStep {
  float level = 0.0f;
  float gate = 0.0f;  // sounding share of the slot
  BassRole role = BassRole::Root;
  BassArticulation articulation = BassArticulation::Finger;
  bool strong = false;

  friend bool operator==(const BassPatternStep&, const BassPatternStep&) = default;
};

// The pattern of feels 0..=5 (the country feel lays meter pulses instead
// and the harmonic walk composes note by note; both give an empty list).
std::span<const BassPatternStep> bass_pattern(BassFeel feel);

// The country feel's pulse entries.
inline constexpr BassPatternStep kCountryDownbeatStep{0.82f, 0.68f, BassRole::Root,
                                                      BassArticulation::Finger, true};
inline constexpr BassPatternStep kCountryPulseStep{0.68f, 0.62f, BassRole::Fifth,
                                                   BassArticulation::Finger, false};

// How a feel's line becomes events: accent swing k and the shortening d at
// low intensity.
struct BassShaping {
  float accent_swing = 0.18f;
  float shortening = 0.14f;

  friend bool operator==(const BassShaping&, const BassShaping&) = default;
};

BassShaping bass_shaping(BassFeel feel);

struct BassProfile {
  BassFeel feel = BassFeel::Neutral;
  fret::StringTuning tuning;
  std::uint8_t fret_count = 12;
  std::optional<float> planning_tempo;  // BPM; the line's constant tempo curve
  std::vector<float> beat_times;        // seconds of each beat; used without a planning tempo
  rhythm::GrooveFeel groove = rhythm::GrooveFeel::none();
  std::uint16_t note_cap = 32;
  float offbeat_delay = 0.0f;
  sequencer::TimeSignature time_signature;
  // Pulses per beat; the harmonic walk's 0 means a two-feel.
  std::uint8_t subdivision = 1;
  float level = 0.85f;
  bool open_strings = true;
  bool string_weighting = true;

  friend bool operator==(const BassProfile&, const BassProfile&) = default;
};

// The profile of the style's bass feel for this song: its tempo, meter and
// the style's groove, swing, subdivision and bass intensity.
BassProfile build_bass_profile(const sequencer::Song& song, const StyleEngineSettings& engine,
                               std::optional<PhraseRecipe> phrase_recipe,
                               const GenerationOptions& options);

}  // namespace velloran::arranger
