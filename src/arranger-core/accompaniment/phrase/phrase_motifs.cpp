/*
 * Reworks generated bass and drum events so that each four-bar group shares its seeded choices and
 * its second pair of bars can answer the first. The bass path thins the line for some recipes,
 * repitches notes, inserts motif notes, reshapes approaches and, for recipes 11 to 13, runs the
 * result through the walking contour. The drum path filters hits, changes voices or articulations,
 * then adds softer motif hits. Both paths edit the caller's vector in place, do nothing without a
 * recipe, and take their motif positions from the same step function, so bass and drums can land
 * together.
 */
#include "arranger-core/accompaniment/phrase/phrase_motifs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/accompaniment/phrase/bass_step.hpp"
#include "arranger-core/accompaniment/phrase/groove_tick.hpp"
#include "arranger-core/bassline/walking_contour.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

using rhythm::four_letter_tag;
using sequencer::Song;
using sequencer::SongChord;

// Each kind of choice draws under its own tag, so that choices sharing a seed and a four-bar group
// do not share their inputs. Some callers add a slot or position to the tag to separate choices
// further.
constexpr std::uint32_t kTagPitch = four_letter_tag("PITC");
constexpr std::uint32_t kTagHarmonyFirst = four_letter_tag("HARM");
constexpr std::uint32_t kTagHarmonySecond = four_letter_tag("HARN");
constexpr std::uint32_t kTagEnding = four_letter_tag("ENDI");
constexpr std::uint32_t kTagRhythm = four_letter_tag("RHYT");
constexpr std::uint32_t kTagAnswer = four_letter_tag("ANSW");
constexpr std::uint32_t kTagDensity = four_letter_tag("DENS");
constexpr std::uint32_t kTagVoice = four_letter_tag("VOIC");
constexpr std::uint32_t kTagMetal = four_letter_tag("METL");

// Callers use the result directly as an array index, so `count` must match the length of the table
// it selects from.
std::size_t draw_index(std::uint64_t seed, std::uint64_t key, std::uint32_t tag,
                       std::size_t count) {
  return rhythm::seeded_index(seed, key, tag, count);
}

bool is_jazz_recipe(std::uint8_t recipe) { return recipe >= 11 && recipe <= 13; }

// An event that carries no chord id matches no chord, so it cannot serve as the model for a motif
// note.
bool in_chord(const BassEvent& event, const SongChord& chord) {
  return event.chord.has_value() && *event.chord == chord.id;
}

// Stable, so notes with equal starts keep their relative order. The search for the next note in
// add_motif_notes stops at the first later start and needs this order.
void sort_by_start(std::vector<BassEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const BassEvent& a, const BassEvent& b) { return a.start < b.start; });
}

// Recipes 3, 6 and 9 keep the notes that sit on their metric grid, then let
// every note ring for nine tenths of its room.
void thin_metrically(const Song& song, std::uint8_t recipe, std::vector<BassEvent>& events) {
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t b = sequencer::song_bar_ticks(song);
  std::erase_if(events, [&](const BassEvent& event) {
    const SongChord* chord = sequencer::chord_holding(song, event.start);
    // A note that opens a chord survives whatever the grid says, so a chord change off the grid
    // keeps its note.
    if (chord != nullptr && chord->start_tick == event.start) return false;
    // With 480 ticks per quarter and a bar of 1920, this keeps ticks 0, 480, 960 and 1440 plus
    // anything from 1680 on, the pickup into the next bar.
    if (recipe == 3) return !(event.start % q == 0 || event.start % b >= b - q / 2);
    // Recipes 6 and 9 keep every second quarter, counted from the start of the song.
    return event.start % (2 * q) != 0;
  });
  // Lengths are set after the removal, so a kept note rings into the space of those removed. The
  // events must be in start order here.
  for (std::size_t i = 0; i < events.size(); ++i) {
    BassEvent& event = events[i];
    std::uint64_t end = i + 1 < events.size() ? events[i + 1].start : song.length_ticks;
    if (const SongChord* chord = sequencer::chord_holding(song, event.start)) {
      end = std::min(end, sequencer::chord_end_tick(*chord));
    }
    // Two notes on one tick leave no room, and the test keeps the unsigned subtraction from
    // wrapping. Such a note gets length 1, while a room of 480 gives 432.
    const std::uint64_t room = end > event.start ? end - event.start : 0;
    event.duration = std::max<std::uint64_t>(1, 9 * room / 10);
  }
}

