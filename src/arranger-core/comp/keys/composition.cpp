/*
 * Builds the keyboard part of an accompaniment and attaches it to a plan. For each distinct
 * section, options and style are resolved into one request, the section's chords are voiced and
 * phrased, and the result is kept as a source under the section id. A locked section reuses its
 * earlier source instead. The sources then go into a copy of the plan along with the comping
 * controls and keyboard settings, and that copy is validated as a whole. Errors end the process,
 * so no partly built plan is returned.
 */
#include "arranger-core/comp/keys/composition.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>

#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/comp/keys/harmony.hpp"
#include "arranger-core/comp/keys/phrasing.hpp"
#include "arranger-core/comp/keys/validation.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"
#include "rhythm-core/feel/groove_feel.hpp"

namespace velloran::arranger {
namespace {

// Pattern by feel family code; families past the table comp with pattern 1.
constexpr std::array<std::uint8_t, 13> kFamilyPatterns{1, 1, 3, 1, 3, 4, 2, 1, 3, 1, 2, 3, 4};

constexpr std::uint8_t kTouchCentre = 128;

// Maps touch 0 to -1 and 255 to 1, and it overrides the dynamics level when set.
float keyboard_spread(std::optional<std::uint8_t> touch, std::uint8_t dynamics) {
  if (touch) {
    // The centre needs its own case because 128 / 255 * 2 - 1 is about 0.004, not zero.
    if (*touch == kTouchCentre) return 0.0f;
    return static_cast<float>(*touch) / 255.0f * 2.0f - 1.0f;
  }
  switch (dynamics) {
    case 0:
      return -0.68f;
    case 1:
      return 0.0f;
    default:
      return 0.62f;
  }
}

float alt_time_scale(AltTimeMode mode) {
  switch (mode) {
    case AltTimeMode::HalfTime:
      return 0.5f;
    case AltTimeMode::DoubleTime:
      return 2.0f;
    case AltTimeMode::Normal:
      break;
  }
  return 1.0f;
}

// NaN fails both comparisons and so counts as out of range.
bool unit_interval(float value) { return value >= 0.0f && value <= 1.0f; }

// Copies only what shapes the keyboard part, so the seed, groove and other options of the target
// stay as they were.
void take_keyboard_settings(GenerationOptions& options, const GenerationOptions& from) {
  options.keyboard_touch = from.keyboard_touch;
  options.keyboard_fill = from.keyboard_fill;
  options.keyboard_overrides = from.keyboard_overrides;
  options.keyboard_override_flag = from.keyboard_override_flag;
  options.keyboard_variation = from.keyboard_variation;
  options.lock_keyboard = from.lock_keyboard;
  options.keyboard_dynamics = from.keyboard_dynamics;
  options.keyboard_mode = from.keyboard_mode;
  options.articulation = from.articulation;
  options.keyboard_pattern = from.keyboard_pattern;
}

}  // namespace

// A case-sensitive search anywhere in the id.
bool is_ballad_style(std::string_view style_id) { return style_id.find("ballad") != std::string_view::npos; }

// A ballad id decides before the feel family is looked at. The result is never 0, which in the
// options means that no pattern was chosen.
std::uint8_t keyboard_style_pattern(const StyleManifest& manifest) {
  if (is_ballad_style(manifest.style_id.text)) return 2;
  const auto family = static_cast<std::size_t>(style_feel_family(manifest));
  return family < kFamilyPatterns.size() ? kFamilyPatterns[family] : 1;
}

// Gathers each control from its most specific source, so that composing needs neither the options
// nor the manifest.
KeyboardRequest resolve_keyboard_request(const GenerationOptions& options,
                                         const StyleManifest& manifest) {
  rhythm::GrooveFeel groove{options.groove_kind, options.groove_value};
  // The groove comes from the options, then from the style, and is straight if neither names one.
  if (groove.code == rhythm::GrooveFeelCode::None) groove = manifest.engine.groove_feel;
  if (groove.code == rhythm::GrooveFeelCode::None) groove.code = rhythm::GrooveFeelCode::Straight;
  // The variation is added to the seed, so the keyboard can change while the shared seed stays
  // put. A fill override is a byte: 51 becomes 0.2.
  return KeyboardRequest{
      .groove_kind = groove.code,
      .swing_ratio = groove.ratio,
      .seed = options.seed + options.keyboard_variation,
      .intensity = scale_intensity_by_touch(options.keyboard_touch, options.keyboard_dynamics, options.intensity),
      .spread = keyboard_spread(options.keyboard_touch, options.keyboard_dynamics),
      .fill = options.keyboard_fill ? static_cast<float>(*options.keyboard_fill) / 255.0f : options.fill_level,
      .humanize = options.humanize,
      .time_scale = alt_time_scale(options.alt_time),
      .tight_timing = static_cast<std::uint8_t>(options.tight_timing ? 1 : 0),
      .articulation = options.articulation,
      .pattern = options.keyboard_pattern != 0 ? options.keyboard_pattern : keyboard_style_pattern(manifest),
      .keyboard_mode = options.keyboard_mode,
  };
}

// Accepts only a resolved request: pattern 0 is refused, not replaced by a default. Voicing runs
// before phrasing, which takes the chord slots as input.
base::Result<KeyboardSource, std::string> compose_keyboard_source(const sequencer::Song& source_song,
                                                                  const KeyboardRequest& request) {
  // Built for its error alone, so that a meter that cannot be laid out stops the work early.
  auto clock = sequencer::build_meter_clock(source_song.time_signature, source_song.ticks_per_quarter,
                                            source_song.length_ticks, source_song.meter_points, 0);
  if (!clock.has_value()) return base::unexpected(clock.error().display());

  const bool bounded = request.pattern != 0 && request.keyboard_mode <= 2 && std::fabs(request.spread) <= 1.0f &&
                       (request.time_scale == 2.0f || request.time_scale == 0.5f || request.time_scale == 1.0f) &&
                       unit_interval(request.intensity) && unit_interval(request.fill) &&
                       unit_interval(request.humanize);
  if (!bounded) return base::unexpected(std::string("Keyboard needs a resolved pattern and bounded controls."));
  // The swing ratio is checked only when swing is in use.
  if (request.groove_kind == rhythm::GrooveFeelCode::Swing) {
    auto groove = rhythm::validate_groove_feel({request.groove_kind, request.swing_ratio});
    if (!groove.has_value()) return base::unexpected(rhythm::fmt_groove_error(groove.error()));
  }

  std::vector<KeyboardChordSlot> slots = VL_TRY(harmonize_keyboard_source(source_song));
  KeyboardPhrase phrase = VL_TRY(phrase_keyboard_source(source_song, slots, request));
  // The slots are moved only now, after phrasing has read them.
  KeyboardSource source{
      .meter_points = source_song.meter_points,
      .slots = std::move(slots),
      .phrase = std::move(phrase),
      .length_ticks = source_song.length_ticks,
      .ticks_per_quarter = source_song.ticks_per_quarter,
      .time_signature = source_song.time_signature,
  };
  VL_TRY(check_keyboard_source(source));
  return source;
}

// A lock means reuse or fail: it never falls back to composing anew. The kept source is returned
// without resolving the request, so changed keyboard options do not alter a locked section.
base::Result<KeyboardSource, GenerationError> keyboard_source_for_section(
    const sequencer::Song& source_song, const sequencer::PerformedPart& segment,
    const SectionSettings& settings, const Accompaniment* previous) {
  if (settings.options.lock_keyboard) {
    if (previous != nullptr && previous->keyboard) {
      const KeyboardCapture& kept = *previous->keyboard;
      // The section must have had the same id and the same source range in the earlier capture.
      // The song check below then compares the stored source with the current section's song.
      const bool same_place = std::ranges::any_of(kept.segments, [&](const sequencer::PerformedPart& old) {
        return old.section_id == segment.section_id && old.source_start == segment.source_start &&
               old.source_end == segment.source_end;
      });
      const auto found = kept.sources.find(segment.section_id);
      if (same_place && found != kept.sources.end() && keyboard_source_matches_song(found->second, source_song)) {
        return found->second;
      }
    }
    return base::unexpected(
        GenerationError::locked_accompaniment("Keyboard lock needs the same source, chords and meter."));
  }
  const StyleManifest style = VL_TRY(resolve_section_style(settings));
  auto composed = compose_keyboard_source(source_song, resolve_keyboard_request(settings.options, style));
  if (!composed.has_value()) return base::unexpected(GenerationError::options(composed.error()));
  return std::move(composed).value();
}

// Works on a copy, so the given plan is unchanged. Without sources it is returned as it came.
base::Result<Accompaniment, GenerationError> attach_keyboard_capture(
    const Accompaniment& plan, const sequencer::Performance& section_plan,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    std::map<std::string, KeyboardSource> sources) {
  if (sources.empty()) return plan;
  Accompaniment result = plan;
  // The plan has one set of top-level options, so the first section's keyboard settings stand for
  // it; the default ones serve when there are no sections.
  const SectionSettings& plan_settings =
      result.sections.empty() ? default_settings
                              : settings_of(result.sections.front().section_id, default_settings, settings_by_section);
  take_keyboard_settings(result.options, plan_settings.options);
  // Only sections already in the plan's settings are updated; none are added.
  for (auto& [id, settings] : result.section_settings) {
    take_keyboard_settings(settings.options, settings_of(id, default_settings, settings_by_section).options);
  }

  const sequencer::Song& performed = section_plan.song;
  // The full list is validated before filtering, so a bad bass or drum control is an error here
  // too.
  auto controls = VL_TRY(instruction_error_to_generation(
      sequencer::validate_playback_instructions(performed.playback_instructions, performed.length_ticks)));
  // Only the comping controls are the keyboard's; the bass and drum ones
  // stay with their own parts.
  std::erase_if(controls, [](const sequencer::PlaybackInstruction& control) {
    return control.part != sequencer::kPartComping;
  });

  // A keyboard part being replaced already holds the schema the plan had
  // without it.
  const std::uint32_t schema = base_schema(result);
  result.keyboard = KeyboardCapture{
      .segments = section_plan.parts,
      .controls = std::move(controls),
      .sources = std::move(sources),
      .length_ticks = performed.length_ticks,
      .base_schema = schema,
      .ticks_per_quarter = performed.ticks_per_quarter,
  };
  result.schema_version = kKeyboardPlanSchema;
  return result;
}

// Sections with the keyboard disabled get no source, and if that leaves none, the plan comes back
// as given.
base::Result<Accompaniment, GenerationError> compose_keyboard_part(
    const sequencer::Song& song, const sequencer::Performance& section_plan,
    const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section,
    const Accompaniment* previous, const Accompaniment& plan) {
  if (section_plan.parts.empty()) {
    // With nothing to play from, only a disabled keyboard is acceptable.
    if (default_settings.options.keyboard_mode == kKeyboardDisabled) return plan;
    return base::unexpected(GenerationError::options("Keyboard needs a source section."));
  }
  std::map<std::string, KeyboardSource> sources;
  std::set<std::string_view> handled;
  for (const sequencer::PerformedPart& segment : section_plan.parts) {
    // A section played several times, as in A A B A, is composed once. The views in the set point
    // into the section plan's strings, which outlive it.
    if (!handled.insert(segment.section_id).second) continue;
    const SectionSettings& settings = settings_of(segment.section_id, default_settings, settings_by_section);
    // Runs before the disabled check, so bad options are reported even for a silent keyboard.
    VL_TRY(validate_generation_options(settings.options));
    if (settings.options.keyboard_mode == kKeyboardDisabled) continue;
    const sequencer::Song source_song = VL_TRY(slice_song_to_section(song, segment.section_id));
    KeyboardSource source = VL_TRY(keyboard_source_for_section(source_song, segment, settings, previous));
    sources.emplace(segment.section_id, std::move(source));
  }
  if (sources.empty()) return plan;
  Accompaniment result =
      VL_TRY(attach_keyboard_capture(plan, section_plan, default_settings, settings_by_section, std::move(sources)));
  // Checked after attaching, because the source checks so far saw one section at a time and not
  // the finished plan.
  VL_TRY(validate_accompaniment(result));
  return result;
}

}  // namespace velloran::arranger
