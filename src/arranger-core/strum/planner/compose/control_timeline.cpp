/*
 * Applies playback instructions to a guitar score in two steps. The first joins the song's
 * instructions with the score's rests into an ordered list of control pieces, and the second uses
 * such a list to cut and join the harmonic spans into a controlled timeline. Both collect all
 * start and end ticks in an ordered set and walk the intervals between neighbours, so nothing
 * changes inside an interval and a few variables carry the state from one to the next. A writer
 * joins adjacent intervals again and finally copies over just the voicing contexts in use.
 */
#include "arranger-core/strum/planner/compose/control_timeline.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"
#include "base/result.hpp"

namespace velloran::arranger {
namespace {

using sequencer::PlaybackInstruction;

base::Unexpected<GuitarError> control_error(const char* text) {
  return base::unexpected(GuitarError::control(text));
}

// The base's ranges of the given kinds, ordered by start and merged where
// they touch or overlap.
std::vector<RestControlRange> merged_ranges(std::span<const RestControlRange> ranges,
                                            std::initializer_list<std::uint8_t> kinds) {
  std::vector<RestControlRange> selected;
  for (const RestControlRange& range : ranges) {
    if (std::find(kinds.begin(), kinds.end(), range.kind) != kinds.end()) selected.push_back(range);
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [](const RestControlRange& a, const RestControlRange& b) {
                     return a.start_tick < b.start_tick;
                   });
  std::vector<RestControlRange> merged;
  for (const RestControlRange& range : selected) {
    // Sorting by start lets each range be compared with the last merged one alone. A joined range
    // keeps the kind of its first member, so after merging several kinds only the bounds can be
    // relied on.
    if (!merged.empty() && range.start_tick <= merged.back().end_tick) {
      merged.back().end_tick = std::max(merged.back().end_tick, range.end_tick);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

void add_bounds(std::set<std::uint64_t>& boundaries, std::uint64_t start, std::uint64_t end) {
  boundaries.insert(start);
  boundaries.insert(end);
}

// The last control that starts at or before `tick` (controls of one part
// are ordered and disjoint).
std::optional<std::size_t> last_started(std::span<const PlaybackInstruction> controls,
                                        std::uint64_t tick) {
  // With starts at 0, 480 and 960, tick 480 finds the third control as the first later one and
  // returns index 1. The result may already have ended, so callers must compare its end
  // themselves.
  const auto after = std::upper_bound(
      controls.begin(), controls.end(), tick,
      [](std::uint64_t t, const PlaybackInstruction& c) { return t < c.start_tick; });
  if (after == controls.begin()) return std::nullopt;
  return static_cast<std::size_t>(after - controls.begin()) - 1;
}

// The controlled spans and ranges as the walk lays them down.
class TimelineWriter {
 public:
  explicit TimelineWriter(const CatalogGuitarScore& base) : base_(base) {}

  // Grows the last span when it is a copy of `base_span` ending at `from`,
  // else starts a new copy.
  void carry(std::size_t base_span, std::uint64_t from, std::uint64_t to) {
    // The spans and their source indices grow in step, so the last index always describes the last
    // span.
    if (!timeline_.spans.empty() && timeline_.source_span_indices.back() == base_span &&
        timeline_.spans.back().end_tick == from) {
      timeline_.spans.back().end_tick = to;
      return;
    }
    begin(base_span, from, to);
  }

  // Starts a new copy even when the same base span is already sounding, which is what keeps a
  // fresh attack apart from a sound that goes on. The copy holds the base score's voicing context
  // index until finish() replaces it.
  void begin(std::size_t base_span, std::uint64_t from, std::uint64_t to) {
    HarmonicSpan span = base_.harmonic_spans[base_span];
    span.start_tick = from;
    span.end_tick = to;
    timeline_.spans.push_back(std::move(span));
    timeline_.source_span_indices.push_back(base_span);
  }

  void range(std::uint8_t kind, std::uint64_t from, std::uint64_t to) {
    std::vector<RestControlRange>& ranges = timeline_.ranges;
    // Only the last range is compared, so joining relies on the walk writing in tick order.
    if (!ranges.empty() && ranges.back().kind == kind && ranges.back().end_tick == from) {
      ranges.back().end_tick = to;
      return;
    }
    ranges.push_back(RestControlRange{.start_tick = from, .end_tick = to, .kind = kind});
  }

  // Renumbers the contexts in order of first use: spans naming base contexts 3, 1 and 3 end up
  // with 0, 1 and 0, and two contexts are copied. The timeline is moved out, so this must be the
  // last call on the writer.
  ControlledGuitarTimeline finish() {
    VoicingContextIndexCopies copies;
    for (HarmonicSpan& span : timeline_.spans) {
      span.voicing_context_index = copy_voicing_context_by_index(
          timeline_.voicing_contexts, copies, base_.voicing_contexts, span.voicing_context_index);
    }
    return std::move(timeline_);
  }

  std::size_t span_count() const { return timeline_.spans.size(); }
  std::size_t range_count() const { return timeline_.ranges.size(); }

 private:
  const CatalogGuitarScore& base_;
  ControlledGuitarTimeline timeline_{};
};

}  // namespace

std::uint64_t copy_voicing_context_by_index(std::vector<VoicingContext>& contexts,
                                            VoicingContextIndexCopies& copies,
                                            std::span<const VoicingContext> base_contexts,
                                            std::uint64_t base_index) {
  // A repeated base index returns the copy made earlier, so spans that shared a context still
  // share one.
  if (const auto found = copies.find(base_index); found != copies.end()) return found->second;
  if (base_index >= base_contexts.size()) {
    base::panic("a harmonic span names a voicing context of its score");
  }
  contexts.push_back(base_contexts[base_index]);
  const std::uint64_t copy = contexts.size() - 1;
  copies.emplace(base_index, copy);
  return copy;
}

// Yields the control pieces for the comping part, with the score's silences laid over them. Time
// that neither an instruction nor a silence covers gets no piece, so the result may have gaps.
base::Result<std::vector<PlaybackInstruction>, GuitarError> resolve_guitar_controls(
    const sequencer::Song& song, const CatalogGuitarScore& base) {
  auto normalised =
      sequencer::validate_playback_instructions(song.playback_instructions, song.length_ticks);
  if (!normalised.has_value()) {
    return base::unexpected(GuitarError::assembly(normalised.error().display()));
  }
  const std::vector<PlaybackInstruction> instructions = comping_controls(normalised.value());
  // Disabled sources and plain silences both become Silence pieces here;
  // build_controlled_guitar_spans tells them apart again from the base ranges.
  const std::vector<RestControlRange> silences =
      merged_ranges(base.rest_control_ranges, {kRestDisabledSource, kRestSilence});

  std::set<std::uint64_t> boundaries = {0, song.length_ticks};
  for (const PlaybackInstruction& instruction : instructions) {
    add_bounds(boundaries, instruction.start_tick, instruction.end_tick);
  }
  for (const RestControlRange& silence : silences) {
    add_bounds(boundaries, silence.start_tick, silence.end_tick);
  }

  std::vector<PlaybackInstruction> pieces;
  std::optional<std::size_t> previous;  // the instruction of the last sounding piece
  bool previous_inside = false;
  // Set while a Hold that sounded before a silence waits to go on without
  // a second attack.
  bool resume = false;
  for (auto it = boundaries.begin(); std::next(it) != boundaries.end(); ++it) {
    const std::uint64_t from = *it;
    const std::uint64_t to = *std::next(it);
    const std::optional<std::size_t> last = last_started(instructions, from);
    const bool inside = last.has_value() && from < instructions[*last].end_tick;

    // The previous values describe the last interval outside a silence, not simply the last
    // interval. Entering or leaving instructions since then clears the flag, and it survives here
    // only while both sides lie outside any instruction.
    if (!(inside && previous_inside)) {
      resume = resume && !previous_inside && !inside;
    } else if (*last != *previous) {
      // Reaching this point means previous_inside is true, and that is set together with an index
      // that exists, so both dereferences hold a value.
      const PlaybackInstruction& entered = instructions[*last];
      const PlaybackInstruction& before = instructions[*previous];
      // The flag passes to another instruction only along a hold chain, and only when the two meet
      // without a gap. The comparison depends on the numeric order of the kind constants.
      if (entered.kind != kControlHoldContinuation || before.kind > kControlHold) {
        resume = false;
      } else {
        resume = resume && from == before.end_tick;
      }
    }

    std::uint8_t kind = kControlSilence;
    if (find_span_at_tick(silences, from).has_value()) {
      if (inside && instructions[*last].kind < kControlSuppressAttacks) resume = true;
    } else {
      // Recorded before the early continue, so that leaving an instruction is remembered as well.
      // Silent intervals skip this on purpose of the test above, which compares across them.
      previous = last;
      previous_inside = inside;
      if (!inside) continue;
      const PlaybackInstruction& instruction = instructions[*last];
      const bool at_start = from == instruction.start_tick;
      kind = instruction.kind;
      // A Shot from 0 to 960 cut by a silence from 240 to 480 becomes a Shot to 240, a Silence to
      // 480 and a SuppressAttacks to 960, because its later part must not attack again. A Hold cut
      // the same way ends in SuppressAttacks through the resume flag.
      if (kind == kControlShot && !at_start) {
        kind = kControlSuppressAttacks;
      } else if ((kind == kControlHoldContinuation || kind == kControlHold ||
                  kind == kControlStrike) &&
                 resume) {
        kind = kControlSuppressAttacks;
      } else if (kind == kControlHold && !at_start) {
        kind = kControlHoldContinuation;
      }
    }
    if (pieces.size() >= kMaxResolvedGuitarControls) {
      return base::unexpected(GuitarError::bounded_preparation("resolved guitar control capacity"));
    }
    pieces.push_back(PlaybackInstruction{
        .start_tick = from, .end_tick = to, .kind = kind, .part = sequencer::kPartComping});
  }

  // The cut pieces pass through the same validation as the song's own instructions before anyone
  // reads them.
  auto resolved = sequencer::validate_playback_instructions(pieces, song.length_ticks);
  if (!resolved.has_value()) {
    return base::unexpected(GuitarError::assembly(resolved.error().display()));
  }
  return std::move(resolved).value();
}

// Take harmony A from 0 to 960 and B from 960 to 1920, with a Hold from 480 to 1440. A sounds to
// 480, the Hold begins a second copy of A, and that copy grows past the chord change to 1440
// because an unchanged control keeps its shape. B then starts at 1440, so the source indices read
// 0, 0, 1.
base::Result<ControlledGuitarTimeline, GuitarError> build_controlled_guitar_spans(
    const CatalogGuitarScore& base, std::span<const PlaybackInstruction> controls) {
  const std::vector<RestControlRange> disabled =
      merged_ranges(base.rest_control_ranges, {kRestDisabledSource});
  const std::vector<RestControlRange> no_chord =
      merged_ranges(base.rest_control_ranges, {kRestNoChord});
  const std::vector<HarmonicSpan>& harmony = base.harmonic_spans;

  std::set<std::uint64_t> boundaries = {0, base.song_length};
  for (const HarmonicSpan& span : harmony) add_bounds(boundaries, span.start_tick, span.end_tick);
  for (const PlaybackInstruction& control : controls) {
    add_bounds(boundaries, control.start_tick, control.end_tick);
  }
  for (const RestControlRange& range : disabled) add_bounds(boundaries, range.start_tick, range.end_tick);
  for (const RestControlRange& range : no_chord) add_bounds(boundaries, range.start_tick, range.end_tick);

  TimelineWriter writer(base);
  std::optional<std::size_t> previous_control;
  bool previous_struck = false;         // the previous control sounded a strike of its own chain
  // The base span that sounds, if one does. Two plain values rather than an
  // optional: GCC 12 at -O2 cannot follow the optional's payload through the
  // writer and reports it as maybe uninitialised.
  bool sounding = false;
  std::size_t sounding_span = 0;
  const auto sound = [&](std::optional<std::size_t> span) {
    sounding = span.has_value();
    sounding_span = span.value_or(0);
  };
  for (auto it = boundaries.begin(); std::next(it) != boundaries.end(); ++it) {
    const std::uint64_t from = *it;
    const std::uint64_t to = *std::next(it);
    const std::optional<std::size_t> active = find_span_at_tick(controls, from);
    bool attack = false;

    if (active != previous_control) {
      bool struck = false;
      if (active.has_value()) {
        const PlaybackInstruction& entered = controls[*active];
        if (entered.kind == kControlHoldContinuation) {
          // A continuation must touch the control before it, and that control must be a Hold or an
          // accepted continuation. Since struck is set only in these two cases, a chain of
          // continuations always leads back to a Hold.
          const bool continues =
              previous_control.has_value() && controls[*previous_control].end_tick == from &&
              controls[*previous_control].kind <= kControlHold && previous_struck;
          if (!continues) return control_error("a performed hold continuation has no captured preceding strike");
          struck = true;
        } else if (is_attack_control(entered.kind)) {
          const std::optional<std::size_t> shape = find_span_at_tick(harmony, from);
          if (!shape.has_value()) {
            return control_error("an instruction strike needs its captured concrete guitar fingering");
          }
          // The shape is taken once, at the control's first tick, and later intervals of the same
          // control do not look it up again.
          sound(shape);
          attack = entered.kind != kControlStrike;
          struck = entered.kind == kControlHold;
        } else if (entered.kind == kControlSilence) {
          sound(std::nullopt);
        }
        // SuppressAttacks, and kinds this path does not know, carry on
        // whatever sounds without an attack of their own.
      } else {
        sound(find_span_at_tick(harmony, from));
      }
      previous_struck = struck;
    } else if (!active.has_value()) {
      // Uncontrolled time follows the base harmony afresh in each interval, so chord changes and
      // harmony gaps come through.
      sound(find_span_at_tick(harmony, from));
    } else if (controls[*active].kind == kControlSilence) {
      sound(std::nullopt);
    }
    previous_control = active;

    if (sounding) {
      if (attack) {
        writer.begin(sounding_span, from, to);
      } else {
        writer.carry(sounding_span, from, to);
      }
    }
    // At most one range is written per interval. Disabled is tested first because its ticks also
    // arrive as Silence controls and would otherwise be written as plain silence; no-chord counts
    // only where nothing sounds.
    if (find_span_at_tick(disabled, from).has_value()) {
      writer.range(kRestDisabledSource, from, to);
    } else if (active.has_value() && controls[*active].kind == kControlSilence) {
      writer.range(kRestSilence, from, to);
    } else if (!sounding && find_span_at_tick(no_chord, from).has_value()) {
      writer.range(kRestNoChord, from, to);
    }
  }

  // The limits apply to the joined spans and ranges, not to the number of intervals walked.
  if (writer.span_count() > kMaxControlledGuitarSpans ||
      writer.range_count() > kMaxControlledGuitarSpans) {
    return base::unexpected(GuitarError::bounded_preparation("controlled guitar span capacity"));
  }
  return writer.finish();
}

}  // namespace velloran::arranger
