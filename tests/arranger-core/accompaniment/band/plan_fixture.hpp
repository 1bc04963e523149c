/*
 * Builds the plain and the arranged plan by hand, without running a generator, so tests know each
 * event and tick in advance. The arranged plan is the plain one with settings and occurrences laid
 * over it, which keeps the bass and drum events of the two identical.
 */
#pragma once

// Small valid plans for the plan stage tests: four 4/4 bars at 120 BPM, a
// built-in style captured, and (for the arranged plan) two sections A and B
// of two bars each played once.

#include <string>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger::testing {

// Four quarters of 960 ticks. This must agree with the ticks_per_quarter the plans set.
inline constexpr std::uint64_t kBar = 3840;

inline const StyleManifest& fixture_style() { return builtin_style_manifests()[0]; }

inline BassEvent bass_at(std::uint64_t start, std::uint64_t duration, std::uint8_t pitch = 36) {
  BassEvent event;
  event.start = start;
  event.duration = duration;
  event.pitch = pitch;
  return event;
}

inline DrumEvent drum_at(std::uint64_t start, std::uint64_t duration = 120) {
  DrumEvent event;
  event.start = start;
  event.duration = duration;
  return event;
}

inline Accompaniment plain_plan() {
  Accompaniment plan;
  plan.schema_version = 1;
  plan.tempo_bpm = 120.0f;
  plan.ticks_per_quarter = 960;
  // 4 * 3840 = 15360 ticks; the events below all end before that.
  plan.length_ticks = 4 * kBar;
  const StyleManifest& style = fixture_style();
  plan.style_id = style.style_id.text;
  plan.style_manifest = style;
  plan.timbre = style.timbre;
  // The second note starts at 7680, the first tick of section B in the arranged plan, so each
  // section has a bass note.
  plan.bass_events = {bass_at(0, 960), bass_at(2 * kBar, 960, 43)};
  plan.drum_events = {drum_at(0), drum_at(kBar), drum_at(3 * kBar)};
  return plan;
}

// The end follows from the source length: source 7680 to 15360 placed at 7680 ends at 15360. The
// ticks are unsigned, so source_end must not lie before source_start.
inline sequencer::PerformedPart occurrence(std::string section, std::string step,
                                           std::uint64_t source_start, std::uint64_t source_end,
                                           std::uint64_t output_start,
                                           std::uint16_t repetition = 0) {
  return sequencer::PerformedPart{
      .step_id = std::move(step),
      .section_id = std::move(section),
      .source_start = source_start,
      .source_end = source_end,
      .performance_start = output_start,
      .performance_end = output_start + (source_end - source_start),
      .repetition = repetition,
  };
}

inline SectionSettings fixture_settings() {
  return SectionSettings{
      .style_id = fixture_style().style_id.text,
      .manifest = fixture_style(),
      .options = {},
  };
}

inline Accompaniment sectioned_plan() {
  Accompaniment plan = plain_plan();
  plan.schema_version = 2;
  plan.section_settings = {{"A", fixture_settings()}, {"B", fixture_settings()}};
  // The two occurrences meet at 7680 and cover the plan without a gap, and their ids match the
  // keys of the section settings.
  plan.sections = {occurrence("A", "a", 0, 2 * kBar, 0),
                   occurrence("B", "b", 2 * kBar, 4 * kBar, 2 * kBar)};
  return plan;
}

}  // namespace velloran::arranger::testing
