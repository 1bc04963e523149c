/*
 * Places stored keyboard phrases along a performance and applies the playback controls to them.
 * Controls are first reduced to ranges for the comping part; source notes and pedal spans that
 * start inside a range are dropped, and earlier ones are cut where the next range begins. Silences
 * then join the rests, and Hold and Shot ranges strike the voicing of the chord active at their
 * start. The finished part is sorted and checked as a whole before it is returned.
 */
#include "arranger-core/comp/keys/projection.hpp"

#include <algorithm>

#include "arranger-core/comp/keys/validation.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint8_t kHoldContinuation = 0;
constexpr std::uint8_t kTopStrikeVelocity = 99;
constexpr std::uint8_t kInnerStrikeVelocity = 87;
// Notes up to 60 may go to the left hand, the same split as the `note < 61` tests in phrasing.cpp.
constexpr std::uint8_t kHighestLeftHandStrike = 60;

base::Unexpected<std::string> fail(const char* text) { return base::unexpected(std::string(text)); }

using base::saturating_add;

// The voicing is borrowed from the caller's sources, which must outlive the slot.
struct PlacedSlot {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  const KeyboardVoicing* voicing = nullptr;
};

// Answers tick lookups by binary search over a copy of the starts. The ranges must be sorted and
// disjoint, and the viewed storage must outlive this object.
class Controls {
 public:
  explicit Controls(std::span<const KeyboardControlRange> ranges) : ranges_(ranges) {
    for (const KeyboardControlRange& range : ranges) starts_.push_back(range.start);
  }

  // Only the last range starting at or before the tick can contain it. Ends are exclusive: for [0,
  // 100), tick 99 is covered and tick 100 is not.
  bool covers(std::uint64_t tick) const {
    auto it = std::ranges::upper_bound(starts_, tick);
    if (it == starts_.begin()) return false;
    return tick < ranges_[static_cast<std::size_t>(it - starts_.begin()) - 1].end;
  }

  // The start of the first control at or after `tick`, or `fallback`.
  std::uint64_t next_start(std::uint64_t tick, std::uint64_t fallback) const {
    auto it = std::ranges::lower_bound(starts_, tick);
    return it == starts_.end() ? fallback : *it;
  }

 private:
  std::span<const KeyboardControlRange> ranges_;
  std::vector<std::uint64_t> starts_;
};

