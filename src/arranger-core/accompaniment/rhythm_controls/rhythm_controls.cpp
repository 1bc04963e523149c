/*
 * Applies a song's playback instructions to captured bass and drum events and yields the parts to
 * be performed. Each event travels as a control that carries the index of its captured source and
 * whether an instruction demanded it, so later stages may drop ordinary events but must fail
 * rather than lose a demanded one. Instructions first rewrite each part, then an optional hand or
 * kit model admits the result, and last the controls are flattened into events. The inputs and the
 * omitted indices are stored in a capture, from which the same performance can be rebuilt and
 * compared.
 */
#include "arranger-core/accompaniment/rhythm_controls/rhythm_controls.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "base/float_bits.hpp"
#include "sequencer-core/model/song_lookup.hpp"
#include "sequencer-core/timing/meter_clock.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

namespace {

using sequencer::PlaybackInstruction;
using sequencer::Song;
using Span = std::pair<std::uint64_t, std::uint64_t>;

// These values are matched against PlaybackInstruction::kind. A bass instruction of a kind not
// listed here still removes the captured notes that start inside it and ends a running hold, but
// strikes nothing.
constexpr std::uint8_t kHoldContinuation = 0;
constexpr std::uint8_t kHeldStrike = 1;
constexpr std::uint8_t kCut = 3;
constexpr std::uint8_t kStrike = 4;
constexpr std::uint8_t kLongHeldStrike = 5;
constexpr std::uint8_t kRetainedGatePercent = 50;
constexpr std::uint16_t kMaxPhraseReleaseMs = 1000;

base::Unexpected<RhythmControlError> source_error(std::string text) {
  return base::unexpected(RhythmControlError::source(std::move(text)));
}

base::Unexpected<RhythmControlError> control_error(std::uint8_t part, std::uint64_t tick,
                                                   std::string text) {
  return base::unexpected(RhythmControlError::control(part, tick, std::move(text)));
}

// Clamps at the largest tick instead of wrapping; a wrapped end would look like an early one and
// pass the song length checks.
std::uint64_t saturating_end(std::uint64_t start, std::uint64_t length) {
  return length > std::numeric_limits<std::uint64_t>::max() - start
             ? std::numeric_limits<std::uint64_t>::max()
             : start + length;
}

template <class Event>
std::vector<RhythmControl<Event>> one_for_one(std::span<const Event> events) {
  std::vector<RhythmControl<Event>> controls;
  controls.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) controls.push_back({events[i], i, false});
  return controls;
}

// Position i here is control i, and accept_drum_kit_plan relies on that when it maps the indices
// in plan.omitted back to controls.
std::vector<DrumEvent> drum_events_of(const RhythmControls& controls) {
  std::vector<DrumEvent> events;
  events.reserve(controls.drums.size());
  for (const auto& control : controls.drums) events.push_back(control.event);
  return events;
}

bool strike_kind(std::uint8_t kind) {
  return kind == kStrike || kind == kHeldStrike || kind == kLongHeldStrike;
}

// Keeps the order of the instructions. search_tick_spans does a binary search over the result, so
// they must come in ascending order of start.
std::vector<Span> spans_of(std::span<const PlaybackInstruction> instructions) {
  std::vector<Span> spans;
  for (const auto& instruction : instructions) {
    spans.emplace_back(instruction.start_tick, instruction.end_tick);
  }
  return spans;
}

std::vector<std::uint64_t> cut_ticks(std::span<const PlaybackInstruction> instructions) {
  std::vector<std::uint64_t> cuts;
  for (const auto& instruction : instructions) {
    if (instruction.kind == kCut) cuts.push_back(instruction.start_tick);
  }
  // next_boundary_or searches this list by bisection and needs it ascending.
  std::ranges::sort(cuts);
  return cuts;
}