// Moves notes inside a chord to seeded chord tones near the running pitch, which is the pitch of
// the last note handled. Ghost notes, unpitched notes and notes outside any chord are passed over
// and leave the running pitch alone.
void answer_pitches(const Song& song, std::uint8_t recipe, std::uint64_t seed,
                    std::vector<BassEvent>& events) {
  if (events.empty()) return;
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t b = sequencer::song_bar_ticks(song);
  int running = events.front().pitched ? events.front().pitch : 36;
  for (BassEvent& event : events) {
    if (!event.pitched || event.role == BassRole::GhostNote) continue;
    const SongChord* chord = sequencer::chord_holding(song, event.start);
    if (chord == nullptr) continue;
    // Kept because the octave rule of recipe 7 below works from the pitch before any answer
    // replaced it.
    const std::uint8_t written = event.pitch;
    const bool off_beat = event.start % q != 0;
    // The note that opens a chord is not answered, so the harmony stays anchored at each change.
    if (event.start != chord->start_tick) {
      bool answers = false;
      if (is_jazz_recipe(recipe)) {
        // A jazz approach keeps its pitch but still becomes the reference for the next note.
        if (event.role == BassRole::Approach) {
          running = event.pitch;
          continue;
        }
        answers = true;
      } else {
        // Outside the jazz recipes only off-beat notes are answered, and approaches are left for
        // shape_endings.
        answers = off_beat && event.role != BassRole::Approach;
      }
      if (answers) {
        const std::uint64_t bar = event.start / b;
        // The bar is cut into eight slots, and the third and fourth bar of a group read them
        // backwards. In a bar of 1920 ticks, offset 480 is slot 2 in the first bar and slot 5 in
        // the third, so the second pair mirrors the choices of the first.
        std::uint64_t slot = 8 * (event.start % b) / b;
        if ((bar & 2) != 0) slot = 7 - slot;
        const std::size_t index =
            draw_index(seed, bar / 4, kTagPitch + static_cast<std::uint32_t>(slot), 4);
        auto tone = choose_chord_tone(chord->symbol, running, index);
        // A tone more than a fifth from the running pitch is refused, and the note then keeps its
        // written pitch and role.
        if (tone && std::abs(static_cast<int>(*tone) - running) <= 7) {
          event.pitch = *tone;
          event.pitched = true;
          event.role = BassRole::PassingTone;
        }
      }
    }
    // Overrides an answer made just above: a written 40 becomes 52 whatever tone was drawn. The
    // limit of 48 keeps the result at 60 or below.
    if (recipe == 7 && off_beat && written <= 48) {
      event.pitch = static_cast<std::uint8_t>(written + 12);
      event.pitched = true;
      event.role = BassRole::Octave;
    }
    running = event.pitch;
  }
}

