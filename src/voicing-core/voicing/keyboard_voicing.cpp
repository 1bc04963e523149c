/*
 * Parses a chord symbol, builds one left hand, then tries up to four rotations of the chord's
 * tones as right hands over it. Each rotation that yields notes becomes a proposal with its
 * covered and missing pitch classes and a cost, and the proposals are sorted by that cost. The
 * left hand must come first, because over a slash bass its lowest note limits the right hand's
 * range. Notes are chosen by pitch class and closeness to a target inside a range, so a missing
 * candidate is an ordinary outcome and not an error in itself.
 */
#include "voicing-core/voicing/keyboard_voicing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velloran::voicing {
namespace {

using fret::FretPitch;

// Targets the hands gravitate to: E2 for the bass, B2 for its fifth, E3 for
// its octave, middle C for the right hand's root.
constexpr int kLowerTarget = 40;
constexpr int kLowerFifthTarget = 47;
constexpr int kLowerOctaveTarget = 52;
constexpr int kUpperBase = 60;

constexpr std::size_t kMaxResults = 64;
constexpr std::size_t kMaxUpperNotes = 8;
constexpr std::size_t kMaxLowerNotes = 3;
constexpr std::size_t kMaxRotations = 4;

// Both ends are inclusive, so low == high still holds one note.
struct Range {
  int low;
  int high;
  bool empty() const { return high < low; }
};

// Needs midi >= 0, since a negative remainder would not survive the cast to an unsigned pitch
// class. MIDI 60 gives class 0 and octave 60 / 12 - 1 = 4.
FretPitch pitch_of(int midi) {
  const fret::NoteName note{static_cast<std::uint8_t>(midi % 12),
                            static_cast<std::int8_t>(midi / 12 - 1)};
  return fret::pitch_at_fret(note, 0);
}

std::vector<FretPitch> pitches_in_range(Range range, std::uint8_t pitch_class) {
  std::vector<FretPitch> out;
  for (int midi = std::max(range.low, 0); midi <= range.high; ++midi) {
    if (midi % 12 == pitch_class) out.push_back(pitch_of(midi));
  }
  return out;
}

// Gives nullopt when the range holds no note of the class. The target itself may lie outside the
// range. In 28..60 with target 40, class 10 offers 34, 46 and 58; 34 and 46 are both 6 away, so 34
// wins.
std::optional<FretPitch> nearest_pitch_in_range(Range range, std::uint8_t pitch_class,
                                                int target) {
  std::optional<FretPitch> best;
  int best_distance = 0;
  for (const FretPitch& p : pitches_in_range(range, pitch_class)) {
    const int distance = std::abs(static_cast<int>(p.midi) - target);
    // Ascending scan with a strict comparison: a tie keeps the lower note.
    if (!best.has_value() || distance < best_distance) {
      best = p;
      best_distance = distance;
    }
  }
  return best;
}

bool holds_pitch(const std::vector<FretPitch>& notes, const FretPitch& p) {
  return std::any_of(notes.begin(), notes.end(),
                     [&](const FretPitch& n) { return n.midi == p.midi; });
}

void sort_by_midi(std::vector<FretPitch>& notes) {
  std::stable_sort(notes.begin(), notes.end(),
                   [](const FretPitch& a, const FretPitch& b) { return a.midi < b.midi; });
}

// Sorting comes first because the span is read from the two ends. A hand of one note or none keeps
// span 0.
HandNotes finish_hand(std::vector<FretPitch> notes) {
  sort_by_midi(notes);
  HandNotes hand;
  if (notes.size() >= 2) {
    hand.span = static_cast<std::int16_t>(notes.back().midi - notes.front().midi);
  }
  hand.notes = std::move(notes);
  return hand;
}

bool is_slash(const harmony::Chord& chord) { return chord.bass != harmony::kNoPitchClass; }

// Picks the bass or root first, then adds the optional fifth and octave at or above it. For C in
// 28..60 with both options on, this gives 36, then 43, then 48. A slash bass that does not fit is
// an error, but a plain root that does not fit is skipped and the fifth may still form the hand
// alone.
base::Result<HandNotes, VoicingError> build_lower_hand(const harmony::Chord& chord,
                                                       std::uint8_t left_class, Range range,
                                                       const VoicingOptions& options) {
  std::vector<FretPitch> notes;
  int floor = range.low;
  if (auto first = nearest_pitch_in_range(range, left_class, kLowerTarget)) {
    notes.push_back(*first);
    floor = first->midi;
  } else if (is_slash(chord)) {
    return base::unexpected(VoicingError::no_voicing());
  }
  const Range above{floor, range.high};
  // Compared modulo 12, so an interval of 19 counts as a fifth while 6 and 8 do not.
  const bool has_fifth = std::any_of(chord.intervals.begin(), chord.intervals.end(),
                                     [](std::uint8_t i) { return i % 12 == 7; });
  if (options.lower_fifth && has_fifth) {
    const auto fifth_class = static_cast<std::uint8_t>((chord.root + 7) % 12);
    auto fifth = nearest_pitch_in_range(above, fifth_class, kLowerFifthTarget);
    if (fifth.has_value() && !holds_pitch(notes, *fifth)) notes.push_back(*fifth);
  }
  if (options.lower_octave) {
    // The search starts at the first note itself, so it can find that same note again when no
    // higher one is nearer or in range. The holds_pitch test then drops it.
    auto octave = nearest_pitch_in_range(above, left_class, kLowerOctaveTarget);
    if (octave.has_value() && !holds_pitch(notes, *octave)) notes.push_back(*octave);
  }
  sort_by_midi(notes);
  // The notes are ascending here, so the cut removes the highest ones and the bass stays. With 36,
  // 43, 48 and two notes per hand, 36 and 43 remain.
  notes.resize(std::min(notes.size(), std::min(std::max(options.notes_per_hand, std::size_t{1}),
                                               kMaxLowerNotes)));
  if (notes.empty()) return base::unexpected(VoicingError::no_voicing());
  return finish_hand(std::move(notes));
}

// The chord's intervals ascending, repeated pitch classes next to each other
// collapsed to the first.
std::vector<std::uint8_t> upper_voicing_tones(const harmony::Chord& chord) {
  std::vector<std::uint8_t> sorted = chord.intervals;
  std::stable_sort(sorted.begin(), sorted.end());
  std::vector<std::uint8_t> tones;
  for (std::uint8_t interval : sorted) {
    // Only neighbours are compared. From 0, 2, 4, 14 the 14 stays, because the tone before it is 4
    // and not 2.
    if (tones.empty() || tones.back() % 12 != interval % 12) tones.push_back(interval);
  }
  return tones;
}

// Stacks the tones upwards from the root nearest middle C, beginning at tone number rotation. For
// C major (0, 4, 7) with rotation 1 in 48..84 the base is 60, the offsets are 4, 7 and 12, and the
// notes are 64, 67 and 72. A tone with no place in the range, or one landing on a note already
// held, is left out, so the hand can be smaller than count or empty.
HandNotes build_upper_hand(const harmony::Chord& chord, const std::vector<std::uint8_t>& tones,
                           std::size_t rotation, Range range, const VoicingOptions& options) {
  const auto base_pitch = nearest_pitch_in_range(range, chord.root, kUpperBase);
  const int base = base_pitch.has_value() ? base_pitch->midi : kUpperBase;
  const std::size_t n = tones.size();
  const std::size_t count =
      std::min({std::max(options.notes_per_hand, std::size_t{1}), n, kMaxUpperNotes});

  std::vector<FretPitch> notes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t p = (i + rotation) % n;
    // Tones that wrap past the end of the list go an octave up.
    const int offset = tones[p] + (p < rotation ? 12 : 0);
    const auto wanted = static_cast<std::uint8_t>((chord.root + offset) % 12);
    auto pitch = nearest_pitch_in_range(range, wanted, base + offset);
    if (pitch.has_value() && !holds_pitch(notes, *pitch)) notes.push_back(*pitch);
  }