base::Result<void, RhythmControlError> check_captured(const Song& song,
                                                      std::span<const BassEvent> bass,
                                                      std::span<const DrumEvent> drums) {
  if (bass.size() > kMaxRhythmControls || drums.size() > kMaxRhythmControls) {
    return base::unexpected(RhythmControlError{RhythmControlError::Budget{}});
  }
  // Bass may have velocity 0 here, though bass_attack will not pick such a note for a strike.
  // Drums may have it just for a choke.
  for (const BassEvent& event : bass) {
    if (event.duration == 0 || saturating_end(event.start, event.duration) > song.length_ticks ||
        event.velocity > 127 || (event.pitched && event.pitch > 127)) {
      return source_error("invalid captured bass event");
    }
  }
  for (const DrumEvent& event : drums) {
    if (event.duration == 0 || saturating_end(event.start, event.duration) > song.length_ticks ||
        event.velocity > 127 ||
        (event.velocity == 0 && event.articulation != drum_articulation::kChoke)) {
      return source_error("invalid captured drum event");
    }
  }
  return {};
}

// Tells whether a captured note can serve as the model for a strike: it must sound, belong to a
// chord and have one of the three roles below.
bool bass_attack(const BassEvent& event) {
  return event.pitched && event.velocity != 0 && event.chord.has_value() &&
         (event.role == BassRole::Root || event.role == BassRole::Octave ||
          event.role == BassRole::Sustain);
}

// True when `candidate` is the better attack to strike for its chord.
bool preferred_attack(const BassEvent& candidate, const BassEvent& kept) {
  const bool candidate_octave = candidate.role == BassRole::Octave;
  const bool kept_octave = kept.role == BassRole::Octave;
  if (candidate_octave != kept_octave) return kept_octave;
  if (candidate.required != kept.required) return candidate.required;
  return candidate.start < kept.start;
}

// Returns null when the tick falls in a gap between chords. A chord's end tick no longer belongs
// to it.
const sequencer::SongChord* chord_at(const Song& song, std::uint64_t tick) {
  const auto found = std::ranges::find_if(song.chords, [&](const sequencer::SongChord& chord) {
    return chord.start_tick <= tick && tick < saturating_end(chord.start_tick, chord.length_ticks);
  });
  return found == song.chords.end() ? nullptr : &*found;
}

