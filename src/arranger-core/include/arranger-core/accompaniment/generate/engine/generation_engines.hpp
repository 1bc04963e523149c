#pragma once

// The generation engines: one song and one style become a plan whose bass
// and drum parts are composed here. The compatibility generator serves songs
// without meter points or playback instructions (in normal time or in ALT
// TIME); the section path puts the style's meter and tempo check in front of
// it; the planning-ceiling pass proves a catalog style's bass playable up to
// the style's own tempo ceiling.

#include <optional>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/accompaniment/generate/engine/policy_parts.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/accompaniment/style_capture.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// The highest tempo any part is planned for.
inline constexpr float kPlanningTempoLimit = 320.0f;

// 320 BPM over the ALT scale: 320, 640 or 160.
float alt_tempo_ceiling(AltTimeMode mode);

// The tempo the parts are composed and admitted for: the song's own without
// a captured manifest, else the style's maximum scaled by `tempo_factor`,
// never above 320.
float planning_tempo(const sequencer::Song& song, const CapturedStyle& style, float tempo_factor);

// The tempo ALT TIME admits the restored parts at: the style's maximum (the
// song's tempo without a manifest) within the mode's ceiling.
float alt_admission_tempo(const sequencer::Song& song, const CapturedStyle& style,
                          AltTimeMode mode);

// A freshly composed plan of schema 1: the song's timeline, the captured
// style, the options it was made with, its parts and notices.
Accompaniment build_generated_plan(const sequencer::Song& song, const CapturedStyle& style,
                                   const GenerationOptions& options, PolicyParts parts,
                                   std::vector<std::string> notices, CatalogLockState lock_state);

// `tempo_factor` is 1 at the top level; the ALT TIME recursion multiplies it
// by the ALT scale. With `allow_silent`, sections without supported harmony
// stay silent instead of failing.
base::Result<Accompaniment, GenerationError> generate_compatible_accompaniment(
    const sequencer::Song& song, CapturedStyle style, const GenerationOptions& options,
    const std::optional<Accompaniment>& previous, bool allow_silent, float tempo_factor);

base::Result<Accompaniment, GenerationError> generate_meter_aware_or_fallback(
    const sequencer::Song& song, const StyleManifest& manifest, const GenerationOptions& options,
    const std::optional<Accompaniment>& previous);

// The tempo ceiling the planning-ceiling pass proves a plan's bass at.
float bass_planning_ceiling(const sequencer::Song& song, const StyleManifest& manifest,
                            AltTimeMode mode);

// `plan` is one the compatibility generator made for `song`.
base::Result<Accompaniment, GenerationError> generate_meter_aware_accompaniment(
    const sequencer::Song& song, Accompaniment plan, const StyleManifest& manifest);

}  // namespace velloran::arranger
