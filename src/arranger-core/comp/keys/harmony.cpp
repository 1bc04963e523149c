/*
 * Chooses a keyboard voicing for each chord of a song so that the hands move little and stay in a
 * middle register. Each symbol is expanded into candidate inversions, and a layer of running
 * totals is kept per chord, adding a register penalty to the cost of moving from the best earlier
 * candidate. Once all chords are in, the choices are read back from the cheapest final total.
 * Voicings are kept in ascending order, because the cost functions take the first and last notes
 * as bottom and top.
 */
#include "arranger-core/comp/keys/harmony.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "base/text.hpp"
#include "harmony-core/note/chord.hpp"
#include "voicing-core/voicing/keyboard_voicing.hpp"

namespace velloran::arranger {
namespace {

// Start keys 54 to 67 cover 14 semitones, so each pitch class can be the lowest note at least
// once, and classes 6 and 7 twice.
constexpr std::uint8_t kLowestStartKey = 54;
constexpr std::uint8_t kHighestStartKey = 67;
constexpr std::size_t kMaxShapeClasses = 4;

std::uint64_t distance(std::uint8_t a, std::uint8_t b) { return a > b ? a - b : b - a; }

// An empty voicing would give the largest integer, so voice_leading_cost returns before calling
// this with one.
std::uint64_t nearest_distance(std::uint8_t note, std::span<const std::uint8_t> voicing) {
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  for (const std::uint8_t other : voicing) best = std::min(best, distance(note, other));
  return best;
}

using base::saturating_add;

// Keeps the first four distinct classes in the order offered; later ones are dropped.
void add_class(std::vector<std::uint8_t>& shape, std::uint8_t pitch_class) {
  if (shape.size() >= kMaxShapeClasses) return;
  if (std::ranges::find(shape, pitch_class) == shape.end()) shape.push_back(pitch_class);
}

}  // namespace

// Ignores outer whitespace and ASCII case, so " n.c. " matches, but the full stops are required
// and "NC" does not.
bool is_no_chord_symbol(std::string_view symbol) {
  const std::string_view trimmed = base::trim_unicode_whitespace(symbol);
  constexpr std::string_view kNoChord = "N.C.";
  if (trimmed.size() != kNoChord.size()) return false;
  for (std::size_t i = 0; i < kNoChord.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(trimmed[i]) != lower(kNoChord[i])) return false;
  }
  return true;
}

bool is_no_chord_entry(const sequencer::SongChord& chord) {
  return chord.kind == sequencer::ChordKind::Unknown && is_no_chord_symbol(chord.symbol);
}

// For each start key whose class is in the shape, stacks the other classes above it within an
// octave. Classes 0, 4, 7 from key 55 give 55, 60, 64. An empty shape adds nothing.
void add_keyboard_inversions(std::vector<KeyboardVoicing>& candidates,
                             std::span<const std::uint8_t> shape) {
  std::vector<std::uint8_t> classes(shape.begin(), shape.end());
  // Sorting serves both the removal of duplicates and the binary search below.
  std::ranges::sort(classes);
  const auto [first, last] = std::ranges::unique(classes);
  classes.erase(first, last);

  for (unsigned key = kLowestStartKey; key <= kHighestStartKey; ++key) {
    const unsigned key_class = key % 12;
    if (!std::ranges::binary_search(classes, static_cast<std::uint8_t>(key_class))) continue;
    KeyboardVoicing voicing;
    for (const std::uint8_t pitch_class : classes) {
      voicing.push_back(static_cast<std::uint8_t>(key + (pitch_class + 12 - key_class) % 12));
    }
    std::ranges::sort(voicing);
    const auto [dup, end] = std::ranges::unique(voicing);
    voicing.erase(dup, end);
    // A lone class is doubled at the octave, so a voicing has at least two notes.
    if (voicing.size() == 1) voicing.push_back(static_cast<std::uint8_t>(key + 12));
    // Different shapes of one symbol can lead to the same keys; a repeat would only add work to
    // the search.
    if (std::ranges::find(candidates, voicing) == candidates.end()) {
      candidates.push_back(std::move(voicing));
    }
  }
}

// A symbol that normalizes is built from its formula, and any other goes through the voicing
// search. Success means at least one candidate, which harmonize_keyboard_source relies on.
base::Result<std::vector<KeyboardVoicing>, std::string> keyboard_shapes_for_chord(
    std::string_view symbol) {
  std::vector<KeyboardVoicing> candidates;
  auto normalized = harmony::normalize_chord_symbol(symbol);
  if (normalized.has_value()) {
    const harmony::ChordFormula& formula = *normalized->formula;
    std::vector<std::uint8_t> shape;
    // The basic intervals go in first, so they have first claim on the four places and the voicing
    // intervals fill what is left.
    for (const std::uint8_t pc : harmony::transpose_pitch_classes(normalized->root, formula.intervals)) {
      add_class(shape, pc);
    }
    for (const std::uint8_t pc :
         harmony::transpose_pitch_classes(normalized->root, formula.voicing_intervals)) {
      add_class(shape, pc);
    }
    add_keyboard_inversions(candidates, shape);
  } else {
    auto voicings = voicing::search_keyboard_voicing(symbol, voicing::keyboard_comping_voicing_options());
    if (!voicings.has_value()) {
      return base::unexpected(fmt::format("Cannot voice {} on the keyboard.", symbol));
    }
    for (const voicing::KeyboardVoicing& found : voicings.value()) {
      std::vector<std::uint8_t> shape;
      for (const auto* hand : {&found.lower, &found.upper}) {
        for (const fret::FretPitch& pitch : hand->notes) {
          // Only the classes of a found voicing are used; the notes are laid out again in this
          // part's own register.
          shape.push_back(static_cast<std::uint8_t>(pitch.midi % 12));
        }
      }
      add_keyboard_inversions(candidates, shape);
    }
  }
  if (candidates.empty()) {
    return base::unexpected(fmt::format("No playable keyboard shape for {}.", symbol));
  }
  return candidates;
}