// Adds up to two softer chord tones per bar, each copied from an earlier note of the same chord. A
// slot that finds no place, model or tone is skipped without a substitute.
void add_motif_notes(const Song& song, const StyleEngineSettings& engine,
                     const GenerationOptions& options, std::vector<BassEvent>& events) {
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t b = sequencer::song_bar_ticks(song);
  const std::uint64_t bars = sequencer::song_bar_count(song);
  for (std::uint64_t k = 0; k < bars; ++k) {
    std::uint8_t slots = 0;
    // Any embellishment gives two slots in every bar. Without it, only the second and fourth bar
    // of each group get one.
    if (options.bass_embellishment != 0) {
      slots = 2;
    } else if (k % 2 == 1) {
      slots = 1;
    }
    const std::uint64_t bar_start = k * b;
    for (std::uint8_t slot = 0; slot < slots; ++slot) {
      // The group number is the same for four bars, so they share a step unless the answer flag,
      // set in the third and fourth bar, shifts it.
      const std::uint8_t step = seeded_motif_step(options.seed, k / 4, slot, ((k >> 1) & 1) != 0);
      const std::uint64_t t = groove_tick(song, engine, bar_start + b * step / 16);
      // The groove can push a late step past the bar line or the end of the song, and such a note
      // is left out.
      if (t >= std::min(song.length_ticks, bar_start + b)) continue;
      const SongChord* chord = sequencer::chord_holding(song, t);
      if (chord == nullptr) continue;

      std::optional<BassEvent> model;
      // Searches backwards for the latest usable note at or before the slot. The index is tested
      // before it is decremented, so the unsigned counter stops cleanly at zero.
      for (std::size_t i = events.size(); i-- > 0;) {
        const BassEvent& event = events[i];
        if (event.start <= t && event.pitched && event.role != BassRole::GhostNote &&
            in_chord(event, *chord)) {
          model = clone_optional_capture(event);
          break;
        }
      }
      if (!model) continue;

      // A note within a sixteenth of a quarter, 30 ticks at 480 per quarter, counts as occupying
      // the slot.
      std::optional<std::size_t> near;
      for (std::size_t i = 0; i < events.size(); ++i) {
        const std::uint64_t distance =
            events[i].start > t ? events[i].start - t : t - events[i].start;
        if (distance <= q / 16) {
          near = i;
          break;
        }
      }
      // Notes on the beat and ghost notes are not overwritten; the slot gives way to them.
      if (near && (events[*near].start % q == 0 || events[*near].role == BassRole::GhostNote)) {
        continue;
      }

      const std::size_t index =
          draw_index(options.seed, k / 4, slot == 0 ? kTagHarmonyFirst : kTagHarmonySecond, 4);
      auto tone = choose_chord_tone(chord->symbol, model->pitch, index);
      if (!tone) continue;
      BassEvent note = *model;
      note.pitch = *tone;
      note.pitched = true;
      // Together with the passing-tone role, this makes the note optional to the fretboard solver,
      // which may drop it when the hand cannot reach it.
      note.required = false;
      note.role = BassRole::PassingTone;
      note.articulation = BassArticulation::Finger;
      // A model velocity of 100 gives 82, and the floor of 1 keeps a very soft model from yielding
      // zero.
      note.velocity = static_cast<std::uint8_t>(
          std::max<long>(1, std::lround(static_cast<double>(model->velocity) * 0.82)));

      // Taking over the start and length of the replaced note leaves the timing of the line
      // unchanged, so no sort is needed.
      if (near) {
        note.start = events[*near].start;
        note.duration = events[*near].duration;
        events[*near] = std::move(note);
        continue;
      }
      std::uint64_t limit = sequencer::chord_end_tick(*chord);
      for (const BassEvent& event : events) {
        if (event.start > t) {
          limit = std::min(limit, event.start);
          break;
        }
      }
      // Fewer than two ticks before the next note or chord end is too little. This also ensures
      // that the subtraction below cannot wrap.
      if (t + 1 >= limit) continue;
      note.start = t;
      // Three quarters of the room leaves a gap before what follows: 240 ticks of room give a note
      // of 180.
      note.duration = std::max<std::uint64_t>(1, 3 * (limit - t) / 4);
      events.push_back(std::move(note));
      // Sorted after every insertion, because the next slot searches the same list.
      sort_by_start(events);
    }
  }
}

// An approach into a root takes a seeded pitch one or two semitones from
// the root, near the note before it.
void shape_endings(const Song& song, std::uint64_t seed, std::vector<BassEvent>& events) {
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t b = sequencer::song_bar_ticks(song);
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    BassEvent& event = events[i];
    const BassEvent& next = events[i + 1];
    // Only an approach directly before a root counts, so a motif note inserted between the two
    // leaves the approach as it was.
    if (event.role != BassRole::Approach || !next.pitched || next.role != BassRole::Root) continue;
    const int root = next.pitch;
    // The previous note may itself have been reshaped earlier in this loop, and its new pitch is
    // then the reference.
    const int reference = i > 0 && events[i - 1].pitched ? events[i - 1].pitch : root;
    std::vector<int> candidates;
    for (int offset : {-2, -1, 1, 2}) {
      const int pitch = root + offset;
      if (pitch >= kBassRegisterLow && pitch <= kBassRegisterHigh &&
          std::abs(pitch - reference) <= 7) {
        candidates.push_back(pitch);
      }
    }
    if (candidates.empty()) continue;
    // Nearest first, with ties in offset order. For root 40 and reference 45 the order is 42, 41,
    // 39, 38, and the draw below takes one of the first three.
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int c) {
      return std::abs(a - reference) < std::abs(c - reference);
    });
    // The quarter number goes into the tag so that several approaches within one four-bar group
    // draw separately.
    const auto tag = static_cast<std::uint32_t>(event.start / q) ^ kTagEnding;
    const std::size_t index =
        draw_index(seed, event.start / b / 4, tag, std::min<std::size_t>(candidates.size(), 3));
    event.pitch = static_cast<std::uint8_t>(candidates[index]);
    event.pitched = true;
  }
}

