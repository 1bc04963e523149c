/*
 * Converts an arranger accompaniment into score notes, with one builder per instrument. Bass,
 * drums and guitar pick a recording variation for their notes through seeded draws, so the same
 * plan and seeds give the same score. Memory of recent picks steers the draws away from repeats
 * and is reset whenever a note enters another region. Bass also gets string and fret positions
 * from a fretboard solver, while keys take their notes, pedal spans and stops from a summary of
 * the keyboard part. Builders append to the caller's score, and those for keys and guitar can fail
 * with a message.
 */
#include "player-core/parts/part_builders.hpp"

#include <algorithm>
#include <cmath>

#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "base/saturating.hpp"

namespace velloran::player {
namespace {

// Being odd, this multiplier maps different ticks to different 64-bit values while spreading
// neighbouring ticks far apart.
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

using arranger::AccompanimentRegion;

// Walks notes in time order and resets the per-region state whenever a
// note falls into another region than the last one.
struct RegionWalk {
  // A view, not a copy: the vector of regions must outlive the walk, and so must anything that
  // uses the current pointer.
  std::span<const AccompanimentRegion> regions;
  // Null while the last tick lay outside all regions.
  const AccompanimentRegion* current = nullptr;
  bool started = false;

  // True when the region changed.
  bool enter(std::uint64_t tick) {
    const AccompanimentRegion* region = region_at(regions, tick);
    // The started flag matters when the first note lies outside all regions: its region is null,
    // the same as the initial pointer, and without the flag no change would be reported.
    const bool changed = !started || region != current;
    started = true;
    current = region;
    return changed;
  }
};

// Policies 1 and 2 share their limits and differ just in technique. finger_bass_line rejects
// values of 3 and above before calling this.
arranger::BassHandPolicy hand_profile(std::size_t policy) {
  arranger::BassHandPolicy profile;
  if (policy == 0) {
    profile = {35, 70, 10, 28, 3, 12, arranger::BassTechnique::Fingerstyle, false};
  } else {
    profile = {30, 60, 8, 18, 4, 12,
               policy == 1 ? arranger::BassTechnique::AlternatePick : arranger::BassTechnique::Fingerstyle, false};
  }
  return profile;
}

struct BassFingerCell {
  bool fingered = false;
  std::uint64_t tag = 0;
  // Packs the solver's string number from bit 32 and the fret from bit 40.
  std::uint64_t word = 0;
  std::uint8_t string = 0;
  std::uint8_t fret = 0;
};

// One cell per bass event; all unfingered when the line cannot be played.
std::vector<BassFingerCell> finger_bass_line(const sequencer::Performance& performance,
                                             const arranger::Accompaniment& plan, bool strict) {
  const std::vector<arranger::BassEvent>& events = plan.bass_events;
  std::vector<BassFingerCell> cells(events.size());
  std::uint8_t setting = plan.options.bass_touch_mode;
  // Setting 4 acts as policy 1, and so does setting 3 when strict. Without strict, 3 stays out of
  // range and the line is returned unfingered, as for other larger values.
  std::size_t policy = setting == 4 ? 1 : setting;
  if (strict && setting == 3) policy = 1;
  if (policy >= 3 || events.empty()) return cells;
  arranger::BassHandPolicy profile = hand_profile(policy);
  if (!arranger::validate_hand_limits(profile)) return cells;

  // Strict mode walks neighbouring events before solving. One unpitched event, or a leap that
  // cannot be admitted, leaves the whole line unfingered rather than part of it.
  if (strict && events.size() > 1) {
    for (std::size_t i = 1; i < events.size(); ++i) {
      const arranger::BassEvent& a = events[i - 1];
      const arranger::BassEvent& b = events[i];
      if (!a.pitched || !b.pitched) return cells;
      const int leap = std::abs(int{b.pitch} - int{a.pitch});
      if (leap <= profile.max_leap) continue;
      // A leap into a newly performed region is admitted and widens the limit.
      const bool region_start = std::any_of(performance.parts.begin(), performance.parts.end(),
                                            [&](const sequencer::PerformedPart& part) {
                                              return part.performance_start > a.start &&
                                                     b.start >= part.performance_start &&
                                                     b.start < part.performance_end;
                                            });
      // The widened limit stays for later pairs and for the solver. At a region start, a leap of
      // 19 over a lower limit raises it to 19, while 25 gives up.
      if (!region_start || leap > 24) return cells;
      profile.max_leap = static_cast<std::uint8_t>(leap);
    }
  }

  const float tempo = performance.song.tempo_bpm;
  auto solution = arranger::solve_bass_fretboard_keeping(profile, performance.song, events, 32, 50, false, tempo);
  // A solution counts when it fingers as many notes as there are events and has dropped or
  // repitched none, so that fingerings never disagree with the notes written from the plan.
  const auto covers = [&](const arranger::FretboardSolution& s) {
    return s.fingerings.size() == events.size() && s.dropped.empty() && s.repitched.empty();
  };
  if (!solution || !covers(*solution)) {
    if (!strict) return cells;
    // The second solver works on a copy, so build_bass_part still writes the plan's own times and
    // pitches whatever happens to these events.
    std::vector<arranger::BassEvent> adjusted = events;
    solution = arranger::solve_bass_fretboard_with_release(profile, performance.song, adjusted, 32, 50, tempo);
    if (!solution || !covers(*solution)) return cells;
  }
  for (const arranger::BassFingering& f : solution->fingerings) {
    // An open string (not fretted) is as much a fingering as a stopped one.
    if (f.event_index >= cells.size() || f.string == 0) continue;
    BassFingerCell& cell = cells[f.event_index];
    cell.fingered = true;
    cell.tag = 1;
    // String 2 at fret 5 gives 0x050200000000.
    cell.word = (std::uint64_t{f.string} << 32) | (std::uint64_t{f.fret} << 40);
    // The solver counts strings from 1 and the cell from 0, while the packed word above keeps the
    // solver's number.
    cell.string = static_cast<std::uint8_t>(f.string - 1);
    cell.fret = f.fret;
  }
  return cells;
}

}  // namespace

// Hashes its four inputs into a number from 0 up to but not including 1. It has no hidden state,
// so a draw does not depend on how many came before. Tag and index enter as a sum, so pairs with
// equal sums draw alike for the same seed and tick.
double seeded_draw(std::uint32_t tag, std::uint64_t index, std::uint64_t seed, std::uint64_t tick) {
  std::uint64_t x = ((std::uint64_t{tag} + index) << 23) ^ seed ^ (tick * kGolden);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  // Keeps the top 53 bits, which a double holds exactly; the largest result is 1 - 2^-53, so
  // rounding cannot reach 1.
  return static_cast<double>(x >> 11) * 0x1.0p-53;
}

// Splits the unit range into equal parts: u = 0.7 with count 3 gives floor(2.1) = 2. The cap keeps
// the index valid even for u = 1, and an empty choice returns 0.
std::size_t seeded_choice(double u, std::size_t count) {
  if (count == 0) return 0;
  return std::min(static_cast<std::size_t>(std::floor(u * static_cast<double>(count))), count - 1);
}

// Piece 1 and piece 5 each have two keys chosen by articulation; piece 0 and unknown pieces fall
// to 36.
std::uint8_t drum_key_of(std::uint8_t piece, std::uint8_t articulation) {
  switch (piece) {
    case 1: return (articulation == 3 || articulation == 4) ? 37 : 38;
    case 2: return 42;
    case 3: return 46;
    case 4: return 44;
    case 5: return articulation == 5 ? 53 : 51;
    case 6: return 49;
    case 7: return 45;
    case 8: return 47;
    case 9: return 50;
    default: return 36;
  }
}

// Articulations 3 and 4 share a group. Results stay between 0 and 5, which the factor 6 in
// drum_take_variation's index relies on.
std::uint8_t drum_articulation_group(std::uint8_t articulation) {
  constexpr std::uint8_t kGroups[] = {0, 1, 2, 3, 3, 4, 5};
  return articulation < 7 ? kGroups[articulation] : 0;
}

// Numbers a recording from velocity layer and choice. Key 36 at velocity 70 is in layer 2 of four,
// so choice 2 gives 2 + 4 * 2 = 10. Keys 44, 49, 51 and 53 use three layers instead.
std::uint16_t drum_sample(std::uint8_t key, std::uint8_t velocity, std::uint8_t choice) {
  const int l4 = velocity < 32 ? 0 : velocity < 64 ? 1 : velocity < 96 ? 2 : 3;
  const int l3 = velocity < 43 ? 0 : velocity < 86 ? 1 : 2;
  const int j = choice;
  int id = 0;
  switch (key) {
    case 38: id = std::array{4, 13, 22, 31}[static_cast<std::size_t>(l4)] + j; break;
    case 44:
    case 49:
    case 51: id = j + 4 * l3; break;
    // Three samples per layer serve four choices, so choice 3 borrows the first sample of the next
    // layer: layer 2 gives 6 - 3 + 6 = 9. The top layer has none above it and borrows from the one
    // below: 9 - 3 = 6. Key 53 follows the same scheme with three layers.
    case 46: id = j == 3 ? 3 * l4 - 3 + (l4 < 3 ? 6 : 0) : 3 * l4 + j; break;
    case 53: id = j == 3 ? 3 * l3 - 3 + (l3 < 2 ? 6 : 0) : 3 * l3 + j; break;
    default: id = j + 4 * l4; break;
  }
  return static_cast<std::uint16_t>(std::max(id, 0));
}

// Picks a variation other than the last one used in the same pitch zone. With last 1 and count 3
// the candidates are 0 and 2, and a draw of 0.5 or more takes 2. If the last was the sole option,
// 0 is returned.
std::uint8_t bass_take_variation(BassZoneState& state, std::uint64_t seed, std::uint64_t tick,
                                 std::size_t zone, std::size_t count) {
  if (zone >= state.last.size()) return 0;
  std::uint8_t candidates[3];
  std::size_t n = 0;
  for (std::uint8_t v = 0; v < count && v < 3; ++v) {
    if (v != state.last[zone]) candidates[n++] = v;
  }
  const std::uint8_t chosen = n == 0 ? 0 : candidates[seeded_choice(seeded_draw(kTagBass, zone, seed, tick), n)];
  state.last[zone] = chosen;
  return chosen;
}

std::uint8_t drum_take_variation(DrumTakeState& state, const DrumHit& hit, std::uint64_t seed) {
  // Six slots per key, one for each articulation group: key 38 with group 3 lands on 38 * 6 + 3 =
  // 231.
  const std::size_t idx = drum_articulation_group(hit.articulation) + std::size_t{hit.key} * 6;
  std::uint8_t candidates[4];
  std::size_t n = 0;
  for (std::uint8_t j = 0; j < 4; ++j) {
    const std::uint16_t sample = drum_sample(hit.key, hit.velocity, j);
    // Samples are compared as well as choices because different choices can name the same
    // recording at different velocities. The four samples for one velocity are distinct and each
    // condition excludes at most one choice, so at least one candidate remains.
    if (sample != state.last_sample[idx] && sample != state.key_last_sample[hit.key] &&
        j != state.key_last_choice[hit.key]) {
      candidates[n++] = j;
    }
  }
  const std::uint8_t choice =
      n == 0 ? 0 : candidates[seeded_choice(seeded_draw(kTagTake, idx, seed, hit.start), n)];
  const std::uint16_t sample = drum_sample(hit.key, hit.velocity, choice);
  state.last_sample[idx] = sample;
  state.key_last_sample[hit.key] = sample;
  state.key_last_choice[hit.key] = choice;
  return choice;
}

// Binary search that needs regions sorted and not overlapping. Ends are exclusive: with regions
// 0-100 and 200-300, tick 100 gives null and tick 200 the second. The pointer refers into the span
// and lives no longer than its storage.
const AccompanimentRegion* region_at(std::span<const AccompanimentRegion> regions, std::uint64_t tick) {
  const auto after = std::partition_point(regions.begin(), regions.end(),
                                          [&](const AccompanimentRegion& r) { return r.end <= tick; });
  if (after == regions.end() || tick < after->start) return nullptr;
  return &*after;
}

// At 480 ticks per quarter and tempo 120, 35 ms is 33.6 and rounds to 34. The result is at least
// 1, so a cap made from it never leaves a note without length.
std::uint64_t ticks_of_ms(std::uint16_t ticks_per_quarter, float tempo, double ms) {
  const double ticks = std::round(static_cast<double>(ticks_per_quarter) * ms * static_cast<double>(tempo) / 60000.0);
  return std::max<std::uint64_t>(ticks > 0.0 ? static_cast<std::uint64_t>(ticks) : 0, 1);
}

// Writes one note per pitched, audible bass event. Without a performance there is nothing to solve
// against, so the cells stay unfingered and the notes carry no string or fret.
void build_bass_part(const sequencer::Performance* performance, const arranger::Accompaniment& plan,
                     std::vector<ScoreNote>& notes, bool strict) {
  const std::vector<BassFingerCell> cells =
      performance ? finger_bass_line(*performance, plan, strict) : std::vector<BassFingerCell>(plan.bass_events.size());
  const std::vector<AccompanimentRegion> regions = arranger::accompaniment_regions(plan);
  RegionWalk walk{regions};
  BassZoneState zones;
  zones.reset();
  for (std::size_t i = 0; i < plan.bass_events.size(); ++i) {
    const arranger::BassEvent& event = plan.bass_events[i];
    if (!event.pitched || event.velocity == 0) continue;
    if (walk.enter(event.start)) zones.reset();
    // All bits set means no cap; the articulations below replace it with a short one.
    std::uint64_t cap = ~std::uint64_t{0};
    std::uint8_t velocity = event.velocity;
    if (event.articulation == arranger::BassArticulation::PalmMute) {
      cap = ticks_of_ms(plan.ticks_per_quarter, plan.tempo_bpm, 180.0);
    } else if (event.articulation == arranger::BassArticulation::Ghost) {
      cap = ticks_of_ms(plan.ticks_per_quarter, plan.tempo_bpm, 35.0);
      velocity = std::min<std::uint8_t>(velocity, 46);
    }
    ScoreNote note;
    // Cells match the plan's events by index, including those skipped above, so the event index
    // must be used and not the note count.
    const BassFingerCell& cell = cells[i];
    if (cell.fingered) {
      note.tag = cell.tag;
      note.word = cell.word;
      note.fingered = 1;
      note.fret = cell.fret;
      note.string = cell.string;
    }
    note.start = event.start;
    note.end = base::saturating_add(event.start, std::min(event.duration, cap));
    note.key = event.pitch;
    note.velocity = velocity;
    // Zones are three pitches wide from 28: pitch 40 gives zone 4. Lower pitches share zone 0, and
    // from pitch 58 the zone is 10 or more and the variation is 0.
    const std::size_t zone = event.pitch < 28 ? 0 : (event.pitch - 28) / 3;
    const std::uint64_t seed = walk.current ? arranger::section_span_of(plan, walk.current->section_id).bass_seed
                                            : arranger::accompaniment_take_seeds(plan).bass_seed;
    note.variation = zone < 10 ? bass_take_variation(zones, seed, event.start, zone, 3) : 0;
    notes.push_back(note);
  }
}

void build_drum_part(const arranger::Accompaniment& plan, std::vector<ScoreNote>& notes) {
  std::vector<const arranger::DrumEvent*> hits;
  hits.reserve(plan.drum_events.size());
  for (const arranger::DrumEvent& e : plan.drum_events) hits.push_back(&e);
  // Sorts pointers so the plan stays untouched. At equal ticks a choke comes first; it then ends
  // the notes sounding before it and not one that starts with it.
  std::stable_sort(hits.begin(), hits.end(), [](const arranger::DrumEvent* a, const arranger::DrumEvent* b) {
    if (a->start != b->start) return a->start < b->start;
    const bool a_choke = a->articulation == arranger::drum_articulation::kChoke;
    const bool b_choke = b->articulation == arranger::drum_articulation::kChoke;
    if (a_choke != b_choke) return a_choke;
    return drum_key_of(a->voice, a->articulation) < drum_key_of(b->voice, b->articulation);
  });

  const std::vector<AccompanimentRegion> regions = arranger::accompaniment_regions(plan);
  RegionWalk walk{regions};
  DrumTakeState state;
  state.reset();
  constexpr std::size_t kNone = ~std::size_t{0};
  // Holds indexes into the note vector, not pointers, because push_back may move its storage.
  std::array<std::size_t, 128> last_note;
  last_note.fill(kNone);
  for (const arranger::DrumEvent* hit : hits) {
    if (walk.enter(hit->start)) state.reset();
    const std::uint8_t key = drum_key_of(hit->voice, hit->articulation);
    if (hit->articulation == arranger::drum_articulation::kChoke && (walk.current == nullptr || walk.current->chokes)) {
      // Voices 1 and 5 sound on two keys, and a choke ends both. For other voices the key appears
      // twice, and the second pass finds nothing left to end.
      std::uint8_t keys[2] = {key, key};
      if (hit->voice == 1) keys[0] = 38, keys[1] = 37;
      if (hit->voice == 5) keys[0] = 51, keys[1] = 53;
      for (std::uint8_t k : keys) {
        if (last_note[k] == kNone) continue;
        ScoreNote& sounding = notes[last_note[k]];
        // A choke can shorten a note but never lengthen one that has already ended.
        sounding.end = std::min(sounding.end, hit->start);
        last_note[k] = kNone;
      }
    }
    // Tested after the choke handling, so a choke with zero velocity still ends notes; one with
    // velocity also adds its own note.
    if (hit->velocity == 0) continue;
    const std::uint64_t seed = walk.current ? arranger::section_span_of(plan, walk.current->section_id).drum_seed
                                            : arranger::accompaniment_take_seeds(plan).drum_seed;
    ScoreNote note;
    note.start = hit->start;
    note.end = base::saturating_add(hit->start, hit->duration);
    note.key = key;
    note.string = key;
    note.velocity = hit->velocity;
    note.variation = drum_take_variation(state, {hit->start, key, hit->articulation, hit->velocity}, seed);
    // Recorded before the push, when the size equals the index the new note will get.
    last_note[key] = notes.size();
    notes.push_back(note);
  }
}

base::Result<void, std::string> build_keys_part(const arranger::Accompaniment& plan, PreparedScore& score) {
  if (!plan.keyboard) return base::unexpected(std::string("No keyboard in this performance"));
  auto summary = arranger::fmt_accompaniment_summary(*plan.keyboard);
  if (!summary) return base::unexpected(arranger::fmt_generation_error(summary.error()));
  for (const arranger::PlayerKeyNote& k : summary->notes) {
    ScoreNote note;
    note.start = k.start;
    note.end = k.end;
    note.key = k.key;
    note.velocity = k.velocity;
    // For keys the string field carries the hand, which shape_note reads to move the two hands in
    // opposite directions.
    note.string = k.hand;
    score.notes.push_back(note);
  }
  for (const arranger::PlayerPedalSpan& span : summary->pedal) {
    score.entries.push_back({EntryKind::PedalDown, 0, span.down});
    score.entries.push_back({EntryKind::PedalUp, 0, span.up});
  }
  for (std::uint64_t tick : summary->stops) score.entries.push_back({EntryKind::AllNotesOff, 0, tick});
  return {};
}

base::Result<void, std::string> build_guitar_part(const arranger::Accompaniment& plan, PreparedScore& score) {
  if (!plan.guitar_capture) return base::unexpected(std::string("No guitar in this performance"));
  const arranger::CatalogGuitarScore& part = plan.guitar_capture->composition;
  for (const arranger::HarmonicSpan& span : part.harmonic_spans) {
    ScoreShape shape;
    shape.start = span.start_tick;
    shape.end = span.end_tick;
    // Spans with fewer than six strings leave the remaining entries at the defaults of ScoreShape.
    for (std::size_t s = 0; s < 6 && s < span.frets.size(); ++s) {
      shape.frets[s] = span.frets[s].fret;
      shape.string_states[s] = static_cast<std::uint8_t>(span.frets[s].tag);
    }
    score.shapes.push_back(shape);
  }
  std::stable_sort(score.shapes.begin(), score.shapes.end(),
                   [](const ScoreShape& a, const ScoreShape& b) { return a.start < b.start; });

  const std::uint64_t seed = plan.options.guitar ? plan.options.guitar->planner_options.seed : 0;
  const std::vector<AccompanimentRegion> regions = arranger::accompaniment_regions(plan);
  RegionWalk walk{regions};
  std::array<std::uint8_t, 6> last_draw{};
  last_draw.fill(kNoValue);
  for (const arranger::GuitarNote& g : part.notes) {
    // Must precede the use of last_draw, which has six cells.
    if (g.string_index > 5) return base::unexpected(std::string("Invalid guitar string"));
    if (walk.enter(g.onset_tick)) last_draw.fill(kNoValue);
    const std::uint64_t onset_seed = seed ^ (g.onset_tick * kGolden);
    auto value = static_cast<std::uint8_t>(
        std::min<std::size_t>(seeded_choice(seeded_draw(kTagPick, g.string_index, onset_seed, g.onset_tick), 3), 2));
    if (last_draw[g.string_index] == value) {
      const double u = seeded_draw(kTagString, g.string_index, onset_seed, g.onset_tick);
      // Moves one or two steps around the three values, so a repeat is impossible: value 2 with u
      // = 0.6 becomes (2 + 1 + 1) % 3 = 1.
      value = static_cast<std::uint8_t>((value + 1 + (std::floor(2.0 * u) != 0.0 ? 1 : 0)) % 3);
    }
    last_draw[g.string_index] = value;
    ScoreNote note;
    note.start = g.onset_tick;
    note.end = g.release_tick;
    note.fingered = 1;
    note.fret = g.fret;
    note.key = g.pitch;
    note.velocity = g.velocity;
    note.string = g.string_index;
    note.variation = value;
    score.notes.push_back(note);
  }
  return {};
}

}  // namespace velloran::player