// Touching spans join as well, so [0, 10) and [10, 20) become [0, 20). The result is sorted and
// disjoint, as the later binary search on span ends and the final check require.
void merge_spans(std::vector<KeyboardSpan>& spans) {
  std::ranges::stable_sort(spans, {}, &KeyboardSpan::start);
  std::vector<KeyboardSpan> merged;
  for (const KeyboardSpan& span : spans) {
    if (!merged.empty() && span.start <= merged.back().end) {
      // The maximum keeps a long span from shrinking when a shorter one lies inside it.
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  spans = std::move(merged);
}

}  // namespace

base::Result<std::vector<KeyboardControlRange>, std::string> keyboard_control_ranges(
    std::span<const sequencer::PlaybackInstruction> controls, std::uint64_t length_ticks) {
  auto validated = sequencer::validate_playback_instructions(controls, length_ticks);
  if (!validated.has_value()) return base::unexpected(validated.error().display());
  std::vector<KeyboardControlRange> ranges;
  for (const sequencer::PlaybackInstruction& instruction : validated.value()) {
    if (instruction.part != sequencer::kPartComping) continue;
    if (instruction.kind == kHoldContinuation) {
      // A continuation must begin exactly where a Hold ended: Hold [0, 960) followed by [960,
      // 1920) becomes one range [0, 1920). Instructions for other parts are skipped earlier and do
      // not break the chain.
      if (ranges.empty() || ranges.back().end != instruction.start_tick ||
          ranges.back().kind != KeyboardControlKind::Hold) {
        return fail("A keyboard hold continuation needs its preceding chord.");
      }
      ranges.back().end = instruction.end_tick;
      continue;
    }
    // Kinds above 4 are passed over without an error.
    if (instruction.kind >= 1 && instruction.kind <= 4) {
      ranges.push_back({instruction.start_tick, instruction.end_tick,
                        static_cast<KeyboardControlKind>(instruction.kind), instruction.part});
    }
  }
  return ranges;
}

// Segments must come in performance order without overlap. Sections that have no keyboard source
// are skipped and leave a gap.
base::Result<KeyboardPhrase, std::string> project_keyboard_segments(
    std::span<const sequencer::PerformedPart> segments,
    const std::map<std::string, KeyboardSource>& sources,
    std::span<const sequencer::PlaybackInstruction> controls, std::uint64_t length_ticks,
    std::uint16_t ticks_per_quarter) {
  // Kept in a named vector because `lookup` holds a view of it.
  const std::vector<KeyboardControlRange> ranges = VL_TRY(keyboard_control_ranges(controls, length_ticks));
  const Controls lookup(ranges);

  KeyboardPhrase part;
  std::vector<PlacedSlot> slots;
  std::uint64_t previous_end = 0;
  std::size_t placed_events = 0;
  for (const sequencer::PerformedPart& segment : segments) {
    const auto found = sources.find(segment.section_id);
    if (found == sources.end()) continue;
    const KeyboardSource& source = found->second;
    const std::uint64_t offset = segment.performance_start;
    // offset < length_ticks is tested before the subtraction, which would otherwise wrap.
    if (!(offset >= previous_end && offset < length_ticks && source.length_ticks <= length_ticks - offset &&
          source.ticks_per_quarter == ticks_per_quarter)) {
      return fail("Keyboard placement outside its score.");
    }
    placed_events += source.phrase.notes.size() + source.phrase.rests.size();
    if (placed_events > kMaxKeyboardEvents) return fail("Too many performed keyboard events.");
    // Runs before anything is placed: it proves that slots are ordered and end within the source,
    // so the shifted slots stay in ascending order for the search below.
    VL_TRY(check_keyboard_source(source));

    for (const KeyboardChordSlot& slot : source.slots) {
      slots.push_back({slot.start + offset, slot.end + offset, &slot.voicing});
    }
    for (const KeyboardNote& note : source.phrase.notes) {
      const std::uint64_t start = note.start + offset;
      if (lookup.covers(start)) continue;
      KeyboardNote copy = note;
      copy.start = start;
      // The start is not covered, so the next control lies later and the cut note keeps a positive
      // length.
      copy.end = std::min(note.end + offset, lookup.next_start(start, note.end + offset));
      part.notes.push_back(copy);
    }
    for (const KeyboardSpan& damper : source.phrase.pedal) {
      const std::uint64_t start = damper.start + offset;
      if (lookup.covers(start)) continue;
      part.pedal.push_back({start, std::min(damper.end + offset, lookup.next_start(start, damper.end + offset))});
    }
    for (const KeyboardSpan& rest : source.phrase.rests) {
      part.rests.push_back({rest.start + offset, rest.end + offset});
    }
    previous_end = offset + source.length_ticks;
  }

  // Silence controls never overlap a Hold or Shot, so gathering every
  // silence first cuts each strike where the controls in order would.
  for (const KeyboardControlRange& range : ranges) {
    if (range.kind == KeyboardControlKind::Silence) part.rests.push_back({range.start, range.end});
  }
  merge_spans(part.rests);

  for (const KeyboardControlRange& range : ranges) {
    if (range.kind != KeyboardControlKind::Hold && range.kind != KeyboardControlKind::Shot) continue;
    // Finds the last slot starting at or before the control. If the control falls in a gap between
    // chords, there is nothing to strike.
    const auto after = std::ranges::upper_bound(slots, range.start, {}, &PlacedSlot::start);
    if (after == slots.begin()) continue;
    const PlacedSlot& slot = *std::prev(after);
    if (!(range.start < slot.end)) continue;

    std::uint64_t end = range.end;
    if (range.kind == KeyboardControlKind::Shot) {
      // A Shot lasts at most a quarter of a quarter note, 120 ticks at 480 per quarter. A Hold
      // keeps its full range and may ring on past its slot's end.
      end = std::min(end, saturating_add(range.start, ticks_per_quarter / 4));
    }
    // Searching by end finds the first rest not yet over. If that rest has already begun, end
    // drops to range.start or earlier and the strike is skipped.
    const auto silence = std::ranges::upper_bound(part.rests, range.start, {}, &KeyboardSpan::end);
    if (silence != part.rests.end()) end = std::min(end, silence->start);
    if (end <= range.start) continue;

    const KeyboardVoicing& voicing = *slot.voicing;
    for (std::size_t j = 0; j < voicing.size(); ++j) {
      if (part.notes.size() > kMaxKeyboardEvents - 1) return fail("Keyboard strike limit exceeded.");
      part.notes.push_back(KeyboardNote{
          .start = range.start,
          .end = end,
          .note = voicing[j],
          .velocity = j + 1 == voicing.size() ? kTopStrikeVelocity : kInnerStrikeVelocity,
          .hand = j == 0 && voicing[j] <= kHighestLeftHandStrike ? kLeftHand : kRightHand,
      });
    }
  }

  // Strikes were appended after all source notes, so the part must be put back in order for the
  // check.
  std::ranges::stable_sort(part.notes, [](const KeyboardNote& a, const KeyboardNote& b) {
    return a.start != b.start ? a.start < b.start : a.note < b.note;
  });
  VL_TRY(check_keyboard_notes(part, length_ticks));
  return part;
}

base::Result<KeyboardPhrase, std::string> project_keyboard_performance(
    const KeyboardCapture& capture) {
  return project_keyboard_segments(capture.segments, capture.sources, capture.controls,
                                   capture.length_ticks, capture.ticks_per_quarter);
}

}  // namespace velloran::arranger
