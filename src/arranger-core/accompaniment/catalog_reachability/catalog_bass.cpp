/*
 * Composes the bass line of a catalog style from collected onsets. Each onset is matched to its
 * chord, given a pitch by the recipe's line mode, then a role, a velocity and an articulation. The
 * previous pitch is carried along so that most choices stay near the note before. Walking lines
 * get a second pass that bends notes towards chord changes and re-voices the result, and note
 * lengths are set last, on the finished line. Random choices depend on the seed and a four-bar
 * group, so the same input gives the same line.
 */
#include "arranger-core/accompaniment/catalog_reachability/catalog_bass.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>

#include "arranger-core/accompaniment/catalog_composition/catalog_bass_onsets.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"
#include "arranger-core/accompaniment/phrase/bass_step.hpp"
#include "arranger-core/bassline/walking_contour.hpp"
#include "base/result.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kPitchWord = 0x50495443;  // "PITC"
constexpr std::uint64_t kWalkWord = 0x57414C4B;   // "WALK"
// Used as it stands in the coin draw, whereas seeded_tone rotates its word first.
constexpr std::uint64_t kApproachCoinWord = 0x21A0A222800000ULL;

// The values are compared directly with the recipe's bass_line_mode, so renumbering them changes
// which line a recipe gets. A value without its own case in the tone switch plays the chord's bass
// note.
enum LineMode : std::uint8_t {
  kRootMode = 0,
  kRootFifthMode = 1,
  kOctaveMode = 2,
  kWalkingMode = 3,
  kBrokenChordMode = 4,
  kAnticipatedMode = 5,
};

double unit_draw(std::uint64_t mixed) {
  // Keeps the top 53 bits, which a double holds exactly, and scales them into the range from 0 up
  // to but not including 1.
  return static_cast<double>(rhythm::splitmix64_finalize(mixed) >> 11) * 0x1.0p-53;
}

// A seeded index below `count` for a group of four bars and a 64-bit word.
std::size_t seeded_tone(std::uint64_t seed, std::uint64_t group, std::uint64_t word,
                        std::size_t count) {
  // Multiplication binds tighter than XOR, so only the group is multiplied. Bars 0-3 share group 0
  // and hence the same draw for a given word. The count must not be zero.
  const double u = unit_draw(group * kGoldenGamma ^ seed ^ std::rotl(word, 23));
  return std::min(static_cast<std::size_t>(u * static_cast<double>(count)), count - 1);
}

std::uint8_t class_above(std::uint8_t root, std::uint8_t interval) {
  return static_cast<std::uint8_t>((root + interval) % 12);
}

// allowed is a set of pitch classes that the walking contour receives for this note.
struct CatalogNote {
  BassEvent event;
  std::uint16_t allowed = 0;
};

// The role follows the tone's place in the chord's interval list, not the size of the interval.
BassRole role_of_tone(std::size_t index) {
  switch (index) {
    case 0:
      return BassRole::Root;
    case 1:
      return BassRole::Third;
    case 2:
      return BassRole::Fifth;
    default:
      return BassRole::PassingTone;
  }
}

std::uint16_t chord_mask(const harmony::Chord& chord) {
  std::uint16_t mask = 0;
  for (std::uint8_t tone : chord.intervals) mask |= pitch_class_mask(class_above(chord.root, tone));
  return mask;
}