// Builds the bass line in three passes: captured notes outside the instructions are kept, strikes
// and holds are added from the best attack of the active chord, and the merged list is sorted and
// trimmed until no two notes overlap.
base::Result<std::vector<RhythmControl<BassEvent>>, RhythmControlError> bass_controls(
    const Song& song, std::span<const BassEvent> captured,
    std::span<const PlaybackInstruction> instructions) {
  std::map<std::string, std::size_t> attacks;
  for (std::size_t i = 0; i < captured.size(); ++i) {
    if (!bass_attack(captured[i])) continue;
    // One attack is remembered per chord id, over the whole capture, so a strike can use a note
    // that was played earlier or later than the strike itself.
    const auto [kept, inserted] = attacks.try_emplace(*captured[i].chord, i);
    if (!inserted && preferred_attack(captured[i], captured[kept->second])) kept->second = i;
  }
  const std::vector<std::uint64_t> cuts = cut_ticks(instructions);
  const std::vector<Span> spans = spans_of(instructions);

  std::vector<RhythmControl<BassEvent>> controls;
  for (std::size_t i = 0; i < captured.size(); ++i) {
    // Only the start decides. A note that begins before an instruction and rings into it stays,
    // and is shortened below by the next control or a cut.
    if (!search_tick_spans(spans, captured[i].start)) controls.push_back({captured[i], i, false});
  }

  // An index is used because later push_back calls may move the elements, which would leave a
  // pointer dangling.
  std::optional<std::size_t> hold;  // the control a continuation lengthens
  std::uint64_t hold_end = 0;
  for (const PlaybackInstruction& instruction : instructions) {
    const std::uint64_t start = instruction.start_tick;
    if (strike_kind(instruction.kind)) {
      const sequencer::SongChord* chord = chord_at(song, start);
      if (chord == nullptr) {
        return control_error(sequencer::kPartBass, start,
                             "an instruction strike needs concrete captured harmony");
      }
      const auto attack = attacks.find(chord->id);
      if (attack == attacks.end()) {
        return control_error(sequencer::kPartBass, start,
                             "the active harmony has no captured root/slash-bass attack");
      }
      // The strike copies the pitch, velocity and other traits of the captured attack; position,
      // length and the required flag are then set from the instruction.
      BassEvent event = captured[attack->second];
      event.start = start;
      event.required = true;
      const std::uint64_t span = instruction.end_tick - start;
      // Clearing the hold before looking at the kind means that a plain strike cannot be
      // continued, only a held one.
      hold.reset();
      if (instruction.kind == kStrike) {
        // A plain strike never outlasts the captured note: in a span of 480 ticks, a captured
        // length of 240 stays 240.
        event.duration = std::min(span, event.duration);
      } else {
        event.duration = span;
        event.role = BassRole::Sustain;
        // A picked note keeps its articulation even when held; others become sustained.
        if (event.articulation != BassArticulation::Pick) {
          event.articulation = BassArticulation::Sustain;
        }
        // Taken before the push_back below, so it is the position the new control is about to
        // receive.
        hold = controls.size();
        hold_end = instruction.end_tick;
      }
      controls.push_back({std::move(event), attack->second, true});
    } else if (instruction.kind == kHoldContinuation) {
      if (!hold) {
        return control_error(sequencer::kPartBass, start,
                             "hold continuation has no performed preceding strike");
      }
      // A continuation must begin exactly where the held note ends at present. A strike over
      // 0..480 followed by a continuation over 480..960 gives one note of 960 ticks, and hold_end
      // moves on so that a further continuation can join at 960.
      if (start != hold_end) {
        return control_error(sequencer::kPartBass, start,
                             "hold continuation is disconnected from its preceding strike");
      }
      BassEvent& held = controls[*hold].event;
      held.duration = instruction.end_tick - held.start;
      hold_end = instruction.end_tick;
    } else {
      hold.reset();
    }
  }
  if (controls.size() > kMaxRhythmControls) {
    return base::unexpected(RhythmControlError{RhythmControlError::Budget{}});
  }
  // Must wait until the loop above is done, since hold refers to positions in the unsorted list.
  std::ranges::stable_sort(controls, {}, [](const auto& c) { return c.event.start; });

  for (std::size_t i = 0; i < controls.size(); ++i) {
    BassEvent& event = controls[i].event;
    const std::uint64_t written_end = saturating_end(event.start, event.duration);
    // A note ends at the earliest of its written end, the next cut after its start and the start
    // of the next control. An ordinary note over 0..600 with a strike at 480 is cut to 480 ticks.
    std::uint64_t end = std::min(written_end, next_boundary_or(cuts, event.start, written_end));
    if (i + 1 < controls.size()) {
      const auto& next = controls[i + 1];
      // Overlap is resolved by trimming just when an instruction caused it. Two ordinary notes
      // that overlap mean that the captured source itself is not a single line, which is refused.
      if (!controls[i].required && !next.required && next.event.start < end) {
        return source_error("captured ordinary bass is not monophonic");
      }
      end = std::min(end, next.event.start);
    }
    // Reached when a demanded note shares its start with the next control, which would leave the
    // first of them no time to sound.
    if (event.start >= end) {
      return control_error(sequencer::kPartBass, event.start,
                           "overlapping required/captured bass attacks");
    }
    event.duration = end - event.start;
  }
  return controls;
}

std::string meter_text(const sequencer::MeterMapError& error) { return error.display(); }