// Describes each note by its written pitch, its allowed pitch classes and whether it is an
// approach, then lets the walking contour pick new pitches within the bass register. On an error
// the pitches from the earlier passes remain in place.
base::Result<void, BassError> revoice_walking(const Song& song, std::vector<BassEvent>& events) {
  if (events.empty()) return {};
  // One unpitched note leaves the whole line as it is, since the contour needs a pitch for every
  // event.
  for (const BassEvent& event : events) {
    if (!event.pitched) return {};
  }
  std::vector<std::uint8_t> written;
  std::vector<std::uint16_t> allowed;
  std::vector<bool> approach;
  written.reserve(events.size());
  allowed.reserve(events.size());
  approach.reserve(events.size());
  for (const BassEvent& event : events) {
    written.push_back(event.pitch);
    approach.push_back(event.role == BassRole::Approach);
    // By default a note may change octave but not pitch class: pitch 40 allows only class 4.
    // Roots, notes that open a chord and notes whose chord symbol does not parse stay with this.
    std::uint16_t mask = pitch_class_mask(static_cast<std::uint8_t>(event.pitch % 12));
    const SongChord* chord = sequencer::chord_holding(song, event.start);
    if (event.role != BassRole::Root && chord != nullptr && chord->start_tick != event.start) {
      if (auto parsed = harmony::parse_chord_symbol(chord->symbol)) {
        // Cleared first, so the written pitch class remains allowed only if the chord contains it.
        // A C major triad allows 0, 4 and 7.
        mask = 0;
        for (std::uint8_t pitch_class : harmony::chord_pitch_classes(*parsed)) {
          mask |= pitch_class_mask(pitch_class);
        }
      }
    }
    allowed.push_back(mask);
  }
  auto pitches = walking_contour(written, allowed, approach, kBassRegisterLow, kBassRegisterHigh);
  if (!pitches) return base::unexpected(pitches.error());
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i].pitch = (*pitches)[i];
    events[i].pitched = true;
  }
  return {};
}

bool is_hihat(std::uint8_t voice) {
  return voice == drum_voice::kClosedHiHat || voice == drum_voice::kOpenHiHat;
}

// Returns true for hits to keep. Voices that a recipe does not mention pass untouched.
bool keeps_recipe_grid(const Song& song, std::uint8_t recipe, const DrumEvent& hit) {
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t b = sequencer::song_bar_ticks(song);
  switch (recipe) {
    case 12:
    case 13:
      if (hit.voice != drum_voice::kRide || hit.start % q == 0) return true;
      // Recipe 12 lets off-beat ride hits through in the last bar of each four; recipe 13 does
      // not.
      return recipe == 12 && ((hit.start / b) & 3) == 3;
    case 6:
      if (is_hihat(hit.voice)) return hit.start % (q / 2) == 0;
      // The kick stays only on the bar line and at the middle of the bar, ticks 0 and 960 of 1920.
      if (hit.voice == drum_voice::kKick) return hit.start % b == 0 || hit.start % b == b / 2;
      return true;
    case 9:
      return hit.voice != drum_voice::kClosedHiHat || hit.start % q == 0;
    default:
      return true;
  }
}