// Before each chord change a walking line steps a seeded semitone off the
// coming note, then the contour re-voices the whole line.
base::Result<void, GenerationError> walk_into_changes(const sequencer::Song& song,
                                                      const CatalogClock& clock, std::uint64_t seed,
                                                      std::vector<CatalogNote>& notes) {
  for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
    BassEvent& event = notes[i].event;
    const BassEvent& later = notes[i + 1].event;
    // Only the last note before a change qualifies, and a note with the Root role keeps its pitch.
    // The next note must start exactly at the chord's end, so no approach is made across a gap or
    // a delayed entry.
    if (later.chord == event.chord || event.role == BassRole::Root) continue;
    const sequencer::SongChord* chord = sequencer::chord_holding(song, event.start);
    if (chord == nullptr || later.start != sequencer::chord_end_tick(*chord)) continue;
    const std::uint64_t group = catalog_bar_at(clock, event.start).ordinal / 4;
    const double coin =
        std::floor(unit_draw(group * kGoldenGamma ^ seed ^ kApproachCoinWord) * 2.0);
    const std::uint8_t target = later.pitch % 12;
    // The coin is 0 or 1: 1 steps a semitone above the target, 0 a semitone below, written as +11.
    // For target class 0 that gives 1 or 11.
    const auto pitch_class = static_cast<std::uint8_t>((target + (coin >= 1.0 ? 1 : 11)) % 12);
    event.pitch = nearest_register_pitch(event.pitch, pitch_class);
    event.role = BassRole::Approach;
    notes[i].allowed = 0;
    // Gives the contour every class within two semitones of the target except the target itself.
    // For target 0 these are 10, 11, 1 and 2; adding 12 keeps the operand from going negative.
    for (int offset : {-2, -1, 1, 2}) {
      notes[i].allowed |= pitch_class_mask(static_cast<std::uint8_t>((target + 12 + offset) % 12));
    }
  }
  // Groove shifts can change the order of starts, and the contour reads the notes as a sequence.
  // Notes with equal starts keep their order.
  std::stable_sort(notes.begin(), notes.end(), [](const CatalogNote& a, const CatalogNote& b) {
    return a.event.start < b.event.start;
  });

  std::vector<std::uint8_t> written;
  std::vector<std::uint16_t> allowed;
  std::vector<bool> approach;
  for (const CatalogNote& note : notes) {
    written.push_back(note.event.pitch);
    allowed.push_back(note.allowed);
    approach.push_back(note.event.role == BassRole::Approach);
  }
  auto pitches = walking_contour(written, allowed, approach, kBassRegisterLow, kBassRegisterHigh);
  if (!pitches) return base::unexpected(GenerationError::bass_line(pitches.error()));
  for (std::size_t i = 0; i < notes.size(); ++i) notes[i].event.pitch = (*pitches)[i];
  return {};
}

}  // namespace

std::uint8_t nearest_register_pitch(int reference, std::uint8_t pitch_class) {
  auto pitch =
      nearest_pitch_in_range(pitch_class % 12, reference, kBassRegisterLow, kBassRegisterHigh);
  // The register spans more than two octaves, so every class lies in it.
  if (!pitch) base::panic("bass register holds every pitch class");
  return *pitch;
}