// Adds copies of a bar's opening hits wherever a drum instruction asks for a strike. Unlike the
// bass version it leaves the captured hits inside instructions in the list; removed_by_instruction
// filters them out later.
base::Result<std::vector<RhythmControl<DrumEvent>>, RhythmControlError> drum_controls(
    const Song& song, std::span<const DrumEvent> captured,
    std::span<const PlaybackInstruction> instructions) {
  const sequencer::MeterClock clock = VL_TRY_MAP(
      [](const sequencer::MeterMapError& e) { return RhythmControlError::source(meter_text(e)); },
      sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter, song.length_ticks,
                                   song.meter_points, 0));
  // Bars come from the song's meter map, so changes of meter are respected when a strike is
  // matched to the hits of its bar.
  const auto bar_of = [&](std::uint64_t tick) -> base::Result<std::uint64_t, RhythmControlError> {
    auto position = sequencer::locate_clock_position(clock, tick);
    if (!position) return source_error(meter_text(position.error()));
    return position->bar;
  };

  // The hits that open each (bar, section): those sharing its earliest start.
  struct Entry {
    std::uint64_t start = 0;
    std::vector<std::size_t> hits;
  };
  std::map<std::pair<std::uint64_t, std::string>, Entry> entries;
  for (std::size_t i = 0; i < captured.size(); ++i) {
    const DrumEvent& hit = captured[i];
    // Fills and chokes cannot open a bar, so a strike is not modelled on them.
    if (hit.fill || hit.articulation == drum_articulation::kChoke) continue;
    const std::uint64_t bar = VL_TRY(bar_of(hit.start));
    auto [entry, inserted] = entries.try_emplace({bar, hit.section_id}, Entry{hit.start, {i}});
    if (inserted) continue;
    // An earlier start replaces the whole group and an equal one joins it. Hits at 120, 0 and 0 in
    // one bar therefore end as the two at 0.
    if (hit.start < entry->second.start) {
      entry->second = Entry{hit.start, {i}};
    } else if (hit.start == entry->second.start) {
      entry->second.hits.push_back(i);
    }
  }

  std::vector<RhythmControl<DrumEvent>> controls = one_for_one(captured);
  for (const PlaybackInstruction& instruction : instructions) {
    const std::uint64_t start = instruction.start_tick;
    if (instruction.kind == kHoldContinuation || instruction.kind == kHeldStrike ||
        instruction.kind == kLongHeldStrike) {
      return control_error(sequencer::kPartDrums, start,
                           "a drum hold needs an explicit sustained/roll articulation; it cannot "
                           "invent repeated strokes");
    }
    // Cuts and other kinds add no strokes; cuts take effect in the trimming below.
    if (instruction.kind != kStrike) continue;
    const std::uint64_t bar = VL_TRY(bar_of(start));
    const sequencer::SongSection* section = sequencer::section_holding(song, start);
    // The key needs both the bar and the section. A strike outside the sections looks for hits
    // whose section_id is empty.
    const auto entry = entries.find({bar, section ? section->id : std::string()});
    if (entry == entries.end()) {
      return control_error(sequencer::kPartDrums, start,
                           "the active source bar has no captured coherent drum entry");
    }
    // The group is struck together: its members share the instruction's start, and each keeps its
    // own length unless the instruction is shorter.
    for (const std::size_t hit : entry->second.hits) {
      DrumEvent event = captured[hit];
      event.start = start;
      event.duration = std::min(instruction.end_tick - start, event.duration);
      controls.push_back({std::move(event), hit, true});
    }
  }
  if (controls.size() > kMaxRhythmControls) {
    return base::unexpected(RhythmControlError{RhythmControlError::Budget{}});
  }
  const std::vector<std::uint64_t> cuts = cut_ticks(instructions);
  for (auto& control : controls) {
    DrumEvent& event = control.event;
    const std::uint64_t end = saturating_end(event.start, event.duration);
    // The cut found lies strictly after the start, so at least one tick remains even for a hit
    // placed right on a cut.
    event.duration = std::min(end, next_boundary_or(cuts, event.start, end)) - event.start;
  }
  // Stable, so where start and voice are equal the captured hit stays ahead of the struck copy,
  // which was appended after it.
  std::ranges::stable_sort(controls, [](const auto& a, const auto& b) {
    if (a.event.start != b.event.start) return a.event.start < b.event.start;
    return a.event.voice < b.event.voice;
  });
  return controls;
}

