/*
 * Decides whether a plan is consistent with itself: its schema number, captures, settings, clock
 * and events must all agree. validate_accompaniment runs the checks in order and returns the first
 * failure, ending with check_section_arrangement, which places events inside occurrences. Checking
 * a rhythm capture validates a stripped copy of the plan through the same function, and that
 * nested run ends because the copy has no rhythm capture. Nothing here changes the plan.
 */
#include "arranger-core/accompaniment/band/plan_validation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>
#include <span>

#include <fmt/format.h>

#include "arranger-core/accompaniment/band/guitar_capture_validation.hpp"
#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/rhythm_capture.hpp"
#include "arranger-core/accompaniment/band/seed_locks.hpp"
#include "arranger-core/accompaniment/chart/meter_capture/plan.hpp"
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"
#include "arranger-core/comp/keys/projection.hpp"
#include "arranger-core/strum/planner/style_checks.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"
#include "base/saturating.hpp"
#include "base/text.hpp"

namespace velloran::arranger {

namespace {

base::Unexpected<GenerationError> song_fault(std::string text) {
  return base::unexpected(song_model_error(std::move(text)));
}

base::Unexpected<GenerationError> options_fault(std::string text) {
  return base::unexpected(GenerationError::options(std::move(text)));
}

base::Unexpected<GenerationError> style_fault(StyleRegistryError error) {
  return base::unexpected(GenerationError::style(std::move(error)));
}

// Counts decoded characters, not bytes, so the length limit treats accented text fairly: "é" takes
// two bytes in UTF-8 and counts once.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += base::decode_utf8(text, i).length) ++count;
  return count;
}

bool occurrence_text_valid(std::string_view text) {
  const std::size_t count = scalar_count(text);
  return count >= 1 && count <= kMaxOccurrenceTextChars;
}

// True when the plan-wide options or any single section turn the keyboard on. One enabled section
// is enough to require a keyboard capture.
bool keyboard_enabled(const Accompaniment& plan) {
  return plan.options.keyboard_mode != kKeyboardDisabled ||
         std::ranges::any_of(plan.section_settings, [](const auto& entry) {
           return entry.second.options.keyboard_mode != kKeyboardDisabled;
         });
}

bool guitar_requested(const Accompaniment& plan) {
  return has_guitar_settings(plan.options) ||
         std::ranges::any_of(plan.section_settings, [](const auto& entry) {
           return has_guitar_settings(entry.second.options);
         });
}

// Occurrences must run forward without overlapping, though gaps are allowed, and each must last as
// long as its source span. With previous_end 1920 and length 3840, source 0..1920 performed at
// 1920..3840 passes, while a performance start of 1900 fails. The start-before-end tests come
// ahead of the subtractions, so those unsigned differences cannot wrap.
bool occurrence_fields_valid(const sequencer::PerformedPart& occurrence,
                             std::uint64_t previous_end, std::uint64_t length) {
  return occurrence_text_valid(occurrence.section_id) && occurrence_text_valid(occurrence.step_id) &&
         occurrence.repetition <= kMaxOccurrenceTag &&
         occurrence.source_start < occurrence.source_end &&
         occurrence.performance_start >= previous_end &&
         occurrence.performance_start < occurrence.performance_end &&
         occurrence.performance_end <= length &&
         occurrence.source_end - occurrence.source_start ==
             occurrence.performance_end - occurrence.performance_start;
}

// A section with its own settings uses its own mode; one without falls back to the plan-wide mode.
std::uint8_t section_keyboard_mode(const Accompaniment& plan, const std::string& section) {
  const auto settings = plan.section_settings.find(section);
  return settings == plan.section_settings.end() ? plan.options.keyboard_mode
                                                 : settings->second.options.keyboard_mode;
}

// Compares the keyboard capture with the band on clock, occurrences and controls, then matches its
// sources to the sections that play. The projection comes last, once the segments and sources it
// works from are known to fit together.
base::Result<void, GenerationError> check_keyboard_part(const Accompaniment& plan,
                                                        const KeyboardCapture& keyboard) {
  constexpr const char* kDisagrees = "Keyboard source map, controls or clock disagree with the band.";
  const auto& segments = keyboard.segments;
  // Repeated sections share one source, so there can be fewer sources than segments but never
  // more.
  if (keyboard.length_ticks != plan.length_ticks ||
      keyboard.ticks_per_quarter != plan.ticks_per_quarter || segments.empty() ||
      segments.size() > kMaxArrangementSections || keyboard.sources.empty() ||
      keyboard.sources.size() > segments.size()) {
    return song_fault(kDisagrees);
  }
  // A plan without occurrences sets no condition here; one that has them must list exactly the
  // keyboard's segments. The same equality is required of a guitar capture, so all parts follow
  // one arrangement.
  if (!plan.sections.empty() && segments != plan.sections) return song_fault(kDisagrees);
  if (plan.guitar_capture && plan.guitar_capture->segments != segments) {
    return song_fault(kDisagrees);
  }
  const bool comping_only = std::ranges::all_of(keyboard.controls, [](const auto& control) {
    return control.part == sequencer::kPartComping;
  });
  if (!comping_only) return song_fault(kDisagrees);
  // Passing validation is not enough: the list it returns must equal the stored one, so a capture
  // has to hold its controls in exactly that form.
  const auto controls = VL_TRY(instruction_error_to_generation(
      sequencer::validate_playback_instructions(keyboard.controls, keyboard.length_ticks)));
  if (controls != keyboard.controls) return song_fault(kDisagrees);

  // Remembers the source span first seen for each section id. If a section occurs twice, both
  // occurrences must quote the same span: 0..1920 followed by 0..960 under one id is refused.
  std::map<std::string_view, std::pair<std::uint64_t, std::uint64_t>> source_spans;
  std::uint64_t previous_end = 0;
  for (const sequencer::PerformedPart& segment : segments) {
    bool valid = occurrence_fields_valid(segment, previous_end, keyboard.length_ticks);
    const auto [seen, fresh] =
        source_spans.try_emplace(segment.section_id, segment.source_start, segment.source_end);
    valid = valid && (fresh || seen->second == std::pair{segment.source_start, segment.source_end});
    if (!valid) return song_fault("Invalid keyboard section occurrence.");
    previous_end = segment.performance_end;
  }
  // A source must be absent exactly when the section's keyboard is disabled, and otherwise must
  // match the occurrence in length. For segments A, B, A with B disabled, the only accepted set of
  // sources is A alone.
  for (const sequencer::PerformedPart& segment : segments) {
    const auto source = keyboard.sources.find(segment.section_id);
    const bool disabled = section_keyboard_mode(plan, segment.section_id) == kKeyboardDisabled;
    const bool fits = source == keyboard.sources.end()
                          ? disabled
                          : !disabled && source->second.length_ticks ==
                                             segment.performance_end - segment.performance_start;
    if (!fits) return song_fault("Keyboard section membership or length differs from its source.");
  }
  for (const auto& [id, source] : keyboard.sources) {
    if (!source_spans.contains(id)) return song_fault("Unreferenced keyboard source.");
  }
  VL_TRY_MAP(song_model_error, project_keyboard_performance(keyboard));
  return {};
}

// The richest feature present fixes the number: meter capture 6, rhythm capture 5, seeds or
// section arrangement 4. Only plans with none of these have a choice, 1 or 2, plus 3 when a guitar
// is captured. The base number is used, so a keyboard's 7 does not hide the band's own. Keep the
// order the same as in the functions that assign it.
base::Result<void, GenerationError> check_schema(const Accompaniment& plan) {
  const std::uint32_t schema = base_schema(plan);
  bool valid = false;
  if (plan.meter_capture) {
    valid = schema == 6;
  } else if (plan.rhythm_capture) {
    valid = schema == 5;
  } else if (plan.sampled_seeds || plan_has_section_arrangement(plan)) {
    valid = schema == 4;
  } else {
    valid = schema >= 1 && schema <= (plan.guitar_capture ? 3u : 2u);
  }
  if (!valid) return song_fault(fmt::format("unsupported accompaniment schema version {}", schema));
  return {};
}

// The manifest is required even for a silent plan, because that test comes first. After it, the
// tempo must not exceed the plan's own maximum or that of any section whose style resolves. At 120
// BPM, maxima of 140 and 110 fail on the 110, while a maximum of exactly 120 passes.
base::Result<void, GenerationError> check_practice_ceiling(const Accompaniment& plan) {
  if (!plan.style_manifest) {
    return options_fault("slow-practice plans require a captured style manifest");
  }
  // A plan that plays nothing at the practice tempo has no ceiling to keep,
  // provided its guitar (when it has one) holds by itself.
  const bool silent = plan.bass_events.empty() && plan.drum_events.empty() &&
                      (!plan.guitar_capture || check_guitar_capture(*plan.guitar_capture));
  if (silent) return {};
  bool exceeds = plan.tempo_bpm > plan.style_manifest->tempo.maximum_bpm;
  for (const auto& [id, settings] : plan.section_settings) {
    if (auto style = resolve_section_style(settings)) {
      exceeds = exceeds || plan.tempo_bpm > style->tempo.maximum_bpm;
    }
  }
  if (exceeds) return options_fault("practice tempo exceeds a captured physical planning ceiling");
  return {};
}

// A manifest needs both the style id and the timbre beside it, equal to its own. The reverse is
// not required: an id or timbre may stand without a manifest and is then checked alone.
base::Result<void, GenerationError> check_captured_style(const Accompaniment& plan) {
  if (plan.style_id) {
    if (auto id = parse_style_id(*plan.style_id); !id) return style_fault(id.error());
  }
  if (plan.timbre) {
    if (auto timbre = validate_style_timbre(*plan.timbre); !timbre) {
      return style_fault(timbre.error());
    }
  }
  if (plan.style_manifest) {
    const StyleManifest& manifest = *plan.style_manifest;
    if (auto valid = validate_style_manifest(manifest); !valid) return style_fault(valid.error());
    if (!plan.style_id || manifest.style_id.text != *plan.style_id) {
      return style_fault(StyleRegistryError::invalid_manifest(
          "accompaniment styleId must match the captured style manifest id"));
    }
    if (!plan.timbre || manifest.timbre != *plan.timbre) {
      return style_fault(StyleRegistryError::invalid_manifest(
          "accompaniment timbre must match the captured style manifest timbre"));
    }
  }
  return {};
}

// Events must have a duration and end no later than the timeline. With length 3840, start 3800 and
// duration 40 passes, duration 41 fails. The saturating sum keeps a huge start from wrapping round
// to a small end. An empty list passes.
template <class Event>
bool events_inside_timeline(std::span<const Event> events, std::uint64_t length) {
  return std::ranges::all_of(events, [&](const Event& event) {
    return event.duration != 0 && base::saturating_add(event.start, event.duration) <= length;
  });
}

// `occurrences` are ordered and never overlap once their spans are checked.
template <class Event>
bool events_inside_occurrences(std::span<const Event> events,
                               std::span<const sequencer::PerformedPart> occurrences,
                               bool may_ring_past) {
  return std::ranges::all_of(events, [&](const Event& event) {
    // Finds the first occurrence starting after the event; the one before it is the only possible
    // holder. With occurrences 0..1920 and 2400..4320, a start of 2400 belongs to the second,
    // while 2000 picks the first and fails because that has already ended.
    auto after = std::ranges::upper_bound(occurrences, event.start, {},
                                          &sequencer::PerformedPart::performance_start);
    if (after == occurrences.begin()) return false;
    const sequencer::PerformedPart& holder = *std::prev(after);
    if (event.start >= holder.performance_end) return false;
    // The start must lie inside the holder in either case; only the tail may be excused. An event
    // at 1900 lasting 100 in an occurrence ending at 1920 passes only with may_ring_past.
    return may_ring_past || base::saturating_add(event.start, event.duration) <= holder.performance_end;
  });
}

}  // namespace

