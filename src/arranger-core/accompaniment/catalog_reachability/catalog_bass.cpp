#include "arranger-core/accompaniment/catalog_reachability/catalog_bass.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "arranger-core/accompaniment/catalog_composition/catalog_bass_onsets.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_profile.hpp"
#include "arranger-core/accompaniment/generate/engine/song_lookup.hpp"
#include "arranger-core/bassline/walking_contour.hpp"
#include "base/result.hpp"
#include "harmony-core/note/chord.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kPickupTag = 0x50495443;  // "PITC"
constexpr std::uint64_t kWalkTag = 0x57414C4B;    // "WALK"
constexpr std::uint64_t kApproachTag = 0x21A0A222800000ULL;

constexpr std::uint8_t kRootFifth = 1;
constexpr std::uint8_t kOctave = 2;
constexpr std::uint8_t kWalking = 3;
constexpr std::uint8_t kBrokenChord = 4;
constexpr std::uint8_t kAnticipatedRootFifth = 5;

double unit_draw(std::uint64_t group, std::uint64_t seed, std::uint64_t salt) {
  const std::uint64_t mixed = rhythm::splitmix64_finalize((group * kGolden) ^ seed ^ salt);
  return static_cast<double>(mixed >> 11) * 0x1.0p-53;
}

std::size_t draw_index(double u, std::size_t count) {
  return std::min(static_cast<std::size_t>(std::floor(u * static_cast<double>(count))), count - 1);
}

std::uint8_t level_velocity(float level, float bass_intensity) {
  const float value = level / 127.0f * bass_intensity;
  if (!std::isfinite(value)) return 0;
  return static_cast<std::uint8_t>(std::round(std::clamp(value, 0.0f, 1.0f) * 127.0f));
}

// One composed note with what the walking contour may do with it.
struct Placed {
  BassEvent event;
  std::uint16_t allowed = 0;
  std::uint64_t chord_end = 0;
  std::uint64_t group = 0;  // ordinal / 4 of the bar holding the onset
};

}  // namespace