// Runs the bass controls through the fretboard solver and rebuilds them from its fingerings, so
// that origins and required flags follow the notes to their new positions.
base::Result<void, RhythmControlError> admit_bass(const Song& song, const RhythmSettings& settings,
                                                  std::size_t captured_count,
                                                  RhythmControls& controls) {
  if (settings.preparation_ms > kMaxPhraseReleaseMs) {
    return source_error("phrase release must be 0..=1000 ms and retained gate 1..=100 percent");
  }
  std::vector<BassEvent> events;
  events.reserve(controls.bass.size());
  for (const auto& control : controls.bass) events.push_back(control.event);
  FretboardSolution solution = VL_TRY_MAP(
      RhythmControlError::fretboard,
      solve_bass_fretboard(*settings.bass_hand, song, events, settings.preparation_ms,
                           kRetainedGatePercent, true, settings.tempo_ceiling));

  std::vector<RhythmControl<BassEvent>> admitted(events.size());
  for (const BassFingering& fingering : solution.fingerings) {
    // event_index counts into the controls as they were before the solve and output_index into
    // events after it. Both are checked before use, as is the origin, which must name a captured
    // note.
    if (fingering.event_index >= controls.bass.size() ||
        fingering.output_index >= events.size() ||
        controls.bass[fingering.event_index].origin >= captured_count) {
      return source_error("bass physical origin index");
    }
    const auto& control = controls.bass[fingering.event_index];
    admitted[fingering.output_index] = {events[fingering.output_index], control.origin,
                                        control.required};
  }
  for (const std::size_t dropped : solution.dropped) {
    const auto& control = controls.bass.at(dropped);
    // Losing an ordinary note is acceptable and gets recorded; losing one that an instruction
    // demanded makes the whole call fail.
    if (control.required) return source_error("required bass control was omitted");
    controls.omitted_bass.push_back(control.origin);
  }
  // Replaced last, because the loops above still look up the old controls by index.
  controls.bass = std::move(admitted);
  controls.bass_solution = std::move(solution);
  return {};
}

std::vector<PlaybackInstruction> of_part(std::span<const PlaybackInstruction> instructions,
                                         std::uint8_t part) {
  std::vector<PlaybackInstruction> selected;
  for (const auto& instruction : instructions) {
    if (instruction.part == part) selected.push_back(instruction);
  }
  return selected;
}

base::Result<std::vector<PlaybackInstruction>, RhythmControlError> rhythm_instructions(
    const Song& song) {
  auto normalised =
      sequencer::validate_playback_instructions(song.playback_instructions, song.length_ticks);
  if (!normalised) return source_error(normalised.error().display());
  // Comping instructions play no part here, so a song that has no others is handled as if it had
  // none.
  std::erase_if(*normalised, [](const PlaybackInstruction& instruction) {
    return instruction.part == sequencer::kPartComping;
  });
  return std::move(normalised).value();
}

// The ordinary drum hits a drum instruction takes away: every hit that
// starts in a silence, every hit but a choke in any other instruction.
bool removed_by_instruction(const DrumEvent& hit,
                            std::span<const PlaybackInstruction> drum_instructions) {
  // The end tick is exclusive: a hit at 480 is not held by an instruction over 0..480.
  const auto holder = std::ranges::find_if(drum_instructions, [&](const auto& instruction) {
    return instruction.start_tick <= hit.start && hit.start < instruction.end_tick;
  });
  if (holder == drum_instructions.end()) return false;
  return holder->kind == kCut || hit.articulation != drum_articulation::kChoke;
}

// Only the drum controls that are played go onto the kit: an ordinary hit
// that its instruction takes away would stand beside the struck copy of
// itself, and a strike on a downbeat could never be played.
base::Result<void, RhythmControlError> admit_drums(
    const Song& song, const RhythmSettings& settings,
    std::span<const PlaybackInstruction> drum_instructions, RhythmControls& controls) {
  std::erase_if(controls.drums, [&](const RhythmControl<DrumEvent>& control) {
    return !control.required && removed_by_instruction(control.event, drum_instructions);
  });
  // Has to be built after the erase, so that the kit plan's indices refer to the controls that
  // remain.
  const std::vector<DrumEvent> events = drum_events_of(controls);
  DrumKitPlan plan = VL_TRY_MAP(
      RhythmControlError::drum_kit,
      plan_drum_kit(*settings.drum_kit, song, events, settings.tempo_ceiling));
  return accept_drum_kit_plan(song, *settings.drum_kit, settings.tempo_ceiling, std::move(plan),
                              controls);
}

PerformedRhythm performed_parts(const RhythmControls& controls,
                                std::span<const PlaybackInstruction> drum_instructions) {
  PerformedRhythm performed;
  for (const auto& control : controls.bass) performed.bass_events.push_back(control.event);
  for (const auto& control : controls.drums) {
    // This matters when no drum kit was set, since admit_drums has then not removed these hits.
    if (!control.required && removed_by_instruction(control.event, drum_instructions)) continue;
    performed.drum_events.push_back(control.event);
  }
  return performed;
}

}  // namespace