base::Result<std::vector<BassEvent>, GenerationError> compose_catalog_bass(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& options,
    const CatalogClock& clock) {
  if (!catalog_recipe) base::panic("catalog branch");
  const CatalogRecipe recipe = catalog_recipe_for_style(static_cast<std::uint8_t>(*catalog_recipe));
  const CatalogBassOnsets onsets =
      VL_TRY(collect_catalog_bass_onsets(song, engine, catalog_recipe, options, clock));

  const BassProfile profile = build_bass_profile(song, engine, std::nullopt, options);
  const BassShaping shaping = bass_shaping(profile.feel);
  const float intensity = options.intensity;
  // Intensity 0 gives 0.4, 0.25 gives 0.7 and 1 gives 1.0.
  const float loudness = 0.4f + 0.6f * std::sqrt(intensity);
  // Zero at intensity 0.5; below that the sign flips, so required notes become softer and the
  // others louder.
  const float swing = shaping.accent_swing * (intensity - 0.5f);
  const std::uint8_t mode = recipe.bass_line_mode;

  std::vector<CatalogNote> notes;
  int previous = 36;
  for (const auto& [onset, pickup] : onsets) {
    const sequencer::SongChord* chord = sequencer::chord_holding(song, onset);
    // Onsets without a chord, or with a symbol that cannot be parsed, produce no note and leave
    // the previous pitch alone.
    if (chord == nullptr) continue;
    auto parsed = harmony::parse_chord_symbol(chord->symbol);
    if (!parsed || parsed->intervals.empty()) continue;
    const std::vector<std::uint8_t>& tones = parsed->intervals;
    // A slash chord's bass takes the place of the root wherever tone index 0 is played.
    const std::uint8_t bass_class =
        parsed->bass != harmony::kNoPitchClass ? parsed->bass : parsed->root;
    const bool at_chord_start = onset == chord->start_tick;
    const std::uint64_t chord_end = sequencer::chord_end_tick(*chord);

    BassEvent event;
    // A note on the chord change stays exactly there. Others follow the groove but are held inside
    // their chord, at the latest on its final tick.
    event.start = at_chord_start ? onset
                                 : std::clamp(catalog_groove_tick(clock, song, engine, onset),
                                              chord->start_tick, chord_end - 1);
    const CatalogBar bar = catalog_bar_at(clock, onset);
    const std::uint64_t step = catalog_step_index(bar, onset);
    // A pulse is eight steps. Step 13 lies in pulse 1, which is odd, and in its second half, since
    // 13 & 4 is nonzero.
    const bool second_half = (step & 4) != 0;
    const bool odd_pulse = (step & 8) != 0;
    const std::uint64_t pulse = step / 8;

    std::size_t index = 0;
    if (!at_chord_start) {
      if (pickup) {
        index = seeded_tone(options.seed, bar.ordinal / 4, step + kPitchWord, tones.size());
      } else {
        switch (mode) {
          case kRootFifthMode:
          case kAnticipatedMode:
            // Pulses 0 and 1 give index 0, pulses 2 and 3 give index 2. With a two-note chord the
            // modulo below turns that 2 back into 0.
            index = static_cast<std::size_t>(pulse & 2);
            break;
          case kWalkingMode: {
            constexpr std::array<std::size_t, 4> kWalk = {0, 1, 2, 1};
            index = kWalk[pulse % 4];
            break;
          }
          case kBrokenChordMode:
            // The starting tone moves on every four bars. Pulse 3 in bar 4 of a three-note chord
            // gives (3 + 1) % 3 = 1.
            index = static_cast<std::size_t>((pulse + bar.ordinal / 4) % tones.size());
            break;
          default:
            break;
        }
        index %= tones.size();
      }
    }
    std::uint8_t pitch_class = index == 0 ? bass_class : class_above(parsed->root, tones[index]);
    std::uint8_t pitch = nearest_register_pitch(previous, pitch_class);
    BassRole role = !at_chord_start && pickup ? BassRole::PassingTone : role_of_tone(index);
    std::uint16_t allowed = pitch_class_mask(pitch_class);

    if (mode == kOctaveMode && !at_chord_start && second_half) {
      // Measured from 35 rather than from the previous note, so the upper octave does not drift
      // with the line.
      pitch = static_cast<std::uint8_t>(nearest_register_pitch(35, bass_class) + 12);
      if (!pickup) role = BassRole::Octave;
    }
    // Replaces the table's choice on odd pulses, pickups included, with a seeded chord tone. The
    // mask widens to the whole chord, leaving the contour free to pick another of its tones.
    if (mode == kWalkingMode && odd_pulse && !at_chord_start) {
      const std::size_t pick =
          seeded_tone(options.seed, bar.ordinal / 4, pulse + kWalkWord, tones.size());
      pitch_class = class_above(parsed->root, tones[pick]);
      pitch = nearest_register_pitch(previous, pitch_class);
      role = BassRole::PassingTone;
      allowed = chord_mask(*parsed);
    }

    float level = 76.0f;
    if (at_chord_start) {
      // A chord start is always required, even when it is a pickup, though the pickup keeps the
      // softer level.
      event.required = true;
      level = pickup ? 76.0f : 104.0f;
    } else if (!pickup) {
      event.required = is_half_bar_pulse(bar, onset);
      level = event.required ? 104.0f : 90.0f;
    }
    const sequencer::SongSection* section = sequencer::section_holding(song, event.start);
    event.chord = chord->id;
    if (section != nullptr) event.section = section->id;
    event.energy = section != nullptr ? section->energy : 10;

    const float raw = level / 127.0f * engine.bass_intensity;
    // A non-finite product becomes 0 instead of reaching the integer cast. A level of 104 at
    // bass_intensity 0.5 gives 52.
    const float base = std::isfinite(raw) ? std::round(std::clamp(raw, 0.0f, 1.0f) * 127.0f) : 0.0f;
    const std::uint8_t scaled =
        scale_velocity_for_section(static_cast<std::uint8_t>(base), event.energy);
    // With swing 0.2, required notes are scaled by 1.2 and the others by 0.9. The final clamp
    // keeps the velocity at 1 or more.
    const float accent = event.required ? swing : -0.5f * swing;
    event.velocity = static_cast<std::uint8_t>(std::clamp(
        std::round(static_cast<float>(scaled) * loudness * (1.0f + accent)), 1.0f, 127.0f));

    event.duration = 1;
    event.pitched = true;
    event.pitch = pitch;
    event.role = role;
    // The cap bounds the recipe's number before it is cast to the enum.
    event.articulation =
        static_cast<BassArticulation>(std::min<std::uint8_t>(recipe.bass_articulation, 7));
    notes.push_back({std::move(event), allowed});
    previous = pitch;
  }

  // Must come before the lengths are set, as it can reorder notes and change their pitches and
  // roles.
  if (mode == kWalkingMode) VL_TRY(walk_into_changes(song, clock, options.seed, notes));

  std::vector<BassEvent> events;
  events.reserve(notes.size());
  for (CatalogNote& note : notes) events.push_back(std::move(note.event));
  // Every event still has a duration of one tick here, so this call needs the complete line in its
  // final order.
  set_catalog_bass_lengths(song, recipe, profile, options, events);
  return events;
}

}  // namespace velloran::arranger