// Changes only the voice or articulation of a hit, so timing and velocity stay as generated.
void rearticulate(const Song& song, std::uint8_t recipe, std::uint64_t seed, DrumEvent& hit) {
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t b = sequencer::song_bar_ticks(song);
  switch (recipe) {
    case 6:
    case 13:
      if (hit.voice == drum_voice::kSnare) hit.articulation = drum_articulation::kAlternate;
      break;
    case 7:
      if (is_hihat(hit.voice)) {
        // Hats in the second half of each beat open and the others close: at 480 ticks per
        // quarter, offset 240 and later is open.
        hit.voice = hit.start % q >= q / 2 ? drum_voice::kOpenHiHat : drum_voice::kClosedHiHat;
      }
      break;
    case 15:
      if ((is_hihat(hit.voice) || hit.voice == drum_voice::kRide) && hit.start % q != 0) {
        constexpr std::array<std::uint8_t, 3> kMetalVoices = {
            drum_voice::kClosedHiHat, drum_voice::kOpenHiHat, drum_voice::kRide};
        const std::uint64_t eighth = std::max<std::uint64_t>(1, q / 2);
        // The tag carries the position in eighths within the bar, so the same position draws the
        // same voice in all four bars of a group. The minimum of 1 above keeps this division valid
        // for very small resolutions.
        const auto tag = static_cast<std::uint32_t>((hit.start % b) / eighth) + kTagMetal;
        hit.voice = kMetalVoices[draw_index(seed, hit.start / b / 4, tag, 3)];
      }
      break;
    case 3:
      // The third and fourth bar of each group move from hi-hat to ride.
      if (is_hihat(hit.voice) && ((hit.start / b) & 2) != 0) hit.voice = drum_voice::kRide;
      break;
    default:
      break;
  }
}

bool is_hand_voice(std::uint8_t voice) {
  return voice != drum_voice::kKick && voice != drum_voice::kHiHatPedal;
}

// Adds up to three hits per bar, reading the list as it grows, so hits added earlier also count
// towards crowding and loudness.
void add_motif_hits(const Song& song, const StyleEngineSettings& engine, std::uint8_t recipe,
                    const GenerationOptions& options, std::vector<DrumEvent>& events) {
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t b = sequencer::song_bar_ticks(song);
  const std::uint64_t bars = sequencer::song_bar_count(song);
  const std::uint8_t embellishment = options.drum_embellishment;
  constexpr std::array<std::uint8_t, 6> kThirdSlotSteps = {1, 3, 7, 9, 11, 15};
  for (std::uint64_t k = 0; k < bars; ++k) {
    std::uint8_t slots = 0;
    if (embellishment == 0) {
      slots = k % 2 == 1 ? 1 : 0;
    } else {
      slots = embellishment == 1 ? 2 : 3;
    }
    if (slots == 0) continue;
    const std::uint64_t s = k * b;
    // Both draws depend on the group alone, so its four bars share the third-slot step and the
    // low-tom decision.
    const std::size_t density = draw_index(options.seed, k / 4, kTagDensity, 6);
    const std::size_t voice_draw = draw_index(options.seed, k / 4, kTagVoice, 3);
    const bool answer_bar = ((k >> 1) & 1) != 0;
    for (std::uint8_t slot = 0; slot < slots; ++slot) {
      // The third slot ignores the answer shift and keeps one step for the whole group.
      const std::uint8_t step = slot < 2 ? seeded_motif_step(options.seed, k / 4, slot, answer_bar)
                                         : kThirdSlotSteps[density];
      const std::uint64_t t = groove_tick(song, engine, s + b * step / 16);
      // Hits on a beat are dropped too. An answer shift can cause this: step 2 becomes 4, which is
      // tick 480 of a 1920-tick bar when the groove leaves it there.
      if (t >= std::min(song.length_ticks, s + b) || t % q == 0) continue;
      const SongChord* chord = sequencer::chord_holding(song, t);
      const sequencer::SongSection* section = sequencer::section_holding(song, t);
      if (chord == nullptr || section == nullptr) continue;

      std::uint8_t voice = drum_voice::kKick;
      if ((recipe >= 11 && recipe <= 14) || recipe == 16) {
        voice = drum_voice::kSnare;
      } else if (slot == 1 && voice_draw == 0 && answer_bar) {
        // The low tom appears only in the second slot of answer bars, in groups whose voice draw
        // is 0. Otherwise these recipes add a kick.
        voice = drum_voice::kLowTom;
      }

      bool crowded = false;
      std::size_t hands_at_t = 0;
      for (const DrumEvent& hit : events) {
        const std::uint64_t distance = hit.start > t ? hit.start - t : t - hit.start;
        if (hit.voice == voice && distance <= q / 16) crowded = true;
        if (hit.start == t && is_hand_voice(hit.voice)) ++hands_at_t;
      }
      if (crowded) continue;
      // Two hand-played voices on this exact tick leave no hand free for a snare or tom. A kick is
      // not limited by this.
      if ((voice == drum_voice::kSnare || voice == drum_voice::kLowTom) && hands_at_t >= 2)
        continue;

      std::uint8_t same_voice = 0;
      std::uint8_t any_voice = 0;
      for (const DrumEvent& hit : events) {
        if (hit.start < s || hit.start >= s + b) continue;
        any_voice = std::max(any_voice, hit.velocity);
        if (hit.voice == voice) same_voice = std::max(same_voice, hit.velocity);
      }
      // The level follows the loudest hit of the same voice in this bar, then the loudest of any
      // voice, then 1. A reference of 100 gives 60, or 40 in the third slot.
      const double reference = same_voice != 0 ? same_voice : (any_voice != 0 ? any_voice : 1);
      const double scale = slot == 2 ? 0.4 : 0.6;
      const long velocity = std::clamp<long>(std::lround(reference * scale), 1, 127);

      DrumEvent motif;
      motif.chord_id = chord->id;
      motif.section_id = section->id;
      motif.start = t;
      motif.duration = std::min(
          {sequencer::chord_end_tick(*chord) - t, section->end_tick - t, std::max<std::uint64_t>(1, q / 8)});
      motif.accent = false;
      motif.fill = false;
      // Set here because the rearticulation pass has already run when these hits are added.
      motif.articulation = voice == drum_voice::kSnare && recipe == 13
                               ? drum_articulation::kAlternate
                               : drum_articulation::kPlain;
      motif.voice = voice;
      motif.energy = section->energy;
      motif.velocity = static_cast<std::uint8_t>(velocity);
      // Appended without sorting, so the list may leave here out of start order.
      events.push_back(std::move(motif));
    }
  }
}

}  // namespace