// Checks the settings against the song before other work is done. The ceiling may not lie below
// the song's tempo, and the hand limits are checked even when the song has no bass instructions.
base::Result<void, RhythmControlError> admit_control_limits(const RhythmSettings& settings,
                                                            const Song& song) {
  const float ceiling = settings.tempo_ceiling;
  if (!(std::isfinite(ceiling) && ceiling <= sequencer::kMaxTempoBpm &&
        ceiling >= song.tempo_bpm && settings.preparation_ms <= kMaxControlPreparationMs)) {
    return source_error(
        "control admission needs the actual tempo ceiling and at most32ms preparation");
  }
  if (settings.bass_hand) {
    VL_TRY_MAP(RhythmControlError::fretboard, validate_hand_limits(*settings.bass_hand));
  }
  return {};
}

// Looks just at the last span that starts at or before the tick, so the spans must be sorted by
// start and must not overlap. With spans 0..480 and 960..1440, tick 480 finds nothing and tick 960
// finds the second.
std::optional<Span> search_tick_spans(std::span<const Span> spans, std::uint64_t tick) {
  const auto after = std::ranges::upper_bound(spans, tick, {}, &Span::first);
  if (after == spans.begin()) return std::nullopt;
  const Span& span = *std::prev(after);
  if (tick >= span.second) return std::nullopt;
  return span;
}

// Gives the first tick strictly after the given one, or cap if there is none below it. With ticks
// 480 and 960 and a search from 480, a cap of 1200 gives 960 and a cap of 900 gives 900.
std::uint64_t next_boundary_or(std::span<const std::uint64_t> ticks, std::uint64_t tick,
                               std::uint64_t cap) {
  const auto next = std::ranges::upper_bound(ticks, tick);
  return next != ticks.end() && *next < cap ? *next : cap;
}

base::Result<void, RhythmControlError> accept_drum_kit_plan(const Song& song,
                                                            const DrummerSetup& setup,
                                                            float tempo_ceiling, DrumKitPlan plan,
                                                            RhythmControls& controls) {
  const std::vector<DrumEvent> events = drum_events_of(controls);
  // Verification comes first because the loop below indexes the controls with the plan's numbers
  // unchecked.
  VL_TRY_MAP(RhythmControlError::drum_kit,
             verify_drum_kit_plan(setup, song, events, plan, tempo_ceiling));
  // The verifier has checked every omitted index against the controls.
  std::vector<bool> omitted(controls.drums.size(), false);
  // Starts from the origins omitted so far, so that accepting a plan adds to the list instead of
  // replacing it.
  std::vector<std::uint64_t> origins = controls.omitted_drums;
  for (const std::size_t index : plan.omitted) {
    const RhythmControl<DrumEvent>& control = controls.drums[index];
    if (control.required) return source_error("required drum control was omitted");
    origins.push_back(control.origin);
    omitted[index] = true;
  }
  std::vector<RhythmControl<DrumEvent>> kept;
  kept.reserve(controls.drums.size() - plan.omitted.size());
  for (std::size_t i = 0; i < controls.drums.size(); ++i) {
    // Moving out of controls begins only after the last point of failure, so a refused plan leaves
    // them unchanged.
    if (!omitted[i]) kept.push_back(std::move(controls.drums[i]));
  }
  std::ranges::sort(origins);
  controls.drums = std::move(kept);
  controls.omitted_drums = std::move(origins);
  controls.drum_plan = std::move(plan);
  return {};
}

