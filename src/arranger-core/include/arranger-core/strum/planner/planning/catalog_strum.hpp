#pragma once

// The records of a planned guitar part: the captured setup a span is voiced
// under, the voiced chord spans, the sounded notes and their gestures, the
// ranges a note may not cross and the optional material that was left out.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/guitar_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "fret-core/octave/fingering.hpp"
#include "fret-core/octave/physical_voicing.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Clock kind of a plain metric clock; any other value marks a chart pulse.
inline constexpr std::uint8_t kPlainMetricClock = 2;
// Pulse code of a context without ALT TIME interpretation.
inline constexpr std::uint8_t kNoPulseCode = 3;

struct VoicingContext {
  StyleManifest style_manifest{};
  std::optional<std::string> source_identity;  // 1..=1024 bytes when present
  GuitarPlannerOptions options{};
  std::uint32_t chart_pulse_revision = 0;  // ignored on the plain clock
  std::uint8_t clock_kind = kPlainMetricClock;
  std::uint8_t pulse_code = kNoPulseCode;  // 0, 1, 2: ALT TIME factors 1.0, 0.5, 2.0
  // The recipe pattern code (0..=8) under plain planning, the guitar family
  // code (0..=26) under catalog planning.
  std::uint8_t pattern_code = 0;

  friend bool operator==(const VoicingContext&, const VoicingContext&) = default;
};

// Whether any of the contexts plays on a chart pulse clock rather than the
// plain metric clock.
inline bool has_chart_pulse_context(std::span<const VoicingContext> contexts) {
  return std::ranges::any_of(contexts, [](const VoicingContext& context) {
    return context.clock_kind != kPlainMetricClock;
  });
}

// One realised chord: the shape chosen for one song chord. Strings are
// numbered 0..=5 in the order of the options' open-string pitches.
struct HarmonicSpan {
  std::string chord_id{};
  std::string chord_symbol{};
  std::vector<fret::FingerPlacement> fingering{};
  std::optional<std::string> section_id{};
  std::uint64_t start_tick = 0;
  std::uint64_t end_tick = 0;
  std::uint64_t voicing_context_index = 0;
  std::uint64_t candidate_count = 0;
  std::uint64_t candidate_index = 0;
  std::array<std::optional<std::uint8_t>, kGuitarStringCount> pitches{};  // sounding MIDI notes
  fret::StringStates frets{};
  std::optional<fret::Barre> barre{};
  // Set when the shape search for the chord stopped at a budget.
  std::uint8_t budget_exhausted = 0;

  friend bool operator==(const HarmonicSpan&, const HarmonicSpan&) = default;
};

// Kinds of rest/control ranges.
inline constexpr std::uint8_t kRestNoChord = 0;
inline constexpr std::uint8_t kRestPreparation = 1;
inline constexpr std::uint8_t kRestDisabledSource = 2;
inline constexpr std::uint8_t kRestSilence = 3;

// A tick range that a sounding note may not cross.
struct RestControlRange {
  std::uint64_t start_tick = 0;
  std::uint64_t end_tick = 0;
  std::uint8_t kind = kRestNoChord;

  friend bool operator==(const RestControlRange&, const RestControlRange&) = default;
};

// One sounded string.
struct GuitarNote {
  std::string chord_id{};
  std::optional<std::string> section_id{};
  std::uint64_t note_id = 0;
  // The note's key: equal to note_id where the note is planned; a composed
  // score keeps the captured key, a control entry gets a reserved one.
  std::uint64_t note_index = 0;
  std::uint64_t onset_tick = 0;
  std::uint64_t release_tick = 0;
  std::uint64_t gesture_index = 0;
  std::uint64_t span_index = 0;
  std::uint8_t direction = 0;  // 0 down, 1 up
  std::uint8_t string_index = 0;
  std::uint8_t fret = 0;  // 0 open
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 1;

  friend bool operator==(const GuitarNote&, const GuitarNote&) = default;
};

// One strum or pick.
struct GuitarGesture {
  std::vector<std::uint64_t> note_ids;  // struck order, 1..=6
  std::uint64_t index = 0;
  std::uint64_t span_index = 0;
  std::uint64_t first_onset = 0;
  std::uint64_t last_onset = 0;
  std::uint8_t direction = 0;
  std::uint8_t optional_flag = 0;

  friend bool operator==(const GuitarGesture&, const GuitarGesture&) = default;
};

// An optional strum or role that was left out, and why.
struct OptionalOmission {
  std::string chord_id;  // 1..=1024 bytes
  std::string message{};   // at most 2048 bytes
  std::uint64_t tick = 0;

  friend bool operator==(const OptionalOmission&, const OptionalOmission&) = default;
};

// The score record lives with the catalog builder
// (catalog/score/builder.hpp), which includes these records.
struct CatalogGuitarScore;

// Plain strum planning of one song source: one voicing context under the
// style's guitar recipe, shapes from the shared search, the recipe's strum
// events turned into gestures and notes, and the physical witness computed
// and verified before the score is returned.
base::Result<CatalogGuitarScore, GuitarError> plan_catalog_strum(
    const sequencer::Song& song, const StyleManifest& manifest,
    const GuitarPlannerOptions& options);

// What strum planning converts at the ceiling tempo before it plans.
struct StrumPlanTiming {
  const GuitarPlannerOptions& options;
  const sequencer::Song& song;
  std::uint64_t minimum_gate_ticks = 0;
  std::uint64_t release_lead_ticks = 0;  // a note stops this long before the next strum
  float ceiling_tempo = 0.0f;
  std::uint8_t pattern_code = 0;
};

// Appends the notes, gestures, preparation ranges and omissions of every
// harmonic span to a score whose spans, ranges and voicing context are set.
// A refused plan leaves the score unchanged.
base::Result<void, GuitarError> build_strum_plan(CatalogGuitarScore& score,
                                                 const StrumPlanTiming& timing);

}  // namespace velloran::arranger
