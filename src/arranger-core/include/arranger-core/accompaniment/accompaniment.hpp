#pragma once

// The plan of one generation: every part of the band with what it was made
// from. Owned by value; a stage that changes a plan works on its own copy.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/band/guitar_capture_record.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/accompaniment/plan_captures.hpp"
#include "arranger-core/comp/keys/keyboard_records.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/time_signature.hpp"

namespace velloran::arranger {

// Bass state of a plan made without locks.
inline constexpr std::uint32_t kUnlockedCatalogBassState = 3;

// What a catalog style's locks carry from one plan into the next.
struct CatalogLockState {
  std::uint32_t catalog_style = 0;  // 1 for a revision-4 catalog style
  std::uint32_t bass_state = kUnlockedCatalogBassState;

  friend bool operator==(const CatalogLockState&, const CatalogLockState&) = default;
};

// The band settings of one section.
struct SectionSettings {
  std::string style_id;
  // Absent: the id is looked up in the process-wide registry.
  std::optional<StyleManifest> manifest;
  GenerationOptions options;

  friend bool operator==(const SectionSettings&, const SectionSettings&) = default;
};

// The settings a section plays with: its own entry, else the default.
inline const SectionSettings& settings_of(
    const std::string& section_id, const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section) {
  const auto found = settings_by_section.find(section_id);
  return found == settings_by_section.end() ? default_settings : found->second;
}

// Schema versions: 1 and 2 plain plans (2 with a section arrangement), 3 a
// plain plan with a guitar capture, 4 with sampled seeds or made in slow
// practice, 5 with a rhythm capture, 6 with a chart clock capture, 7 with a
// keyboard part.
struct Accompaniment {
  std::uint32_t schema_version = 1;  // 1..=7
  // The timeline the parts were made for.
  float tempo_bpm = 120.0f;
  sequencer::TimeSignature time_signature;
  std::uint16_t ticks_per_quarter = 960;
  std::uint64_t length_ticks = 0;

  std::optional<std::string> style_id;
  std::optional<StyleManifest> style_manifest;  // as captured at generation
  std::optional<TimbreProfile> timbre;
  std::uint8_t legacy_family = 0;
  GenerationOptions options;

  // The performed section occurrences in play order (the label is the
  // performance step, the tag its repetition); empty without a section
  // arrangement.
  std::vector<sequencer::PerformedPart> sections;
  std::vector<BassEvent> bass_events;  // absolute ticks
  std::vector<DrumEvent> drum_events;  // absolute ticks
  std::vector<std::string> warnings;   // omitted chords, silent sections

  // Empty unless the plan has a section arrangement; keyed by section id.
  std::map<std::string, SectionSettings> section_settings;
  std::map<std::string, std::uint32_t> section_laws;  // revision 0..=3 per section
  std::optional<std::uint32_t> sampled_performance_revision;  // 1..=3

  std::optional<SampledSeeds> sampled_seeds;
  std::optional<RhythmCapture> rhythm_capture;
  std::optional<ChartClockCapture> meter_capture;
  // The performed guitar part and what rebuilds it.
  std::optional<GuitarCapture> guitar_capture;
  // The keys part; it keeps the schema the plan had before it was added.
  std::optional<KeyboardCapture> keyboard;

  CatalogLockState catalog_lock_state;
  std::uint32_t keyboard_revision = 1;

  friend bool operator==(const Accompaniment&, const Accompaniment&) = default;
};

}  // namespace velloran::arranger
