/*
 * Cuts songs and finished accompaniments down to single sections and checks that drum parts can be
 * played where sections meet. A cut moves note starts so that the segment begins at tick zero,
 * slices the meter clock over the same range and validates the result before returning it.
 * Extracting every distinct section repeats the single extraction for the first occurrence of
 * each, while capturing section meters relies on the song slicer. The small functions at the end
 * filter notes and turn shapes or figure cells into other forms.
 */
#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/band/seed_locks.hpp"
#include "arranger-core/accompaniment/chart/meter_capture/plan.hpp"
#include "arranger-core/accompaniment/playability/drum_recovery_witness.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"
#include "arranger-core/accompaniment/playability/playability_limits.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"
#include "arranger-core/accompaniment/section_arrangement/section_sources.hpp"
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"

namespace velloran::arranger {

namespace {

constexpr float kPlanningTempoCeiling = 320.0f;

// How fast an ALT TIME mode plays the written material; none for a code
// that asks for no ALT TIME.
std::optional<float> alt_time_rate(AltTimeMode mode) {
  switch (mode) {
    case AltTimeMode::Normal:
      return 1.0f;
    case AltTimeMode::HalfTime:
      return 0.5f;
    case AltTimeMode::DoubleTime:
      return 2.0f;
  }
  return std::nullopt;
}

// The larger of the two, a NaN giving way to the other.
float number_max(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}

// The smaller of the two, by the same NaN rule: a NaN and 120 give 120, and only two NaNs give
// NaN.
float number_min(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

base::Unexpected<GenerationError> options_fault(std::string text) {
  return base::unexpected(GenerationError::options(std::move(text)));
}

// The occurrence the segment is played as, for its chord labels.
const sequencer::PerformedPart* segment_occurrence(const Accompaniment& plan,
                                                   const ArrangementSegment& segment) {
  const auto found = std::ranges::find_if(plan.sections, [&](const sequencer::PerformedPart& part) {
    return part.section_id == segment.section && part.performance_start == segment.start &&
           part.performance_end == segment.end;
  });
  return found == plan.sections.end() ? nullptr : &*found;
}

// Without a matching occurrence the label stays as it is, since there is no performed part to
// strip it against.
std::optional<std::string> source_chord(const std::optional<std::string>& chord,
                                        const sequencer::PerformedPart* occurrence) {
  if (!chord || occurrence == nullptr) return chord;
  return strip_performance_chord_label(*occurrence, *chord);
}

// The event must start inside the segment, or the subtraction leaves the range. A tail past the
// segment end is cut: in a segment from 1920 to 3840, an event at 3600 lasting 480 moves to 1680
// and keeps 240.
template <class Event>
Event rebase(Event event, const ArrangementSegment& segment) {
  // The start has to move first, because the next line measures the room left from the moved
  // start.
  event.start -= segment.start;
  event.duration = std::min(event.duration, (segment.end - segment.start) - event.start);
  return event;
}

// The span is half open and only the start counts. An event on the border belongs to the later
// span, and one that began earlier but still sounds at `start` is left out.
template <class Event>
std::vector<Event> events_in_span(std::span<const Event> events, std::uint64_t start,
                                  std::uint64_t end) {
  std::vector<Event> kept;
  for (const Event& event : events) {
    if (event.start >= start && event.start < end) kept.push_back(event);
  }
  return kept;
}

}  // namespace

// Finds the highest tempo that every plan with a manifest can take, then raises it to the song's
// own tempo if that is higher. For example, one double-time plan allows 320 / 2 = 160, a style
// maximum of 140 lowers that to 140, and a song at 150 still yields 150.
float maximum_planning_tempo(const std::map<std::string, Accompaniment>& plans, float song_tempo) {
  float running = kPlanningTempoCeiling;
  for (const auto& [id, plan] : plans) {
    if (!plan.style_manifest) continue;
    const std::optional<float> rate = alt_time_rate(plan.options.alt_time);
    // Half time gives 640, which cannot lower the running value of 320 or less. A mode without a
    // rate sets no limit of its own, so only the style's maximum can count.
    float limit = rate ? kPlanningTempoCeiling / *rate : std::numeric_limits<float>::infinity();
    const float maximum = plan.style_manifest->tempo.maximum_bpm;
    if (!std::isnan(maximum)) limit = std::min(limit, maximum);
    running = number_min(running, limit);
  }
  return number_max(song_tempo, running);
}

std::vector<sequencer::MeterPoint> meter_points_of_clock(const sequencer::MeterClock& clock) {
  return sequencer::significant_meter_points(sequencer::meter_clock_points(clock), clock);
}

// Validates the song on the way in and the slice on the way out, so a caller gets either a valid
// song or an error. The section's ticks are used against the whole song's clock and length, which
// is why clock and instructions are cut from the original and then put into the slice.
base::Result<sequencer::Song, GenerationError> slice_song_to_section(const sequencer::Song& song,
                                                                     std::string_view section_id) {
  VL_TRY_MAP(GenerationError::from_song, sequencer::validate_song(song));
  const sequencer::SongSection* section = VL_TRY(find_song_section(song, section_id));
  sequencer::Song sliced = cut_song_to_section(song, *section);

  // The clock covers the whole song first, since the meter in force at the section's start may
  // have been set by an earlier point.
  const sequencer::MeterClock clock = VL_TRY(meter_error_to_generation(sequencer::build_meter_clock(
      song.time_signature, song.ticks_per_quarter, song.length_ticks, song.meter_points, 0)));
  const sequencer::MeterClock slice = VL_TRY(meter_error_to_generation(
      sequencer::slice_meter_clock(clock, section->start_tick, section->end_tick)));
  std::vector<sequencer::PlaybackInstruction> instructions =
      VL_TRY(instruction_error_to_generation(sequencer::clip_playback_instructions(
          song.playback_instructions, song.length_ticks, section->start_tick, section->end_tick)));

  // The points describe the slice from its own first meter, which is the
  // meter the section starts in.
  sliced.time_signature = slice.time_signature;
  sliced.meter_points = meter_points_of_clock(slice);
  sliced.playback_instructions = std::move(instructions);
  // A slice that carries meter points or playback instructions is marked as schema 3. Without
  // either it keeps the version it was cut with.
  if (!sliced.meter_points.empty() || !sliced.playback_instructions.empty()) {
    sliced.schema_version = 3;
  }
  VL_TRY_MAP(GenerationError::from_song, sequencer::validate_song(sliced));
  return sliced;
}

// Leaves the plan untouched when its drum part already passes the recovery check. Otherwise
// strokes are dropped until the part is admitted, and a single warning tells how many. The plan is
// changed only after admission has succeeded, so an error leaves it as it was.
base::Result<void, GenerationError> admit_section_junctions(const sequencer::Song& performed,
                                                            Accompaniment& plan, float tempo) {
  if (check_drum_recovery_witness(kHandRecoveryMs, kFootRecoveryMs, performed, plan.drum_events,
                                  tempo)) {
    return {};
  }
  // Admission works on this copy, because the plan's own list is still needed to restore the
  // original stroke order.
  std::vector<DrumEvent> kept = plan.drum_events;
  const DrummerAdmission admission =
      VL_TRY(admit_drummer_recovery(kHandRecoveryMs, kFootRecoveryMs, performed, kept, tempo));
  const std::size_t dropped = admission.dropped_hand_strokes + admission.dropped_foot_strokes;
  if (dropped == 0) return {};
  // `kept` is sorted by (start, voice); every stroke of it keeps one of the
  // part's strokes, in the part's own order.
  std::vector<bool> used(kept.size(), false);
  std::vector<DrumEvent> thinned;
  thinned.reserve(kept.size());
  for (DrumEvent& event : plan.drum_events) {
    // Several strokes can share a start and voice, so the search lands on the first of them and
    // the loop walks through the rest to find an equal one.
    auto at = std::ranges::lower_bound(kept, std::tuple(event.start, event.voice), {},
                                       [](const DrumEvent& e) { return std::tuple(e.start, e.voice); });
    for (; at != kept.end() && at->start == event.start && at->voice == event.voice; ++at) {
      const auto k = static_cast<std::size_t>(at - kept.begin());
      // Each kept stroke can be claimed once. If the part holds two equal strokes and admission
      // kept one, the first claims it and the second is left out.
      if (used[k] || !(*at == event)) continue;
      used[k] = true;
      thinned.push_back(std::move(event));
      break;
    }
  }
  // The old list now holds moved-from strokes and has to be replaced as a whole.
  plan.drum_events = std::move(thinned);
  plan.warnings.push_back(
      dropped == 1 ? std::string("Drums: 1 stroke where one section meets the next was left out so "
                                 "that two hands and two feet can play the junction.")
                   : fmt::format("Drums: {} strokes where one section meets the next were left "
                                 "out so that two hands and two feet can play the junction.",
                                 dropped));
  return {};
}

// Changes nothing in the plan and fails if the drum part cannot be given a witness. The witness is
// then verified against the same song, strokes and tempo.
base::Result<void, GenerationError> check_section_drum_witness(const sequencer::Song& song,
                                                               const Accompaniment& plan,
                                                               float tempo) {
  // The plan may hold its strokes in another order, so a copy is sorted by start and voice. Both
  // calls below must get this same copy for the witness to match its strokes.
  std::vector<DrumEvent> drums = plan.drum_events;
  std::ranges::stable_sort(drums, [](const DrumEvent& a, const DrumEvent& b) {
    return std::tie(a.start, a.voice) < std::tie(b.start, b.voice);
  });
  const std::vector<std::uint8_t> witness = VL_TRY(
      check_drum_recovery_witness(kHandRecoveryMs, kFootRecoveryMs, song, drums, tempo));
  return verify_drum_recovery_witness(kHandRecoveryMs, kFootRecoveryMs, song, drums, tempo,
                                      witness);
}

// Builds a standalone accompaniment for one segment in layers: values of the whole plan first,
// then the notes, then the section's own settings, and the meter last. Later layers overwrite
// earlier ones, so their order matters. Plans with a keyboard, guitar or rhythm capture are
// refused.
base::Result<Accompaniment, GenerationError> extract_section_accompaniment(
    const Accompaniment& plan, const ArrangementSegment& segment) {
  if (plan.keyboard) return options_fault("keyboard segment extraction requires its source projection");
  if (plan.guitar_capture) {
    return options_fault(
        "guitar segment extraction requires its captured canonical source and shared performer "
        "projection");
  }
  if (plan.rhythm_capture) {
    return options_fault("controlled rhythm extraction needs its performed source/envelope projection");
  }
  // An empty or reversed segment is refused here, which also keeps the length computed below from
  // wrapping.
  if (!(segment.start < segment.end && segment.end <= plan.length_ticks)) {
    return options_fault("invalid arrangement segment bounds");
  }

  Accompaniment section;
  section.tempo_bpm = plan.tempo_bpm;
  section.time_signature = plan.time_signature;
  section.ticks_per_quarter = plan.ticks_per_quarter;
  section.timbre = plan.timbre;
  section.legacy_family = plan.legacy_family;
  section.style_id = plan.style_id;
  section.style_manifest = plan.style_manifest;
  section.options = plan.options;
  section.sampled_performance_revision = plan.sampled_performance_revision;
  section.length_ticks = segment.end - segment.start;
  // The pair that applies to this section becomes the main pair of the result, and the per-section
  // list stays empty because only one section is left.
  if (plan.sampled_seeds) {
    const SeedPair seeds = section_sampled_seeds(plan, segment.section);
    section.sampled_seeds = SampledSeeds{
        .bass_seed = seeds.bass_seed,
        .drum_seed = seeds.drum_seed,
        .sections = {},
        .revision = kSampledSeedsRevision,
    };
    section.schema_version = 4;
  } else {
    section.schema_version = 1;
  }

  // Found by section id and exact bounds. It is null when the segment matches no performed part,
  // and chord labels are then copied unchanged.
  const sequencer::PerformedPart* occurrence = segment_occurrence(plan, segment);
  for (const BassEvent& event : bass_notes_in_span(plan.bass_events, segment.start, segment.end)) {
    BassEvent rebased = rebase(event, segment);
    rebased.section = segment.section;
    rebased.chord = source_chord(rebased.chord, occurrence);
    section.bass_events.push_back(std::move(rebased));
  }
  for (const DrumEvent& event : drum_events_in_span(plan.drum_events, segment.start, segment.end)) {
    DrumEvent rebased = rebase(event, segment);
    rebased.section_id = segment.section;
    rebased.chord_id = source_chord(rebased.chord_id, occurrence);
    section.drum_events.push_back(std::move(rebased));
  }

  // A section with its own settings replaces the style, timbre, family and options taken from the
  // plan. Without them the plan's values stand.
  if (const auto settings = plan.section_settings.find(segment.section);
      settings != plan.section_settings.end()) {
    StyleManifest style = VL_TRY(resolve_section_style(settings->second));
    section.style_id = style.style_id.text;
    section.timbre = style.timbre;
    section.legacy_family =
        static_cast<std::uint8_t>(section_legacy_family(style, settings->second));
    section.options = settings->second.options;
    // A recorded law decides the revision, with 0 meaning none. Without a law, the plan's revision
    // stays only if the section's style is a catalog recipe style, and is cleared for others.
    if (const auto law = plan.section_laws.find(segment.section); law != plan.section_laws.end()) {
      section.sampled_performance_revision =
          law->second != 0 ? std::optional<std::uint32_t>(law->second) : std::nullopt;
    } else if (plan.sampled_performance_revision && !is_catalog_recipe_style(style)) {
      section.sampled_performance_revision.reset();
    }
    // Moved last, since the family and revision choices above still read the style.
    section.style_manifest = std::move(style);
  }

  // The slice's first meter replaces the plan's, because the segment may begin after a meter
  // change. The version becomes 6 whether or not seeds had set it to 4.
  if (plan.meter_capture) {
    const sequencer::MeterClock clock =
        VL_TRY_MAP(song_model_error, build_plan_meter_clock(plan, *plan.meter_capture));
    const sequencer::MeterClock slice = VL_TRY(
        meter_error_to_generation(sequencer::slice_meter_clock(clock, segment.start, segment.end)));
    section.time_signature = slice.time_signature;
    section.meter_capture = ChartClockCapture{
        .meter_points = meter_points_of_clock(slice),
        .sources = {},
        .revision = plan.meter_capture->revision,
    };
    section.schema_version = 6;
  }
  // Slow practice needs version 4, but a section with a meter capture has to stay at 6.
  if (section.options.slow_practice != 0 && !section.meter_capture) section.schema_version = 4;

  VL_TRY(validate_accompaniment(section));
  return section;
}

// Sections come out in the order they are first played: A, B, A gives A and B, with A cut from its
// first occurrence. One failed extraction ends the whole run, and its error is returned as text.
base::Result<std::vector<ExtractedSection>, std::string> extract_distinct_sections(
    const Accompaniment& plan) {
  std::vector<ExtractedSection> sections;
  // The views point into the ids held by `plan.sections`, which stays unchanged for the whole
  // loop.
  std::set<std::string_view> seen;
  for (const sequencer::PerformedPart& occurrence : plan.sections) {
    if (!seen.insert(occurrence.section_id).second) continue;
    auto extracted = extract_section_accompaniment(
        plan, ArrangementSegment{occurrence.section_id, occurrence.performance_start,
                                 occurrence.performance_end});
    if (!extracted) return base::unexpected(fmt_generation_error(extracted.error()));
    sections.push_back(ExtractedSection{occurrence.section_id, std::move(extracted).value()});
  }
  return sections;
}

// Gives one clock per entry of `pulses`, under the same id. An unknown section or an entry without
// a pulse fails the whole call, so a returned map is complete.
base::Result<std::map<std::string, ChartSourceClock>, GenerationError> capture_section_meters(
    const sequencer::Song& song,
    const std::map<std::string, std::optional<ChartMeterSetting>>& pulses) {
  std::map<std::string, ChartSourceClock> clocks;
  for (const auto& [id, pulse] : pulses) {
    const sequencer::SongSection* section = VL_TRY(find_song_section(song, id));
    const sequencer::Song sliced = VL_TRY(slice_song_to_section(song, id));
    if (!pulse) return options_fault("performed chart source is missing its explicit pulse policy");
    // The clock is captured from the sliced song, so the section's start in the whole song is
    // passed along separately.
    ChartSourceClock clock = VL_TRY_MAP(
        song_model_error,
        capture_chart_source_clock(sliced, section->start_tick, pulse->revision, pulse->pulse));
    clocks.emplace(id, std::move(clock));
  }
  return clocks;
}

// Returns one voicing per shape, in the same order, and stops at the first shape that cannot be
// built. The capo is added to every open string before any shape is tried: an open pitch of 64
// with capo 3 becomes 67.
base::Result<std::vector<fret::PhysicalVoicing>, fret::PhysicalVoicingError>
fretted_shape_voicings(std::span<const fret::StringStates> shapes,
                       const fret::OpenPitches& tuning, std::uint8_t capo) {
  fret::OpenPitches open{};
  for (std::size_t string = 0; string < open.size(); ++string) {
    // A capo that lifts a string past the byte range leaves it out of range
    // for the voicing check instead of wrapping it round to a low pitch.
    open[string] = static_cast<std::uint8_t>(std::min(unsigned{tuning[string]} + capo, 255u));
  }
  std::vector<fret::PhysicalVoicing> voicings;
  voicings.reserve(shapes.size());
  for (const fret::StringStates& shape : shapes) {
    voicings.push_back(VL_TRY(fret::build_physical_voicing(open, shape)));
  }
  return voicings;
}

std::vector<BassEvent> bass_notes_in_span(std::span<const BassEvent> events, std::uint64_t start,
                                          std::uint64_t end) {
  return events_in_span(events, start, end);
}

std::vector<DrumEvent> drum_events_in_span(std::span<const DrumEvent> events, std::uint64_t start,
                                           std::uint64_t end) {
  return events_in_span(events, start, end);
}

// Flags approach notes that lead straight into a root, one flag per note from `first` on. The
// result is shorter than `count` when the line ends early.
std::vector<bool> approach_into_root_flags(std::span<const BassEvent> line, std::size_t first,
                                           std::size_t count) {
  std::vector<bool> flags;
  flags.reserve(count);
  for (std::size_t index = first; index < first + count && index < line.size(); ++index) {
    // The next note is looked up in the whole line, even beyond the requested range. For an
    // approach followed by a root, asking for the first note alone still gives true. The last note
    // of the line has no successor and gives false.
    const bool into_root = index + 1 < line.size() && line[index + 1].role == BassRole::Root;
    flags.push_back(line[index].role == BassRole::Approach && into_root);
  }
  return flags;
}

// Keeps, in their order, the items whose tick lies in none of the spans. With no spans to find,
// nothing is filtered out.
std::vector<OptionalOmission> notes_outside_spans(
    std::span<const OptionalOmission> items, std::span<const sequencer::PlaybackInstruction> spans) {
  std::vector<OptionalOmission> outside;
  for (const OptionalOmission& item : items) {
    if (!find_span_at_tick(spans, item.tick).has_value()) outside.push_back(item);
  }
  return outside;
}

// An index past the end of the flags does not count as unset. With flags 1, 0 the indices 0 and 5
// give false, while index 1 gives true. An empty index list gives false.
bool has_unset_entry(std::span<const std::uint8_t> flags, std::span<const std::size_t> indices) {
  return std::ranges::any_of(
      indices, [&](std::size_t index) { return index < flags.size() && flags[index] == 0; });
}

// Packs each cell into two numbers, keeping the cell order. Step 10 of kind 6 has `up` 1, no
// half-bar mark and stroke 4, so its marks are 0x04000001 and its placement is 10 * 256 + 6 =
// 2566.
std::vector<FigureCellCode> figure_cell_codes(std::span<const FigureCell> cells) {
  std::vector<FigureCellCode> codes;
  codes.reserve(cells.size());
  for (const FigureCell& cell : cells) {
    // Set for the third and fourth step of each group of four, such as 2, 3, 6 and 7.
    const std::uint32_t up = (cell.step >> 1) & 1u;
    const std::uint32_t on_half_bar = cell.step % 8 == 0 ? 1u : 0u;
    const std::uint32_t stroke = cell.kind == 6 ? 4u : 3u;
    // The half-bar mark fills both middle bytes, so step 8 of kind 6 gives marks of 0x04010100.
    // Step and kind can be read back from the placement only while each fits in a byte.
    codes.push_back(FigureCellCode{
        .marks = up | (on_half_bar << 8) | (on_half_bar << 16) | (stroke << 24),
        .placement = static_cast<std::uint16_t>(cell.step * 256u + cell.kind),
    });
  }
  return codes;
}

}  // namespace velloran::arranger