base::Result<std::vector<BassEvent>, GenerationError> compose_catalog_bass(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& controls,
    const CatalogClock& clock) {
  if (!catalog_recipe) base::panic("catalog branch");
  const CatalogRecipe recipe = catalog_recipe_for_style(static_cast<std::uint8_t>(*catalog_recipe));
  const CatalogBassOnsets onsets =
      VL_TRY(collect_catalog_bass_onsets(song, engine, catalog_recipe, controls, clock));

  const BassShaping shaping = bass_shaping(static_cast<BassFeel>(engine.bass_feel));
  const float intensity = controls.intensity;
  const float loudness = 0.4f + 0.6f * std::sqrt(intensity);
  const float swing = shaping.accent_swing * (intensity - 0.5f);
  const std::uint8_t mode = recipe.bass_line_mode;
  const std::uint64_t seed = controls.seed;

  std::vector<Placed> placed;
  std::uint8_t previous = 36;
  for (const auto& [onset, pickup] : onsets) {
    const sequencer::SongChord* chord = chord_holding(song, onset);
    if (chord == nullptr) continue;
    auto parsed = harmony::parse_chord_symbol(chord->symbol);
    if (!parsed || parsed->intervals.empty()) continue;
    const std::vector<std::uint8_t>& tones = parsed->intervals;
    const std::size_t count = tones.size();
    const std::uint64_t chord_start = chord->start_tick;
    const std::uint64_t chord_end = chord_end_tick(*chord);
    const bool at_start = onset == chord_start;

    std::uint64_t start = onset;
    if (!at_start) {
      const std::uint64_t grooved = catalog_groove_tick(clock, song, engine, onset);
      start = std::clamp(grooved, chord_start, chord_end > chord_start ? chord_end - 1 : chord_start);
    }
    const CatalogBar bar = catalog_bar_at(clock, onset);
    const std::uint64_t step = catalog_step_index(bar, onset);
    const bool second_half = (step & 4) != 0;
    const bool odd_pulse = (step & 8) != 0;
    const std::uint64_t pulse = step / 8;
    const std::uint64_t group = bar.ordinal / 4;

    std::size_t tone = 0;
    if (!at_start) {
      if (pickup) {
        const std::uint64_t salt = std::rotl(step + kPickupTag, 23);
        tone = draw_index(unit_draw(group, seed, salt), count);
      } else if (mode == kRootFifth || mode == kAnticipatedRootFifth) {
        tone = pulse & 2;
      } else if (mode == kWalking) {
        static constexpr std::size_t kWalk[4] = {0, 1, 2, 1};
        tone = kWalk[pulse % 4];
      } else if (mode == kBrokenChord) {
        tone = (pulse + bar.ordinal / 4) % count;
      }
      tone %= count;
    }

    const std::uint8_t bass_class =
        parsed->bass != harmony::kNoPitchClass ? parsed->bass : parsed->root;
    std::uint8_t pitch_class =
        tone == 0 ? bass_class : static_cast<std::uint8_t>((parsed->root + tones[tone]) % 12);
    std::uint8_t pitch = nearest_register_pitch(previous, pitch_class);
    BassRole role = BassRole::PassingTone;
    if (!(pickup && !at_start)) {
      static constexpr BassRole kByTone[3] = {BassRole::Root, BassRole::Third, BassRole::Fifth};
      role = tone < 3 ? kByTone[tone] : BassRole::PassingTone;
    }
    std::uint16_t allowed = pitch_class_mask(pitch);

    if (mode == kOctave && !at_start && second_half) {
      pitch = static_cast<std::uint8_t>(nearest_register_pitch(35, bass_class) + 12);
      if (!pickup) role = BassRole::Octave;
      allowed = pitch_class_mask(pitch);
    }
    if (mode == kWalking && odd_pulse && !at_start) {
      const std::uint64_t salt = std::rotl(pulse + kWalkTag, 23);
      const std::size_t pick = draw_index(unit_draw(group, seed, salt), count);
      pitch_class = static_cast<std::uint8_t>((parsed->root + tones[pick]) % 12);
      pitch = nearest_register_pitch(previous, pitch_class);
      role = BassRole::PassingTone;
      allowed = 0;
      for (const std::uint8_t interval : tones) {
        allowed |= pitch_class_mask(static_cast<std::uint8_t>((parsed->root + interval) % 12));
      }
    }

    float level = 76.0f;
    bool required = false;
    if (at_start) {
      level = pickup ? 76.0f : 104.0f;
      required = true;
    } else if (!pickup) {
      required = is_half_bar_pulse(bar, onset);
      level = required ? 104.0f : 90.0f;
    }

    const sequencer::SongSection* section = section_holding(song, start);
    BassEvent event;
    event.chord = chord->id;
    if (section != nullptr) event.section = section->id;
    event.energy = section != nullptr ? section->energy : 10;
    event.start = start;
    event.duration = 1;
    event.pitched = true;
    event.pitch = pitch;
    event.required = required;
    event.role = role;
    event.articulation = static_cast<BassArticulation>(recipe.bass_articulation);
    const std::uint8_t base = level_velocity(level, engine.bass_intensity);
    const std::uint8_t scaled = scale_velocity_for_section(base, event.energy);
    const float accent = required ? swing : -0.5f * swing;
    event.velocity = static_cast<std::uint8_t>(std::clamp(
        std::round(static_cast<float>(scaled) * loudness * (1.0f + accent)), 1.0f, 127.0f));

    previous = pitch;
    placed.push_back({std::move(event), allowed, chord_end, group});
  }

  if (mode == kWalking && !placed.empty()) {
    for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
      Placed& earlier = placed[i];
      const Placed& later = placed[i + 1];
      if (earlier.event.chord == later.event.chord) continue;
      if (earlier.event.role == BassRole::Root || later.event.start != earlier.chord_end) continue;
      const std::uint64_t group = catalog_bar_at(clock, earlier.event.start).ordinal / 4;
      const auto coin = static_cast<int>(std::floor(unit_draw(group, seed, kApproachTag) * 2.0));
      const int target = later.event.pitch % 12;
      const auto approach_class = static_cast<std::uint8_t>((target + (coin == 1 ? 1 : 11)) % 12);
      earlier.event.pitch = nearest_register_pitch(earlier.event.pitch, approach_class);
      earlier.event.role = BassRole::Approach;
      earlier.allowed = 0;
      for (const int offset : {10, 11, 1, 2}) {
        earlier.allowed |= pitch_class_mask(static_cast<std::uint8_t>((target + offset) % 12));
      }
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      if (a.event.start != b.event.start) return a.event.start < b.event.start;
      return a.event.pitch < b.event.pitch;
    });
    std::vector<std::uint8_t> written;
    std::vector<std::uint16_t> allowed;
    std::vector<bool> approach;
    for (const Placed& p : placed) {
      written.push_back(p.event.pitch);
      allowed.push_back(p.allowed);
      approach.push_back(p.event.role == BassRole::Approach);
    }
    auto contour = walking_contour(written, allowed, approach, kCatalogBassLow, kCatalogBassHigh);
    if (!contour) return base::unexpected(GenerationError::bass_line(contour.error()));
    for (std::size_t i = 0; i < placed.size(); ++i) placed[i].event.pitch = (*contour)[i];
  }

  std::vector<BassEvent> events;
  events.reserve(placed.size());
  for (Placed& p : placed) events.push_back(std::move(p.event));
  const BassProfile profile = build_bass_profile(song, engine, std::nullopt, controls);
  set_catalog_bass_lengths(song, recipe, profile, controls, events);
  return events;
}

}  // namespace velloran::arranger
