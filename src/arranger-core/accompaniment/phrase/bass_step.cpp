/*
 * Turns one step of a bass pattern into a concrete note on the instrument. realise_bass_step maps
 * the step's role to a pitch class and a reference pitch, and nearest_bass_position picks the
 * cheapest string and fret for them. choose_chord_tone works from a chord symbol instead and
 * searches a fixed pitch register without regard to strings. Results are optional, and an empty
 * one means that no position, pitch or chord was found.
 */
#include "arranger-core/accompaniment/phrase/bass_step.hpp"

#include <algorithm>
#include <cstdlib>

namespace velloran::arranger {
namespace {

std::uint8_t bass_class(const harmony::Chord& chord) {
  return chord.bass != harmony::kNoPitchClass ? chord.bass : chord.root;
}

std::uint8_t class_above(std::uint8_t root, int interval) {
  // The second modulo handles negative sums, as C++ keeps the sign: root 0 with interval -1 gives
  // -1, then 11.
  return static_cast<std::uint8_t>(((root + interval) % 12 + 12) % 12);
}

// The first interval of the chord that `accept` takes, else 0.
template <class Accept>
int first_interval(const harmony::Chord& chord, Accept accept) {
  for (std::uint8_t interval : chord.intervals) {
    if (accept(interval)) return interval;
  }
  // With 0 as the fallback, a chord that lacks the wanted tone makes the caller play the chord's
  // root class.
  return 0;
}

int third_interval(const harmony::Chord& chord) {
  // A true third wins wherever it stands in the list. Only without one does a fourth or second
  // stand in, whichever the chord lists first.
  int third = first_interval(chord, [](int i) { return i >= 3 && i <= 4; });
  if (third != 0) return third;
  return first_interval(chord, [](int i) { return i == 5 || i == 2; });
}

std::optional<std::uint8_t> role_mark(BassRole role) {
  switch (role) {
    case BassRole::Root:
    case BassRole::Sustain:
      return bass_motion_mark::kRoot;
    case BassRole::Fifth:
      return bass_motion_mark::kFifth;
    case BassRole::Octave:
      return bass_motion_mark::kOctave;
    case BassRole::PassingTone:
    case BassRole::Approach:
      return bass_motion_mark::kPassing;
    case BassRole::GhostNote:
      return bass_motion_mark::kGhost;
    // A third has no mark of its own, so the note simply gets none for its role.
    case BassRole::Third:
      break;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> articulation_mark(BassArticulation articulation) {
  switch (articulation) {
    case BassArticulation::Pick:
      return bass_motion_mark::kPick;
    case BassArticulation::PalmMute:
      return bass_motion_mark::kPalmMute;
    case BassArticulation::Slap:
      return bass_motion_mark::kSlap;
    case BassArticulation::Pop:
      return bass_motion_mark::kPop;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fret::FretCandidate> nearest_bass_position(const BassProfile& profile,
                                                         std::uint8_t pitch_class, int reference) {
  std::optional<fret::FretCandidate> best;
  float best_cost = 0.0f;
  for (const fret::FretCandidate& candidate :
       fret::distribute_fret_candidates(profile.tuning, pitch_class, profile.fret_count)) {
    const bool open = candidate.fret == 0;
    if (open && !profile.open_strings) continue;
    // The lowest cost wins. A semitone away from the reference costs 1 and each fret 0.12, so
    // pitch distance dominates. For the exact pitch with string weighting off, fret 5 costs 0.60
    // and an open string -0.35.
    float cost = static_cast<float>(std::abs(static_cast<int>(candidate.pitch.midi) - reference)) +
                 0.12f * static_cast<float>(candidate.fret);
    if (profile.string_weighting) cost += 0.08f * static_cast<float>(candidate.string_number);
    if (open) cost -= 0.35f;
    const bool better =
        !best || cost < best_cost ||
        (cost == best_cost &&
         (candidate.fret < best->fret ||
          (candidate.fret == best->fret && candidate.string_number < best->string_number)));
    if (better) {
      best = candidate;
      best_cost = cost;
    }
  }
  return best;
}

std::optional<BassLineNote> realise_bass_step(const BassPatternStep& step,
                                              const harmony::Chord& chord,
                                              const fret::FretCandidate& root_position,
                                              const BassProfile& profile, std::string_view label,
                                              float start, float end,
                                              const BassStepContext& context) {
  const int r = root_position.pitch.midi;
  // Root, sustain and octave follow the chord's bass note if it has one, whereas the roles that
  // set pitch_class below count from the chord's root.
  std::uint8_t pitch_class = bass_class(chord);
  int reference = r;
  switch (step.role) {
    case BassRole::Root:
    case BassRole::Sustain:
    case BassRole::GhostNote:
      break;
    case BassRole::Fifth: {
      // Accepts diminished, perfect and augmented fifths (6 to 8). The reference moves up by the
      // same interval, so the search looks above the root position.
      const int fifth = first_interval(chord, [](int i) { return i >= 6 && i <= 8; });
      pitch_class = class_above(chord.root, fifth);
      reference = r + fifth;
      break;
    }
    case BassRole::Octave:
      reference = r + 12;
      break;
    case BassRole::Third: {
      const int third = third_interval(chord);
      pitch_class = class_above(chord.root, third);
      reference = r + third;
      break;
    }
    case BassRole::PassingTone:
      pitch_class = class_above(chord.root, 2);
      reference = r + 2;
      break;
    case BassRole::Approach:
      pitch_class = class_above(chord.root, -1);
      reference = r + 2;
      break;
  }

  fret::FretCandidate position = root_position;
  // A ghost note reuses the root position and so cannot fail here. Other roles, the root included,
  // are searched again and may land elsewhere on the neck.
  if (step.role != BassRole::GhostNote) {
    auto found = nearest_bass_position(profile, pitch_class, reference);
    if (!found) return std::nullopt;
    position = *found;
  }

  BassLineNote note;
  note.chord_symbol = std::string(label);
  note.section_id = context.section_id;
  note.pitch = static_cast<std::int16_t>(position.pitch.midi);
  note.pitch_class = position.pitch.pitch_class;
  note.start = start;
  // Ghost notes are cut to 0.02 after their start, or to the step's end if that comes sooner.
  note.end = step.role == BassRole::GhostNote ? std::min(end, start + 0.02f) : end;
  const float ghost_scale = step.role == BassRole::GhostNote ? 0.5f : 1.0f;
  // Half level for ghosts: a step at 0.8 with profile level 1 gives 0.4.
  note.level = std::clamp(step.level * profile.level * ghost_scale, 0.0f, 1.0f);
  note.strong = step.strong;
  note.role = step.role;
  note.articulation = step.articulation;
  note.energy_class = context.energy_class;
  note.fingering_hint = {position.string_number, position.fret, position.fret};
  if (auto mark = role_mark(step.role)) note.motion_marks.push_back(*mark);
  if (auto mark = articulation_mark(step.articulation)) note.motion_marks.push_back(*mark);
  // Pitch class 11 is B.
  if (position.string_number == 1 && fret::open_string_pitch(profile.tuning).pitch_class == 11) {
    note.motion_marks.push_back(bass_motion_mark::kLowBString);
  }
  return note;
}

std::optional<std::uint8_t> nearest_pitch_in_range(std::uint8_t pitch_class, int reference,
                                                   std::uint8_t low, std::uint8_t high) {
  std::optional<std::uint8_t> best;
  int best_distance = 0;
  // The counter is an int, so a `high` of 255 cannot wrap it into an endless loop. For class 0,
  // reference 42 and range 28..60, both 36 and 48 are 6 away and 36 is returned. A range without
  // the class gives an empty result.
  for (int pitch = low; pitch <= high; ++pitch) {
    if (pitch % 12 != pitch_class) continue;
    const int distance = std::abs(pitch - reference);
    // Ascending scan: only a strictly nearer pitch replaces, so ties stay low.
    if (!best || distance < best_distance) {
      best = static_cast<std::uint8_t>(pitch);
      best_distance = distance;
    }
  }
  return best;
}

std::optional<std::uint8_t> choose_chord_tone(std::string_view symbol, int reference,
                                              std::size_t index) {
  auto chord = harmony::parse_chord_symbol(symbol);
  // The empty check also protects the modulo below from dividing by zero.
  if (!chord || chord->intervals.empty()) return std::nullopt;
  // The index wraps around the chord's tones: with three intervals, index 4 picks the second.
  const std::uint8_t interval = chord->intervals[index % chord->intervals.size()];
  return nearest_pitch_in_range(class_above(chord->root, interval), reference, kBassRegisterLow,
                                kBassRegisterHigh);
}

}  // namespace velloran::arranger