  if (options.close_upper && !notes.empty()) {
    sort_by_midi(notes);
    for (std::size_t i = 1; i < notes.size(); ++i) {
      // A gap of at least 15 is still at least 3 after dropping an octave, so the note stays above
      // its lower neighbour and the list stays ascending without another sort.
      while (notes[i].midi - notes[i - 1].midi >= 15) {
        const int lowered = notes[i].midi - 12;
        if (lowered < range.low || lowered > range.high) break;
        notes[i] = pitch_of(lowered);
      }
    }
  }
  return finish_hand(std::move(notes));
}

// A missing tone weighs 12, as much as twelve rotation steps, so coverage usually decides. Spans
// cost nothing up to 15 for the right hand and 12 for the left. With nothing missing, 60, 64, 67
// in rotation 0 costs about 0.03, while 64, 67, 72 in rotation 1 costs about 0.29 + 1.
float voicing_cost(const HandNotes& lower, const HandNotes& upper, std::size_t missing,
                   std::size_t rotation) {
  float sum = 0.0f;
  for (const FretPitch& p : upper.notes) sum += static_cast<float>(p.midi);
  const float mean = sum / static_cast<float>(std::max(upper.notes.size(), std::size_t{1}));
  const float upper_spread = static_cast<float>(std::max(upper.span - 15, 0));
  const float lower_spread = static_cast<float>(std::max(lower.span - 12, 0));
  return 0.08f * std::fabs(mean - 64.0f) + 12.0f * static_cast<float>(missing) +
         0.8f * upper_spread + 0.5f * lower_spread + static_cast<float>(rotation);
}

