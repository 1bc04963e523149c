/*
 * Checks keyboard material at three levels. The first covers a phrase alone: key range, order,
 * silences and what each hand holds. The second adds the source's chord slots and requires each
 * note and rest to belong to one, with a voicing that fits the chord symbol. The third compares a
 * source's timing and harmony with a song. The slot check relies on the phrase check having run
 * first, because it walks notes and rests with forward-only cursors.
 */
#include "arranger-core/comp/keys/validation.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <vector>

#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/comp/keys/harmony.hpp"

namespace velloran::arranger {
namespace {

base::Unexpected<std::string> fail(const char* text) { return base::unexpected(std::string(text)); }

// The first span (sorted, disjoint) that ends after `tick`, or null.
const KeyboardSpan* first_span_ending_after(std::span<const KeyboardSpan> spans, std::uint64_t tick) {
  const auto it = std::ranges::upper_bound(spans, tick, {}, &KeyboardSpan::end);
  return it == spans.end() ? nullptr : &*it;
}

// Intervals are half-open, so a note over [50, 100) does not cross a silence over [100, 200), nor
// does one starting at 200. The silences must already be sorted and disjoint.
bool crosses(std::span<const KeyboardSpan> silences, std::uint64_t start, std::uint64_t end) {
  const KeyboardSpan* silence = first_span_ending_after(silences, start);
  return silence != nullptr && silence->start < end;
}

// Rejects empty spans but lets one span begin exactly where the previous one ended.
bool spans_valid(std::span<const KeyboardSpan> spans, std::uint64_t length) {
  std::uint64_t previous_end = 0;
  for (const KeyboardSpan& span : spans) {
    if (!(span.start < span.end && span.end <= length && span.start >= previous_end)) return false;
    previous_end = span.end;
  }
  return true;
}

// A strict order: two notes with equal start and pitch are not before each other, so the check
// below also refuses duplicates.
bool before(const KeyboardNote& a, const KeyboardNote& b) {
  return a.start != b.start ? a.start < b.start : a.note < b.note;
}

// Comparing with max - length avoids the wrap that adding first could cause; an end too large to
// represent becomes the maximum.
std::uint64_t saturating_end(std::uint64_t start, std::uint64_t length) {
  return start > std::numeric_limits<std::uint64_t>::max() - length ? std::numeric_limits<std::uint64_t>::max()
                                                                    : start + length;
}

}  // namespace

base::Result<void, std::string> check_keyboard_notes(const KeyboardPhrase& phrase,
                                                     std::uint64_t length_ticks) {
  if (phrase.notes.size() > kMaxKeyboardEvents || length_ticks == 0) {
    return fail("Invalid keyboard performance length.");
  }
  // Must come before any use of crosses, whose binary search needs ordered spans.
  for (const auto* spans : {&phrase.pedal, &phrase.rests}) {
    if (spans->size() > kMaxKeyboardEvents) return fail("Too many keyboard controls.");
    if (!spans_valid(*spans, length_ticks)) return fail("Overlapping or invalid keyboard controls.");
  }
  for (const KeyboardSpan& damper : phrase.pedal) {
    if (crosses(phrase.rests, damper.start, damper.end)) {
      return fail("Keyboard damper crosses a hard silence.");
    }
  }

  // Holds pointers into phrase.notes, which does not change during the loop.
  std::vector<const KeyboardNote*> sounding;
  const KeyboardNote* previous = nullptr;
  for (const KeyboardNote& note : phrase.notes) {
    const bool valid = note.note >= 21 && note.note <= 108 && note.velocity >= 1 && note.velocity <= 127 &&
                       note.start < note.end && note.end <= length_ticks &&
                       (previous == nullptr || before(*previous, note)) && note.hand <= kRightHand &&
                       !crosses(phrase.rests, note.start, note.end);
    if (!valid) return fail("Invalid, unsorted or silenced keyboard note.");
    previous = &note;

    retain_after_position(sounding, note);
    std::size_t same_hand = 0;
    for (const KeyboardNote* held : sounding) {
      // Tested before the hands are compared, so one hand may not strike a key the other still
      // holds.
      if (held->note == note.note) return fail("Repeated active key or unplayable hand span.");
      if (held->hand != note.hand) continue;
      ++same_hand;
      // Comparing the new note with each held one is enough, since earlier pairs were compared
      // when their later note arrived.
      const int stretch = std::abs(int(held->note) - int(note.note));
      if (stretch > kMaxHandSpan || same_hand > kMaxHeldNotesPerHand) {
        return fail("Repeated active key or unplayable hand span.");
      }
    }
    sounding.push_back(&note);
  }
  return {};
}

base::Result<void, std::string> check_keyboard_source(const KeyboardSource& source) {
  if (source.ticks_per_quarter < sequencer::kMinTicksPerQuarter ||
      source.ticks_per_quarter > sequencer::kMaxTicksPerQuarter ||
      source.slots.size() > kMaxKeyboardHarmonies || source.length_ticks == 0) {
    return fail("Invalid keyboard source length or resolution.");
  }
  auto meter = sequencer::validate_time_signature(source.time_signature.numerator,
                                                  source.time_signature.denominator);
  if (!meter.has_value()) return base::unexpected(meter.error().display());
  // Establishes the sorted notes and rests that the single pass below depends on.
  VL_TRY(check_keyboard_notes(source.phrase, source.length_ticks));

  const auto& notes = source.phrase.notes;
  const auto& rests = source.phrase.rests;
  // Shapes are looked up once per distinct symbol, so a repeated chord reuses its entry.
  std::map<std::string, std::vector<KeyboardVoicing>> shapes;
  std::size_t next_note = 0;
  std::size_t next_rest = 0;
  bool unbound = false;
  std::uint64_t previous_end = 0;
  for (const KeyboardChordSlot& slot : source.slots) {
    if (!(previous_end <= slot.start && slot.start < slot.end && slot.end <= source.length_ticks &&
          slot.symbol.size() <= kMaxKeyboardSymbolBytes)) {
      return fail("Invalid keyboard chord interval.");
    }
    previous_end = slot.end;
    if (slot.voicing.empty()) {
      // An empty voicing needs a no-chord symbol and a rest with exactly the slot's bounds. Rests
      // are consumed in order, so each one answers for a single slot.
      if (!is_no_chord_symbol(slot.symbol) || next_rest >= rests.size() ||
          rests[next_rest] != KeyboardSpan{slot.start, slot.end}) {
        return fail("Keyboard rest does not match written harmony.");
      }
      ++next_rest;
    } else {
      auto known = shapes.find(slot.symbol);
      if (known == shapes.end()) {
        known = shapes.emplace(slot.symbol, VL_TRY(keyboard_shapes_for_chord(slot.symbol))).first;
      }
      if (std::ranges::find(known->second, slot.voicing) == known->second.end()) {
        return fail("Keyboard fingering does not fit its harmony.");
      }
    }
    bool sounded = false;
    // The cursor carries over between slots and only note starts are compared. With slots [0, 480)
    // and [480, 960), a note at 480 belongs to the second, and a note may ring past its own slot.
    for (; next_note < notes.size() && notes[next_note].start < slot.end; ++next_note) {
      const KeyboardNote& note = notes[next_note];
      // A note between two chords belongs to neither.
      if (note.start < slot.start) {
        // Only recorded here, so a later slot's more specific error is reported first.
        unbound = true;
        continue;
      }
      // The binary search needs voicings in ascending pitch order.
      if (!std::ranges::binary_search(slot.voicing, note.note)) {
        return fail("Keyboard note outside its written grip.");
      }
      sounded = true;
    }
    if (!slot.voicing.empty() && !sounded) return fail("A keyboard chord has no sounding notes.");
  }
  // Leftovers are notes starting at or after the last slot's end, or rests that no empty slot
  // claimed.
  if (unbound || next_note < notes.size() || next_rest < rests.size()) {
    return fail("Unbound keyboard note or rest.");
  }
  return {};
}

// Compares timing and harmony only; the phrase itself is not examined. The slot and chord counts
// are compared first because the loop indexes both lists together.
bool keyboard_source_matches_song(const KeyboardSource& source, const sequencer::Song& song) {
  if (source.length_ticks != song.length_ticks || source.ticks_per_quarter != song.ticks_per_quarter ||
      source.time_signature != song.time_signature ||
      !sequencer::meter_points_equal(source.meter_points, song.meter_points) ||
      source.slots.size() != song.chords.size()) {
    return false;
  }
  for (std::size_t i = 0; i < source.slots.size(); ++i) {
    const KeyboardChordSlot& slot = source.slots[i];
    const sequencer::SongChord& chord = song.chords[i];
    // The saturated end keeps an oversized chord length from wrapping round to match a small slot
    // end. A slot must be unvoiced exactly when the song's entry has no chord.
    if (slot.start != chord.start_tick || slot.end != saturating_end(chord.start_tick, chord.length_ticks) ||
        slot.symbol != chord.symbol || slot.voicing.empty() != is_no_chord_entry(chord)) {
      return false;
    }
  }
  return true;
}

}  // namespace velloran::arranger