// Moving 55, 60, 64 to 55, 59, 62 costs 3 * 2 for the top, 0 + 1 + 2 for the old notes and 0 + 1 +
// 2 for the new ones, 12 in all. Measuring both ways also charges for notes added or dropped when
// sizes differ.
std::uint64_t voice_leading_cost(std::span<const std::uint8_t> from,
                                 std::span<const std::uint8_t> to) {
  // An empty voicing is a rest, so moves into and out of it are free.
  if (from.empty() || to.empty()) return 0;
  const std::uint64_t top_motion = distance(from.back(), to.back());
  std::uint64_t cost = 3 * top_motion;
  for (const std::uint8_t note : from) cost += nearest_distance(note, to);
  for (const std::uint8_t note : to) cost += nearest_distance(note, from);
  // A top leap of more than four semitones pays extra: 6 semitones cost 18 + 10 for the top voice
  // alone.
  if (top_motion > 4) cost += 5 * (top_motion - 4);
  return cost;
}

std::uint64_t keyboard_register_penalty(std::span<const std::uint8_t> voicing) {
  if (voicing.empty()) return 0;
  const std::uint8_t low = voicing.front();
  const std::uint8_t high = voicing.back();
  const unsigned span = high - low;
  // Narrow voicings are penalised: a span of 4 adds 3 and a span of 5 adds nothing. The guard also
  // keeps the unsigned subtraction from wrapping.
  std::uint64_t penalty = span < 6 ? 3 * (5 - span) : 0;
  // The aim is a top near 66 and a bottom near 58, so 55, 60, 64 scores 2 + 3 = 5.
  return penalty + distance(high, 66) + distance(low, 58);
}

// Picks the voicings together, not chord by chord, so a dearer voicing can win if it makes later
// moves cheaper. An empty song gives an empty list.
base::Result<std::vector<KeyboardChordSlot>, std::string> harmonize_keyboard_source(
    const sequencer::Song& song) {
  if (song.chords.size() > kMaxKeyboardHarmonies) {
    return base::unexpected(std::string("Too many harmonies for the keyboard part."));
  }
  struct Layer {
    std::vector<KeyboardVoicing> candidates;
    std::vector<std::uint64_t> totals;
    std::vector<std::size_t> previous;  // index into the layer before
  };
  std::vector<Layer> layers;
  layers.reserve(song.chords.size());
  std::vector<KeyboardChordSlot> slots;
  slots.reserve(song.chords.size());

  for (const sequencer::SongChord& chord : song.chords) {
    Layer layer;
    if (is_no_chord_entry(chord)) {
      // One empty voicing keeps the layer from being empty, so the chain of previous indexes runs
      // on through the rest.
      layer.candidates.emplace_back();
    } else {
      layer.candidates = VL_TRY(keyboard_shapes_for_chord(chord.symbol));
    }
    for (const KeyboardVoicing& candidate : layer.candidates) {
      const std::uint64_t own = keyboard_register_penalty(candidate);
      if (layers.empty()) {
        layer.totals.push_back(own);
        layer.previous.push_back(0);
        continue;
      }
      const Layer& before = layers.back();
      std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
      std::size_t best_index = 0;
      for (std::size_t p = 0; p < before.candidates.size(); ++p) {
        const std::uint64_t through =
            saturating_add(before.totals[p], voice_leading_cost(before.candidates[p], candidate));
        // On equal cost the earlier candidate stays.
        if (through < best) {
          best = through;
          best_index = p;
        }
      }
      layer.totals.push_back(saturating_add(own, best));
      layer.previous.push_back(best_index);
    }
    layers.push_back(std::move(layer));
    // The end is held at the largest tick when start plus length would overflow.
    const std::uint64_t end = chord.start_tick > std::numeric_limits<std::uint64_t>::max() - chord.length_ticks
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : chord.start_tick + chord.length_ticks;
    slots.push_back(KeyboardChordSlot{chord.symbol, {}, chord.start_tick, end});
  }
  if (layers.empty()) return slots;

  const auto& totals = layers.back().totals;
  std::size_t chosen = static_cast<std::size_t>(std::ranges::min_element(totals) - totals.begin());
  // Walks from the last chord to the first, since only the final totals show which path is
  // cheapest overall.
  for (std::size_t index = layers.size(); index-- > 0;) {
    slots[index].voicing = layers[index].candidates[chosen];
    chosen = layers[index].previous[chosen];
  }
  return slots;
}

}  // namespace velloran::arranger