GenerationError song_model_error(std::string text) {
  return GenerationError::song_model(std::move(text));
}

base::Result<void, GenerationError> validate_accompaniment(const Accompaniment& plan) {
  // Three things must go together: an enabled keyboard mode, a keyboard capture and schema 7.
  // Having some without the others is refused before the capture is examined.
  const bool keyboard_agrees = plan.keyboard ? keyboard_enabled(plan) && plan.schema_version == 7
                                             : !keyboard_enabled(plan) && plan.schema_version != 7;
  if (!keyboard_agrees) {
    return song_fault("Keyboard configuration, capture and plan revision disagree.");
  }
  if (plan.keyboard) VL_TRY(check_keyboard_part(plan, *plan.keyboard));
  VL_TRY(check_schema(plan));
  // Must precede the practice ceiling check, whose greater-than comparisons would all be false for
  // a NaN tempo and let it through.
  if (!(std::isfinite(plan.tempo_bpm) && plan.tempo_bpm >= sequencer::kMinTempoBpm &&
        plan.tempo_bpm <= sequencer::kMaxTempoBpm)) {
    return song_fault("accompaniment tempo must be finite and in 20..=320 BPM");
  }
  if (plan_has_section_arrangement(plan)) VL_TRY(check_practice_ceiling(plan));
  // A captured guitar has to agree with the plan; without one, no options may ask for a guitar.
  if (plan.guitar_capture) {
    if (auto guitar = check_guitar_capture_against_plan(*plan.guitar_capture, plan); !guitar) {
      return options_fault(guitar.error().text);
    }
  } else if (guitar_requested(plan)) {
    return options_fault("requested guitar has no captured performance");
  }
  VL_TRY_MAP(GenerationError::from_song,
             sequencer::validate_time_signature(plan.time_signature.numerator,
                                                plan.time_signature.denominator));
  if (plan.ticks_per_quarter < sequencer::kMinTicksPerQuarter ||
      plan.ticks_per_quarter > sequencer::kMaxTicksPerQuarter || plan.length_ticks == 0) {
    return song_fault("accompaniment timeline has invalid resolution or length");
  }
  VL_TRY(validate_generation_options(plan.options));
  VL_TRY_MAP(song_model_error, check_chart_pulse_settings(plan));
  if (plan.rhythm_capture) {
    // Validates a copy without the rhythm capture and performs the captured controls again, so
    // this is a comparison with a fresh result rather than a look at stored fields.
    VL_TRY_MAP(rhythm_error_to_generation, verify_rhythm_capture(*plan.rhythm_capture, plan));
  }
  VL_TRY(check_captured_sampled_seeds(plan));
  if (plan.sampled_performance_revision &&
      (*plan.sampled_performance_revision < 1 || *plan.sampled_performance_revision > 3)) {
    return options_fault("unsupported sampled performance revision");
  }
  // A section law may be 0, unlike the plan-wide revision above, which starts at 1 when present.
  // Each law must name a section that has settings.
  for (const auto& [id, law] : plan.section_laws) {
    if (law > 3 || !plan.section_settings.contains(id)) {
      return options_fault(
          "section sampled performance laws require a captured source and revision 0, 1, 2 or 3");
    }
  }
  VL_TRY(check_captured_style(plan));
  if (!events_inside_timeline<BassEvent>(plan.bass_events, plan.length_ticks)) {
    return song_fault("bass event falls outside the accompaniment timeline");
  }
  if (!events_inside_timeline<DrumEvent>(plan.drum_events, plan.length_ticks)) {
    return song_fault("drum event falls outside the accompaniment timeline");
  }
  return check_section_arrangement(plan);
}

