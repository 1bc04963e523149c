#pragma once

// The band's keyboard part: composed once per canonical source section from
// the section's style and options, kept from the previous plan while the
// section's keyboard is locked, and stored in the plan as a capture from
// which the performed part is projected.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/comp/keys/keyboard_records.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::uint32_t kKeyboardPlanSchema = 7;

// True when the style id contains "ballad" anywhere.
bool is_ballad_style(std::string_view style_id);

// The comping pattern a style asks for: 2 for a ballad, else by its feel
// family.
std::uint8_t keyboard_style_pattern(const StyleManifest& manifest);

// The keyboard settings of one source under its options and style.
KeyboardRequest resolve_keyboard_request(const GenerationOptions& options,
                                         const StyleManifest& manifest);

// Harmony, phrasing and the source check of one source song.
base::Result<KeyboardSource, std::string> compose_keyboard_source(const sequencer::Song& source_song,
                                                                  const KeyboardRequest& request);

// The keyboard of one enabled source: the previous plan's, unchanged, when
// the settings lock it, else composed from the section's style. `segment`
// is the source's occurrence in the performance.
base::Result<KeyboardSource, GenerationError> keyboard_source_for_section(
    const sequencer::Song& source_song, const sequencer::PerformedPart& segment,
    const SectionSettings& settings, const Accompaniment* previous);

// Stores the sources as the plan's keyboard part: the plan's options and
// section options take the keyboard settings of their sections, the
// performed song's comping controls are validated and the schema the plan
// had is kept in the part. An empty map leaves the plan unchanged. The
// result is not yet validated as a whole.
base::Result<Accompaniment, GenerationError> attach_keyboard_capture(
    const Accompaniment& plan, const sequencer::Performance& section_plan,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    std::map<std::string, KeyboardSource> sources);

}  // namespace velloran::arranger