bool valid_pair(std::int16_t low, std::int16_t high) {
  return low <= high && low >= 0 && high <= 127;
}

}  // namespace

std::string VoicingError::display() const {
  switch (kind) {
    case VoicingErrorKind::Harmony:
      return harmony.has_value() ? harmony->display() : std::string("invalid chord symbol");
    case VoicingErrorKind::InvalidRange:
      return "keyboard voicing range is reversed, outside MIDI 0..=127 or off the keyboard";
    case VoicingErrorKind::NoVoicing:
      return "no keyboard voicing fits the hands' ranges";
  }
  base::panic("voicing error kind is one of its variants");
}

base::Result<std::vector<KeyboardVoicing>, VoicingError> search_keyboard_voicing(
    std::string_view chord_symbol, const VoicingOptions& options) {
  harmony::Chord chord = VL_TRY_MAP(VoicingError::from_harmony,
                                    harmony::parse_chord_symbol(chord_symbol));

  if (!valid_pair(options.keyboard_low, options.keyboard_high) ||
      !valid_pair(options.lower_low, options.lower_high) ||
      !valid_pair(options.upper_low, options.upper_high)) {
    return base::unexpected(VoicingError::invalid_range());
  }
  const Range lower_range{std::max(options.keyboard_low, options.lower_low),
                          std::min(options.keyboard_high, options.lower_high)};
  Range upper_range{std::max(options.keyboard_low, options.upper_low),
                    std::min(options.keyboard_high, options.upper_high)};
  // Two valid ranges can still fail to meet: keyboard 21..108 with a hand range of 0..10 gives
  // 21..10, which is empty.
  if (lower_range.empty() || upper_range.empty()) {
    return base::unexpected(VoicingError::invalid_range());
  }

  const std::uint8_t left_class = is_slash(chord) ? chord.bass : chord.root;
  HandNotes lower = VL_TRY(build_lower_hand(chord, left_class, lower_range, options));

  // Over a slash bass the right hand stays above the left.
  if (is_slash(chord)) {
    // front() relies on build_lower_hand refusing to return an empty hand. The limit is the left
    // hand's lowest note, inclusive.
    upper_range.low = std::max<int>(upper_range.low, lower.notes.front().midi);
    if (upper_range.empty()) return base::unexpected(VoicingError::no_voicing());
  }

  const std::vector<std::uint8_t> tones = upper_voicing_tones(chord);
  const std::vector<std::uint8_t> voicing_tones = harmony::chord_tones_for_voicing(chord);
  std::vector<KeyboardVoicing> proposals;
  // A triad has three tones and so at most three proposals; larger chords stop at four.
  for (std::size_t k = 0; k < std::min(tones.size(), kMaxRotations); ++k) {
    HandNotes upper = build_upper_hand(chord, tones, k, upper_range, options);
    if (upper.notes.empty()) continue;

    KeyboardVoicing v;
    v.symbol = chord.symbol;
    for (const HandNotes* hand : {&lower, &upper}) {
      for (const fret::FretPitch& p : hand->notes) v.covered.push_back(p.pitch_class);
    }
    // The binary search below needs the classes sorted, and both hands may sound the same class.
    std::sort(v.covered.begin(), v.covered.end());
    v.covered.erase(std::unique(v.covered.begin(), v.covered.end()), v.covered.end());
    for (std::uint8_t tone : voicing_tones) {
      if (!std::binary_search(v.covered.begin(), v.covered.end(), tone)) {
        v.missing.push_back(tone);
      }
    }
    v.inversion = k;
    v.cost = voicing_cost(lower, upper, v.missing.size(), k);
    // The left hand is copied because the next rotation uses it again; the right hand is moved, so
    // its cost has to be computed before this.
    v.lower = lower;
    v.upper = std::move(upper);
    proposals.push_back(std::move(v));
  }

  std::stable_sort(proposals.begin(), proposals.end(),
                   [](const KeyboardVoicing& a, const KeyboardVoicing& b) {
                     if (a.cost < b.cost) return true;
                     if (b.cost < a.cost) return false;
                     return a.inversion < b.inversion;
                   });
  // A max_results of 0 still returns one proposal, and values above four change nothing, as there
  // are never more than four rotations.
  const std::size_t keep = std::clamp(options.max_results, std::size_t{1}, kMaxResults);
  if (proposals.size() > keep) proposals.resize(keep);
  if (proposals.empty()) return base::unexpected(VoicingError::no_voicing());
  return proposals;
}

}  // namespace velloran::voicing