base::Result<void, GenerationError> check_section_arrangement(const Accompaniment& plan) {
  // A plan without settings and occurrences has nothing to map. Once either is present both are
  // needed: settings without occurrences are refused, and an occurrence without settings for its
  // section fails in the loop below.
  if (plan.section_settings.empty() && plan.sections.empty()) return {};
  VL_TRY(check_note_count_limits(plan.bass_events.size(), plan.drum_events.size()));
  if (base_schema(plan) < 2 || plan.section_settings.size() > kMaxArrangementSections ||
      plan.sections.empty() || plan.sections.size() > kMaxArrangementSections) {
    return song_fault("invalid section arrangement mapping");
  }
  for (const auto& [id, settings] : plan.section_settings) VL_TRY(check_section_settings(settings));

  // Starting at zero lets the first occurrence begin anywhere; afterwards each must start at or
  // after the previous end. This establishes the ordering that the search in
  // events_inside_occurrences depends on, so it has to run before the events are checked.
  std::uint64_t previous_end = 0;
  for (const sequencer::PerformedPart& occurrence : plan.sections) {
    const bool valid = occurrence_fields_valid(occurrence, previous_end, plan.length_ticks) &&
                       plan.section_settings.contains(occurrence.section_id);
    if (!valid) return song_fault("invalid section arrangement span");
    previous_end = occurrence.performance_end;
  }

  // With a rhythm capture, notes may sound beyond the end of their occurrence.
  // validate_accompaniment has by then already held them to the end of the timeline.
  const bool may_ring_past = plan.rhythm_capture.has_value();
  if (!events_inside_occurrences<BassEvent>(plan.bass_events, plan.sections, may_ring_past) ||
      !events_inside_occurrences<DrumEvent>(plan.drum_events, plan.sections, may_ring_past)) {
    return song_fault("event escapes its section arrangement");
  }
  return {};
}

}  // namespace velloran::arranger