// Returns a position in sixteenths of a bar. Slot 0 draws from the first half and any other slot
// from the second, and both tables avoid steps 0, 4, 8 and 12.
std::uint8_t seeded_motif_step(std::uint64_t seed, std::uint64_t bar_group, std::uint8_t slot,
                               bool answer) {
  constexpr std::array<std::uint8_t, 5> kEarly = {2, 3, 5, 6, 7};
  constexpr std::array<std::uint8_t, 5> kLate = {9, 10, 11, 13, 14};
  const std::size_t index = draw_index(seed, bar_group, kTagRhythm + slot, 5);
  std::uint8_t step = slot == 0 ? kEarly[index] : kLate[index];
  // This draw does not include the slot, so both slots of a group shift together or not at all. A
  // shift from 14 stops at 15 to stay inside the bar.
  if (answer && draw_index(seed, bar_group, kTagAnswer, 2) == 1) {
    step = static_cast<std::uint8_t>(std::min(step + 2, 15));
  }
  return step;
}

// The order matters: thinning opens space before motif notes are added, endings are shaped once
// each approach has its final neighbour, and the walking contour comes last because it revoices
// the finished line. Only that last step can return an error.
base::Result<void, BassError> answer_bass_phrase(const Song& song,
                                                 const StyleEngineSettings& engine,
                                                 std::optional<PhraseRecipe> phrase_recipe,
                                                 const GenerationOptions& options,
                                                 std::vector<BassEvent>& events) {
  if (!phrase_recipe) return {};
  const auto recipe = static_cast<std::uint8_t>(*phrase_recipe);
  if (recipe == 3 || recipe == 6 || recipe == 9) thin_metrically(song, recipe, events);
  answer_pitches(song, recipe, options.seed, events);
  add_motif_notes(song, engine, options, events);
  shape_endings(song, options.seed, events);
  if (is_jazz_recipe(recipe)) return revoice_walking(song, events);
  return {};
}

void phrase_drum_motifs(const Song& song, const StyleEngineSettings& engine,
                        std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                        std::vector<DrumEvent>& events) {
  if (!phrase_recipe) return;
  const auto recipe = static_cast<std::uint8_t>(*phrase_recipe);
  // Filtering comes before the motif hits are added, so those are not held to the recipe's grid; a
  // recipe 6 kick may land off it.
  std::erase_if(events,
                [&](const DrumEvent& hit) { return !keeps_recipe_grid(song, recipe, hit); });
  for (DrumEvent& hit : events) rearticulate(song, recipe, options.seed, hit);
  add_motif_hits(song, engine, recipe, options, events);
}

}  // namespace velloran::arranger
