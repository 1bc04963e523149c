/*
 * Adds small changes to a finished bass line: a third or fifth chosen by the seed, and two pickup
 * notes per bar shaped by the feel. Both passes go bar by bar, find the target tick through the
 * groove, copy the sounding note of the chord there as a model, and change its pitch, role and
 * length. An inserted note shortens the one before it, and the vector is sorted again at once,
 * because the next lookup of a model depends on the order.
 */
#include "arranger-core/accompaniment/generate/engine/bass_variation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_score.hpp"
#include "arranger-core/accompaniment/generator_services.hpp"
#include "arranger-core/accompaniment/phrase/groove_tick.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

using sequencer::Song;
using sequencer::SongChord;

// Both operands are unsigned, so the larger one has to come first or the difference would wrap
// round.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The latest pitched, non-ghost note of the chord holding `tick` that
// starts at or before it.
std::optional<std::size_t> model_note(const Song& song, const std::vector<BassEvent>& events,
                                      std::uint64_t tick) {
  const SongChord* chord = sequencer::chord_holding(song, tick);
  if (chord == nullptr) return std::nullopt;
  // Searching from the back finds the latest match only while the events are sorted by start,
  // which the callers restore after each insertion.
  for (std::size_t i = events.size(); i-- > 0;) {
    const BassEvent& event = events[i];
    if (event.start <= tick && event.pitched && event.role != BassRole::GhostNote &&
        event.chord == chord->id) {
      return i;
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> chord_classes(const SongChord& chord) {
  auto parsed = harmony::parse_chord_symbol(chord.symbol);
  // A symbol that cannot be parsed gives an empty list, which the callers' size checks treat like
  // a chord without the wanted tone.
  if (!parsed) return {};
  return harmony::chord_pitch_classes(*parsed);
}

// An added note is softer than its model: 100 becomes 84. The floor of 1 keeps a very quiet one
// from reaching 0.
std::uint8_t scaled_velocity(std::uint8_t velocity) {
  return static_cast<std::uint8_t>(
      std::clamp<double>(std::round(static_cast<double>(velocity) * 0.84), 1.0, 127.0));
}

// Without a pitch the event becomes unpitched and its number is reset to 0, so no old pitch stays
// behind.
void set_pitch(BassEvent& event, std::optional<std::uint8_t> pitch) {
  event.pitched = pitch.has_value();
  event.pitch = pitch.value_or(0);
}

// The last event that starts before `tick` stops there.
void cut_before(std::vector<BassEvent>& events, std::uint64_t tick) {
  for (std::size_t i = events.size(); i-- > 0;) {
    if (events[i].start < tick) {
      // This can shorten a note but not lengthen it: one that starts at 0 and lasts 480 ticks ends
      // at 240 when cut there, while one of 100 ticks is left alone.
      events[i].duration = std::min(events[i].duration, tick - events[i].start);
      return;
    }
  }
}

std::optional<std::uint64_t> first_start_after(const std::vector<BassEvent>& events,
                                               std::uint64_t tick) {
  std::optional<std::uint64_t> first;
  // Goes through all events and keeps the smallest start, so unlike model_note it does not depend
  // on their order.
  for (const BassEvent& event : events) {
    if (event.start > tick && (!first || event.start < *first)) first = event.start;
  }
  return first;
}

// The semitone next to `root` nearer to `pitch`, the lower on a tie.
std::optional<std::uint8_t> approach_pitch(std::uint8_t root, std::uint8_t pitch) {
  // For a root of 40 and a pitch of 45 the candidates are 39 and 41, at distances 6 and 4, so 41
  // is taken. At either end of the range one candidate drops out.
  const std::array<std::optional<std::uint8_t>, 2> candidates = {
      root > 0 ? std::optional<std::uint8_t>(root - 1) : std::nullopt,
      root < 127 ? std::optional<std::uint8_t>(root + 1) : std::nullopt};
  const std::size_t first = candidates[0] ? 0 : 1;
  if (!candidates[first]) return std::nullopt;
  const NearestPitch start{
      static_cast<std::uint8_t>(std::abs(int(pitch) - int(*candidates[first]))),
      *candidates[first]};
  return nearest_candidate_value(candidates, first + 1, pitch, start).pitch;
}

struct Points {
  std::uint64_t first;
  std::uint64_t second;
};

// The two pickup offsets of a bar, by feel, in ticks.
Points embellishment_points(BassFeel feel, std::uint64_t q) {
  // Multiplying before dividing keeps the fractions of a quarter as exact as whole ticks allow.
  // With 480 ticks per quarter the default points are 840 and 1800. The second lies outside a bar
  // of three quarters, and the caller then skips it.
  switch (feel) {
    case BassFeel::FunkOctaveGhost:
      return {15 * q / 8, 31 * q / 8};
    case BassFeel::WalkingJazz:
    case BassFeel::JazzWalking:
      return {q / 2, 5 * q / 2};
    case BassFeel::CountryTwoBeat:
      return {3 * q / 2, 7 * q / 2};
    default:
      return {7 * q / 4, 15 * q / 4};
  }
}

}  // namespace

std::optional<std::uint8_t> nearest_pitch_of_class(std::uint8_t pitch, std::uint8_t pitch_class) {
  std::optional<std::uint8_t> best;
  // Seven semitones each way reach every pitch class unless the window is cut at 0 or 127. Pitch 1
  // sees only 0 to 8, so class 10 has no result there.
  const int low = std::max(int(pitch) - 7, 0);
  const int high = std::min(int(pitch) + 7, 127);
  for (int candidate = low; candidate <= high; ++candidate) {
    if (candidate % 12 != pitch_class % 12) continue;
    // The strict comparison keeps the lower of two equally near pitches: from 40, class 10 lies at
    // 34 and 46, and 34 wins.
    if (!best || std::abs(candidate - pitch) < std::abs(int(*best) - pitch)) {
      best = static_cast<std::uint8_t>(candidate);
    }
  }
  return best;
}

void vary_bass_line(const Song& song, const StyleEngineSettings& engine,
                    const GenerationOptions& options, std::vector<BassEvent>& events) {
  // The default seed gives 0 and leaves the line as composed. The next seed adds fifths, the one
  // after adds thirds, and the third returns to 0.
  const std::uint64_t variant = (options.seed - kDefaultGenerationSeed) % 3;
  if (variant == 0 || options.bass_embellishment == 0) return;
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t offset = variant == 1 ? 3 * q / 2 : 5 * q / 2;
  // Index, role and offset belong together: entry 2 of the chord's classes is labelled as the
  // fifth, entry 1 as the third. At 480 ticks per quarter they go 720 and 1200 ticks into the bar.
  const std::size_t class_index = variant == 1 ? 2 : 1;
  const BassRole role = variant == 1 ? BassRole::Fifth : BassRole::Third;
  const std::uint64_t bar = sequencer::song_bar_ticks(song);
  const std::uint64_t bars = sequencer::song_bar_count(song);

  for (std::uint64_t k = 0; k < bars; ++k) {
    const std::uint64_t bar_start = k * bar;
    const std::uint64_t t = groove_tick(song, engine, bar_start + offset);
    // The groove can shift the tick, so the shifted position is the one tested against the song
    // and the bar.
    if (t >= song.length_ticks || t >= bar_start + bar) continue;
    const SongChord* chord = sequencer::chord_holding(song, t);
    auto model = model_note(song, events, t);
    if (chord == nullptr || !model) continue;
    const std::vector<std::uint8_t> classes = chord_classes(*chord);
    if (class_index >= classes.size()) continue;

    // The copy carries over the model's chord, section, energy and articulation, so only what
    // differs is set below.
    BassEvent note = events[*model];
    set_pitch(note, nearest_pitch_of_class(note.pitch, classes[class_index]));
    note.role = role;
    note.required = false;

    auto near = std::find_if(events.begin(), events.end(), [&](const BassEvent& event) {
      return distance(event.start, t) <= q / 16;
    });
    // A note already near the spot, within 30 ticks at 480 per quarter, is replaced and lends its
    // timing and velocity. Notes exactly on a quarter and ghost notes are not replaced.
    if (near != events.end() && near->start % q != 0 && near->role != BassRole::GhostNote) {
      note.start = near->start;
      note.duration = near->duration;
      note.velocity = near->velocity;
      *near = std::move(note);
      continue;
    }
    // A note already on this very tick keeps it; the line stays monophonic.
    if (std::any_of(events.begin(), events.end(),
                    [&](const BassEvent& e) { return e.start == t; })) {
      continue;
    }
    const std::uint64_t limit = std::min(
        first_start_after(events, t).value_or(sequencer::chord_end_tick(*chord)), sequencer::chord_end_tick(*chord));
    // At least two ticks must be free; three quarters of two still rounds down to one, so the
    // duration cannot become 0.
    if (t + 1 >= limit) continue;
    note.start = t;
    note.duration = (limit - t) * 3 / 4;
    note.velocity = scaled_velocity(events[*model].velocity);
    // The cut and the velocity lookup above use the old indices, so they come before the insertion
    // and the sort that can move them.
    cut_before(events, t);
    events.push_back(std::move(note));
    sort_bass_events(events);
  }
}

// Tries two pickup notes in each bar. A candidate is dropped when the chord has no model note,
// when its place is taken, or when fewer than two ticks are free.
void embellish_bass_line(const Song& song, const StyleEngineSettings& engine,
                         const GenerationOptions& options, std::vector<BassEvent>& events) {
  const std::uint64_t q = song.ticks_per_quarter;
  // With eight or more ticks per quarter, an eighth of a quarter is at least one whole tick, which
  // the finer offsets need.
  if (q <= 7 || song.chords.empty()) return;
  const BassFeel feel = bass_feel_record(engine.bass_feel).feel;
  const bool walking = feel == BassFeel::WalkingJazz || feel == BassFeel::JazzWalking;
  const float length_factor = 1.0f - bass_shaping(feel).shortening * (1.0f - options.intensity);
  const Points points = embellishment_points(feel, q);
  const std::uint64_t bar = sequencer::song_bar_ticks(song);
  const std::uint64_t bars = sequencer::song_bar_count(song);

  for (std::uint64_t k = 0; k < bars; ++k) {
    const std::uint64_t bar_start = k * bar;
    const std::uint64_t bar_end = std::min(bar_start + bar, song.length_ticks);
    // The last bar can be cut off by the end of the song, and less than a quarter of it is not
    // worth a pickup.
    if (bar_end - bar_start < q) continue;
    for (int point = 0; point < 2; ++point) {
      const std::uint64_t t =
          groove_tick(song, engine, bar_start + (point == 0 ? points.first : points.second));
      if (t >= bar_end) continue;
      auto model = model_note(song, events, t);
      if (!model) continue;
      // model_note has already found a chord at this same tick, so the pointer is not null.
      const SongChord& chord = *sequencer::chord_holding(song, t);

      auto at = std::find_if(events.begin(), events.end(),
                             [&](const BassEvent& event) { return distance(event.start, t) <= 1; });
      // A note within one tick blocks the pickup, except with the low metal pedal, where the
      // pickup takes its place.
      const bool replace = at != events.end() && feel == BassFeel::MetalLowPedal;
      if (at != events.end() && !replace) continue;

      const sequencer::SongSection* section = sequencer::section_holding(song, t);
      std::uint64_t limit = std::min(sequencer::chord_end_tick(chord),
                                     section != nullptr ? section->end_tick : song.length_ticks);
      if (auto next = first_start_after(events, t)) limit = std::min(limit, *next);
      if (t + 1 >= limit) continue;

      BassEvent note = events[*model];
      note.start = t;
      note.required = false;
      // A fifth of the free space stays silent before the intensity factor is applied: 100 free
      // ticks give 80, and a factor of 0.5 leaves 40.
      const std::uint64_t room = (limit - t) * 4 / 5;
      note.duration = static_cast<std::uint64_t>(
          std::max(std::round(static_cast<double>(room) * length_factor), 1.0));
      note.velocity = scaled_velocity(events[*model].velocity);
      // The ghost feel repeats the chord's first root note, whatever pitch and role the model had.
      if (feel == BassFeel::FunkOctaveGhost) {
        auto root = std::find_if(events.begin(), events.end(), [&](const BassEvent& e) {
          return e.chord == chord.id && e.pitched && e.role == BassRole::Root;
        });
        if (root != events.end()) {
          note.pitch = root->pitch;
          note.pitched = true;
          note.role = BassRole::Root;
          note.articulation = BassArticulation::Finger;
        }
      }
      // The second pickup leads into the next bar if the first event from there on is a pitched
      // root. In the last bar nothing follows, so the copied pitch stays.
      if (point == 1 && !walking) {
        auto following = std::find_if(events.begin(), events.end(), [&](const BassEvent& e) {
          return e.start >= bar_start + bar;
        });
        if (following != events.end() && following->pitched && following->role == BassRole::Root) {
          note.role = BassRole::Approach;
          set_pitch(note, approach_pitch(following->pitch, note.pitch));
        }
      }
      if (point == 0 && feel == BassFeel::MetalLowPedal) {
        const std::vector<std::uint8_t> classes = chord_classes(chord);
        if (classes.size() > 2) {
          // The search starts from the model's pitch, so the fifth lands in the register where the
          // line already is.
          set_pitch(note, nearest_pitch_of_class(events[*model].pitch, classes[2]));
          note.role = BassRole::Fifth;
        }
      }

      if (replace) {
        *at = std::move(note);
        continue;
      }
      cut_before(events, t);
      events.push_back(std::move(note));
      sort_bass_events(events);
    }
  }
}

}  // namespace velloran::arranger