// Turns captured parts into controls: settings and song are checked, instructions applied to each
// part on its own, and the hand and kit models run last, each just for a part that has
// instructions and a configured model.
base::Result<RhythmControls, RhythmControlError> build_rhythm_controls(
    const Song& song, std::span<const BassEvent> bass, std::span<const DrumEvent> drums,
    const RhythmSettings& settings) {
  if (auto valid = sequencer::validate_song(song); !valid) {
    return source_error(valid.error().display());
  }
  VL_TRY(admit_control_limits(settings, song));
  const std::vector<PlaybackInstruction> instructions = VL_TRY(rhythm_instructions(song));

  RhythmControls controls;
  // Without instructions the capture passes through as it is; the event checks and the hand and
  // kit models are skipped.
  if (instructions.empty()) {
    controls.bass = one_for_one(bass);
    controls.drums = one_for_one(drums);
    return controls;
  }
  VL_TRY(check_captured(song, bass, drums));
  const auto bass_instructions = of_part(instructions, sequencer::kPartBass);
  const auto drum_instructions = of_part(instructions, sequencer::kPartDrums);
  controls.bass = bass_instructions.empty() ? one_for_one(bass)
                                            : VL_TRY(bass_controls(song, bass, bass_instructions));
  controls.drums = drum_instructions.empty()
                       ? one_for_one(drums)
                       : VL_TRY(drum_controls(song, drums, drum_instructions));

  if (!bass_instructions.empty() && settings.bass_hand) {
    VL_TRY(admit_bass(song, settings, bass.size(), controls));
  }
  if (!drum_instructions.empty() && settings.drum_kit) {
    VL_TRY(admit_drums(song, settings, drum_instructions, controls));
  }
  // Sorted so that two builds can be compared element by element. These lists name just what the
  // hand or kit left out, not the notes that an instruction silenced.
  std::ranges::sort(controls.omitted_bass);
  std::ranges::sort(controls.omitted_drums);
  return controls;
}

base::Result<PerformedRhythm, RhythmControlError> prepare_rhythm_controls(
    const Song& song, const Accompaniment& plan, const RhythmSettings& settings) {
  if (auto valid = validate_accompaniment(plan); !valid) {
    return source_error(fmt_generation_error(valid.error()));
  }
  // Applying instructions to a result that already contains them would strike and cut twice, so a
  // plan with a capture is refused.
  if (plan.rhythm_capture) {
    return source_error(
        "prepare controls from the captured ordinary source, not an already performed score");
  }
  // The band captures the guitar after these controls: a plan that already
  // holds one was captured over the parts these controls would replace.
  if (plan.guitar_capture) return source_error("guitar needs its independent captured interpreter");
  // Captured ticks mean the same in the song only if both clocks agree. The tempo is compared bit
  // for bit, with no tolerance.
  const bool same_clock =
      base::same_bits(plan.tempo_bpm, song.tempo_bpm) &&
      plan.ticks_per_quarter == song.ticks_per_quarter &&
      plan.time_signature == song.time_signature && plan.length_ticks == song.length_ticks;
  if (!same_clock) return source_error("source song and ordinary score clocks differ");

  const RhythmControls controls =
      VL_TRY(build_rhythm_controls(song, plan.bass_events, plan.drum_events, settings));
  const std::vector<PlaybackInstruction> instructions = VL_TRY(rhythm_instructions(song));
  // The untouched parts go back with an empty capture, since there is nothing to rebuild later.
  if (instructions.empty()) return PerformedRhythm{plan.bass_events, plan.drum_events, {}};
  PerformedRhythm performed =
      performed_parts(controls, of_part(instructions, sequencer::kPartDrums));
  // Stores the ordinary events from the plan, not the performed ones, because a rebuild has to
  // start from the same input.
  performed.capture = RhythmCapture{
      .song = song,
      .bass_events = plan.bass_events,
      .drum_events = plan.drum_events,
      .omitted_bass = controls.omitted_bass,
      .omitted_drums = controls.omitted_drums,
      .settings = settings,
      .revision = kRhythmCaptureRevision,
  };
  return performed;
}

// Rebuilds the performed parts from a capture alone, by the same steps that produced them.
base::Result<PerformedRhythm, RhythmControlError> prepare_section_source(
    const RhythmCapture& capture) {
  if (capture.revision != kRhythmCaptureRevision) {
    return source_error("unsupported rhythm playback capture schema");
  }
  const RhythmControls controls = VL_TRY(build_rhythm_controls(
      capture.song, capture.bass_events, capture.drum_events, capture.settings));
  // The omitted origins found now must equal the stored ones; a difference means that the capture
  // no longer leads to the same performance, and it is refused.
  if (controls.omitted_bass != capture.omitted_bass ||
      controls.omitted_drums != capture.omitted_drums) {
    return source_error("captured rhythm control/origin binding differs");
  }
  const std::vector<PlaybackInstruction> instructions = VL_TRY(rhythm_instructions(capture.song));
  return performed_parts(controls, of_part(instructions, sequencer::kPartDrums));
}

}  // namespace velloran::arranger
