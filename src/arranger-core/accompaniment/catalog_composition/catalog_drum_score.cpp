/*
 * Composes the drum part of a catalog style and then loosens its timing. Bar by bar, pattern
 * strokes and pickups go into a map keyed by tick and voice, where later layers look at earlier
 * ones before they add to it. Once the map is complete, score_catalog_drum_hits turns it into
 * events with groove, velocity and length. humanize_catalog_drums is a separate pass over finished
 * events that shifts starts inside their bar, chord and section and varies the velocities.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_drum_score.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"
#include "arranger-core/accompaniment/performance/catalog_offgrid.hpp"
#include "arranger-core/accompaniment/performance/drum_feel.hpp"
#include "arranger-core/accompaniment/performance/drum_finishing.hpp"
#include "arranger-core/accompaniment/phrase/catalog_phrasing.hpp"
#include "base/result.hpp"
#include "rhythm-core/feel/humanize.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

// Index = drum voice 0..=9.
constexpr std::array<std::uint32_t, 10> kDrumHumanizeTags = {
    0x44525569, 0x4452556B, 0x44525567, 0x44525563, 0x44525561,
    0x4452557E, 0x4452557C, 0x44525560, 0x44525562, 0x4452557F};

// The ghost snare steps of a bar: odd bars answer a step later in the
// first half.
constexpr std::array<std::uint8_t, 2> kGhostStepsOdd = {14, 22};
constexpr std::array<std::uint8_t, 2> kGhostStepsEven = {6, 22};

// Velocity of a ghost stroke: 29790 / 65536 of the drum's base.
constexpr std::uint64_t kGhostVelocityNumerator = 29790;
constexpr std::uint64_t kGhostVelocityDenominator = 65536;

bool plays_every_cymbal_step(BuiltinStyle style) {
  return style == BuiltinStyle::Swing || style == BuiltinStyle::Bebop;
}

// Cool jazz shares the soft kick and snare of the other two styles, but not their rule of playing
// each cymbal step.
bool is_brushed_jazz(BuiltinStyle style) {
  return style == BuiltinStyle::Swing || style == BuiltinStyle::Bebop || style == BuiltinStyle::CoolJazz;
}

// The pickups a closing bar gets by drum mode; 0 for any other bar.
std::uint64_t pickup_count(const CatalogBar& bar, std::uint64_t index, std::uint8_t drum_mode) {
  if (!bar.closing) return 0;
  switch (drum_mode) {
    // Mode 0 places a pickup in bars 3, 7, 11 and so on, mode 1 in every second bar, and both in
    // the last bar. Higher modes return their own number, which the caller caps at two.
    case 0: return index % 4 == 3 || bar.last ? 1 : 0;
    case 1: return index % 2 == 1 || bar.last ? 1 : 0;
    default: return drum_mode;
  }
}

// Recipes with tom fills decide first; the style list matters only for the rest. A dense cymbal
// lane opens the hi-hat so that the pickup stands out from the closed strokes.
std::uint8_t pickup_voice(const CatalogRecipe& recipe, BuiltinStyle style, bool dense) {
  if (recipe.tom_fills != 0) {
    return style == BuiltinStyle::Bluegrass ? drum_voice::kHiHatPedal : drum_voice::kLowTom;
  }
  switch (style) {
    case BuiltinStyle::Trap:
    case BuiltinStyle::House:
    case BuiltinStyle::Techno:
    case BuiltinStyle::Trance:
      return dense ? drum_voice::kOpenHiHat : drum_voice::kClosedHiHat;
    default:
      return drum_voice::kSnare;
  }
}

// Starting level of a voice before ghost, engine, section and intensity scaling. The jazz test
// comes before the tom fill test, so those styles keep 46 and 64 whatever their recipe says.
std::uint64_t base_velocity(std::uint8_t voice, BuiltinStyle style, const CatalogRecipe& recipe) {
  switch (voice) {
    case drum_voice::kKick:
      if (is_brushed_jazz(style)) return 46;
      return recipe.tom_fills != 0 ? 70 : 102;
    case drum_voice::kSnare:
      if (is_brushed_jazz(style)) return 64;
      return recipe.tom_fills != 0 ? 70 : 102;
    case drum_voice::kClosedHiHat:
    case drum_voice::kOpenHiHat:
    case drum_voice::kHiHatPedal:
      return 62;
    case drum_voice::kRide:
    case drum_voice::kCrash:
      return 66;
    default:
      return 78;
  }
}

// A value that is not finite becomes 1, since converting it to an integer would be undefined.
std::uint8_t clamp_velocity(float value) {
  if (!std::isfinite(value)) return 1;
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 1.0f, 127.0f));
}

// The intensity's shaping of a hit: louder overall with intensity, accents
// spread away from the other hits above half intensity.
float accent_shape(float intensity, float spread, bool accent) {
  // With spread 0.4 and intensity 1, k is 0.2, so accents scale by 1.2 and other hits by 0.9. At
  // intensity 0.5 both are equal, and below it k turns negative and accents come out softer than
  // the rest.
  const float k = spread * (intensity - 0.5f);
  return (0.4f + 0.6f * std::sqrt(intensity)) * (accent ? 1.0f + k : 1.0f - k / 2.0f);
}

// Both ends of the range count. The limits stop at 0 and at the largest tick instead of wrapping,
// and the scan relies on the map being ordered by tick first.
bool hit_within(const CatalogHitMap& hits, std::uint8_t voice, std::uint64_t tick, std::uint64_t reach) {
  const std::uint64_t low = tick > reach ? tick - reach : 0;
  const std::uint64_t high = tick > std::numeric_limits<std::uint64_t>::max() - reach
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : tick + reach;
  for (auto it = hits.lower_bound({low, 0}); it != hits.end() && it->first.tick <= high; ++it) {
    if (it->first.voice == voice) return true;
  }
  return false;
}

// The key holds tick and voice, so this counts the different voices sounding on the tick.
std::size_t hits_at(const CatalogHitMap& hits, std::uint64_t tick) {
  std::size_t count = 0;
  for (auto it = hits.lower_bound({tick, 0}); it != hits.end() && it->first.tick == tick; ++it) ++count;
  return count;
}

std::uint64_t bar_end(const CatalogBar& bar) { return bar.start + bar.length; }

}  // namespace

// A voice beyond the table shares the tag of voice 0, so the lookup cannot run out of bounds.
std::uint32_t drum_humanize_tag(std::uint8_t voice) {
  return voice < kDrumHumanizeTags.size() ? kDrumHumanizeTags[voice] : kDrumHumanizeTags[0];
}

// Compares neighbours in the recipe's list: steps 0, 2, 4 are dense, and 0, 4, 8 are not. A list
// with fewer than two steps is not dense.
bool catalog_cymbal_lane_dense(const CatalogRecipe& recipe) {
  const auto& steps = recipe.cymbal_steps;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    if (std::abs(int{steps[i]} - int{steps[i - 1]}) <= 2) return true;
  }
  return false;
}

// The layers go in a fixed order: kick, snare, cymbal, ghosts, extra hits. Ghosts must follow the
// first three, because they look at the strokes already in the map; extra hits come later and do
// not affect them.
void lay_catalog_drum_bar(CatalogHitMap& hits, const CatalogRecipe& recipe, BuiltinStyle style,
                          const CatalogBar& bar, const sequencer::Song& song,
                          const GenerationOptions& controls) {
  const std::uint64_t song_end = song.length_ticks;

  for (const CatalogStepTick& step : catalog_step_ticks(bar, recipe.pattern_bars, recipe.kick_steps)) {
    // Only the kick passes through the phrasing, which may move a stroke or drop it.
    const auto tick = catalog_phrase_tick(style, controls.seed, bar, step.tick);
    if (!tick || *tick >= song_end) continue;
    insert_catalog_hit(hits, *tick, catalog_hit_word(drum_voice::kKick, drum_articulation::kPlain, false, true));
  }
  for (const CatalogStepTick& step : catalog_step_ticks(bar, recipe.pattern_bars, recipe.snare_steps)) {
    if (step.tick >= song_end) continue;
    insert_catalog_hit(hits, step.tick,
                       catalog_hit_word(drum_voice::kSnare, recipe.snare_articulation, false, true));
  }
  // A sparse drummer keeps the cymbal on the pulse; the jazz ride swings
  // through every step regardless.
  const bool every_step = plays_every_cymbal_step(style) || controls.drum_mode != 0;
  for (const CatalogStepTick& step : catalog_step_ticks(bar, recipe.pattern_bars, recipe.cymbal_steps)) {
    // With drum mode 0 and a style outside swing and bebop, cymbal steps between the pulses are
    // left out.
    if (!every_step && step.position % kCatalogStepsPerPulse != 0) continue;
    if (step.tick >= song_end) continue;
    insert_catalog_hit(hits, step.tick,
                       catalog_hit_word(recipe.cymbal_voice, drum_articulation::kPlain, false, false));
  }

  if (controls.ghost_snare == 1) {
    const auto& pattern = bar.ordinal % 2 == 1 ? kGhostStepsOdd : kGhostStepsEven;
    const std::vector<std::uint8_t> steps(pattern.begin(), pattern.end());
    const std::uint64_t one_step = bar.pulse / kCatalogStepsPerPulse;
    // The odd or even pattern is already chosen by the bar's ordinal, so the steps are laid out as
    // a pattern of one bar. A longer pattern length would skip them in some bars.
    for (const CatalogStepTick& step : catalog_step_ticks(bar, 1, steps)) {
      if (step.tick >= song_end) continue;
      // A ghost never crowds a snare stroke or a tick two limbs already hold.
      if (hit_within(hits, drum_voice::kSnare, step.tick, one_step) || hits_at(hits, step.tick) >= 2) continue;
      insert_catalog_hit(hits, step.tick,
                         catalog_hit_word(drum_voice::kSnare, drum_articulation::kGhost, false, false));
    }
  }

  for (const CatalogExtraHit& extra : recipe.extra_hits) {
    // A sparse drummer leaves out ghosted extras, except in recipes with tom fills.
    if (extra.articulation == drum_articulation::kGhost && controls.drum_mode == 0 &&
        recipe.tom_fills == 0) {
      continue;
    }
    // Passing the one step through catalog_step_ticks gives extras the same bar selection and
    // group repeats as the main lanes.
    for (const CatalogStepTick& step : catalog_step_ticks(bar, recipe.pattern_bars, {extra.step})) {
      if (step.tick >= song_end) continue;
      insert_catalog_hit(hits, step.tick,
                         catalog_hit_word(extra.voice, extra.articulation, false,
                                          extra.articulation == drum_articulation::kAccent));
    }
  }
}

// Adds one pickup to a bar already laid out. Without a dense cymbal lane it goes straight in;
// otherwise it may move off a stroke of the same voice and replace a close one, so the number of
// hits can stay the same.
void place_catalog_pickup(CatalogHitMap& hits, const CatalogBar& bar, const sequencer::Song& song,
                          std::uint64_t tick, CatalogHitWord word, bool dense_cymbals) {
  const std::uint8_t voice = catalog_hit_voice(word);
  if (!dense_cymbals) {
    insert_catalog_hit(hits, tick, word);
    return;
  }
  const std::uint64_t quarter_pulse = bar.pulse / 4;
  if (hits.contains({tick, voice})) {
    // A new place must lie inside the bar and the song, off the pulse, and be free for this voice.
    const auto usable = [&](std::uint64_t candidate) {
      return candidate >= bar.start && candidate < bar_end(bar) && candidate < song.length_ticks &&
             (bar.pulse == 0 || (candidate - bar.start) % bar.pulse != 0) &&
             !hits.contains({candidate, voice});
    };
    // Tries a quarter pulse later, then a quarter pulse earlier. With a pulse of 480, a taken tick
    // 1680 in a bar from 0 to 1920 moves to 1800, or to 1560 if that fails. If neither fits, the
    // tick stays.
    if (usable(tick + quarter_pulse)) {
      tick += quarter_pulse;
    } else if (tick >= quarter_pulse && usable(tick - quarter_pulse)) {
      // From here on tick is the moved position, so the search below looks around the new place.
      // The test before it keeps the subtraction from wrapping.
      tick -= quarter_pulse;
    }
  }

  // The nearest ordinary off-pulse stroke of the same drum makes way, so
  // the pickup does not double it.
  const CatalogGrid grid{bar.start, bar.pulse};
  const std::uint64_t low = tick > quarter_pulse ? tick - quarter_pulse : 0;
  auto nearest = hits.end();
  std::uint64_t nearest_distance = std::numeric_limits<std::uint64_t>::max();
  for (auto it = hits.lower_bound({low, 0}); it != hits.end() && it->first.tick <= tick + quarter_pulse;
       ++it) {
    if (!catalog_offgrid_near(grid, tick, voice, it->first, it->second)) continue;
    const std::uint64_t distance = it->first.tick > tick ? it->first.tick - tick : tick - it->first.tick;
    // The strict comparison keeps the earlier stroke when two lie equally far away.
    if (distance < nearest_distance) {
      nearest = it;
      nearest_distance = distance;
    }
  }
  // Erasing waits until the scan is over, so the loop does not step from an erased iterator, and
  // comes before the insert, so the new pickup cannot be the one removed.
  if (nearest != hits.end()) hits.erase(nearest);
  insert_catalog_hit(hits, tick, word);
}

// Returns the scored but not yet humanized events, or an error when the map grows past its limit.
// An empty recipe panics.
base::Result<std::vector<DrumEvent>, GenerationError> compose_catalog_drum_score(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& controls,
    const CatalogClock& clock) {
  if (!catalog_recipe) base::panic("catalog branch");
  const BuiltinStyle style = *catalog_recipe;
  const CatalogRecipe recipe = catalog_recipe_for_style(static_cast<std::uint8_t>(style));
  const bool dense = catalog_cymbal_lane_dense(recipe);
  // One word serves all pickups of the song: plain strokes in a dense lane and ghosts elsewhere,
  // flagged as pickup and without accent.
  const CatalogHitWord pickup = catalog_hit_word(
      pickup_voice(recipe, style, dense), dense ? drum_articulation::kPlain : drum_articulation::kGhost,
      true, false);

  CatalogHitMap hits;
  const std::uint64_t bar_count = clock.bars.empty() ? clock.bar_count : clock.bars.size();
  for (std::uint64_t index = 0; index < bar_count; ++index) {
    const CatalogBar bar = catalog_bar(clock, index);
    lay_catalog_drum_bar(hits, recipe, style, bar, song, controls);

    const std::uint64_t count = pickup_count(bar, index, controls.drum_mode);
    if (count > 0) {
      // The two bars of a half share their pair: bars 4 and 5 ask for block 1, half 0, and bars 6
      // and 7 for block 1, half 1.
      const CatalogStepPair pair = seeded_step_pair(controls.seed, index / 4, (index / 2) % 2);
      const std::array<std::uint8_t, 2> steps = {pair.first, pair.second};
      for (std::uint64_t k = 0; k < std::min<std::uint64_t>(count, 2); ++k) {
        // A dense lane keeps its pickups on the eighth-step grid of its strokes.
        const std::uint64_t step = dense ? steps[k] & ~1u : steps[k];
        // A dense lane clears the lowest bit of the step, so 29 becomes 28; at 8 steps to a pulse
        // of 480 that is 1680 ticks into the bar.
        const std::uint64_t offset = step * bar.pulse / kCatalogStepsPerPulse;
        if (offset >= bar.length || bar.start + offset >= song.length_ticks) continue;
        place_catalog_pickup(hits, bar, song, bar.start + offset, pickup, dense);
      }
    }
    // Tested after each bar, so an overfull song fails before the remaining bars are laid out.
    if (hits.size() > kMaxCatalogDrumHits) {
      return base::unexpected(GenerationError::options(
          fmt::format("catalog composition supports at most {} drum notes", kMaxCatalogDrumHits)));
    }
  }

  // Scoring waits for the whole map, because a pickup may still remove a stroke that was laid
  // before it.
  std::vector<DrumEvent> events = score_catalog_drum_hits(hits, song, engine, clock, style, recipe, controls);
  normalise_drum_events(events);
  return events;
}

std::vector<DrumEvent> score_catalog_drum_hits(const CatalogHitMap& hits, const sequencer::Song& song,
                                               const StyleEngineSettings& engine,
                                               const CatalogClock& clock, BuiltinStyle style,
                                               const CatalogRecipe& recipe,
                                               const GenerationOptions& controls) {
  std::vector<DrumEvent> events;
  // An empty song must leave here, since length_ticks - 1 below would wrap.
  if (song.length_ticks == 0) return events;
  events.reserve(hits.size());
  const float intensity = controls.intensity;
  const float length_factor = fill_shortening(engine.drum_feel);
  const float spread = fill_accent_spread(engine.drum_feel);

  for (const auto& [key, word] : hits) {
    const std::uint8_t voice = catalog_hit_voice(word);
    const std::uint8_t articulation = catalog_hit_articulation(word);
    const bool accent = catalog_hit_accent(word);
    // The groove may push a late hit to the song's end; the cap leaves it at least one tick to
    // sound. Chord and section are then looked up at this moved start, not at the written tick.
    const std::uint64_t start =
        std::min(catalog_groove_tick(clock, song, engine, key.tick), song.length_ticks - 1);

    DrumEvent event;
    if (const auto* chord = sequencer::chord_holding(song, start)) event.chord_id = chord->id;
    if (const auto* section = sequencer::section_holding(song, start)) {
      event.section_id = section->id;
      event.energy = section->energy;
    } else {
      // Outside any section the energy is 10, whose velocity factor is 1.00, so the level stays
      // unscaled.
      event.energy = 10;
    }

    std::uint64_t base = base_velocity(voice, style, recipe);
    // A snare base of 102 drops to 46 as a ghost and to 76 as a plain pickup. A pickup that is
    // itself a ghost takes only the ghost reduction.
    if (articulation == drum_articulation::kGhost) {
      base = base * kGhostVelocityNumerator / kGhostVelocityDenominator;
    } else if (catalog_hit_pickup(word)) {
      base = base * 3 / 4;
    }
    const float level = static_cast<float>(base) * engine.drum_intensity / 127.0f;
    // The level is held between 0 and 1 before it returns to the velocity scale, so the conversion
    // to eight bits stays in range. Base 102 at drum intensity 0.8 gives 82.
    const float scaled = std::isfinite(level) ? std::round(std::clamp(level, 0.0f, 1.0f) * 127.0f) : 0.0f;
    const std::uint8_t sectioned =
        scale_velocity_for_section(static_cast<std::uint8_t>(scaled), event.energy);
    // The section factor comes before the intensity shaping, and both round, so swapping them
    // could change results. Both also hold the value between 1 and 127.
    event.velocity = clamp_velocity(static_cast<float>(sectioned) * accent_shape(intensity, spread, accent));

    // One step of the hit's own bar; cymbals ring for half a pulse.
    const CatalogBar bar = catalog_bar_at(clock, key.tick);
    const std::uint64_t span = voice == drum_voice::kRide || voice == drum_voice::kCrash
                                   ? bar.pulse / 2
                                   : bar.pulse / kCatalogStepsPerPulse;
    // With a span of 60, a length factor of 0.5 and intensity 0.5, the length is 60 * 0.75 = 45.
    // At full intensity the span is kept.
    const float length = std::round(static_cast<float>(span) * (1.0f - length_factor * (1.0f - intensity)));
    const std::uint64_t rounded = std::isfinite(length) && length > 1.0f ? static_cast<std::uint64_t>(length) : 1;
    event.start = start;
    // The start is at most length_ticks - 1, so the remaining room is at least one tick and no
    // event gets a zero length.
    event.duration = std::min(rounded, song.length_ticks - start);
    event.accent = accent;
    event.fill = false;
    event.articulation = articulation;
    event.voice = voice;
    events.push_back(std::move(event));
  }
  return events;
}

// Shifts a tick by timing noise but keeps it in the overlap of its bar, chord and section. A hit
// can thus not slip into a neighbouring chord or section.
std::uint64_t catalog_humanized_onset(const CatalogClock& clock, const sequencer::Song& song,
                                      const PerformanceTouch& touch, std::uint64_t tick) {
  const CatalogBar bar = catalog_bar_at(clock, tick);
  std::uint64_t window_start = bar.start;
  std::uint64_t window_end = std::min(song.length_ticks, bar_end(bar));
  // A tick on a pulse of its bar, or on the start of its chord or section, counts as anchored and
  // is passed to the noise as locked.
  bool anchored = bar.pulse != 0 && tick >= bar.start && (tick - bar.start) % bar.pulse == 0;
  if (const auto* chord = sequencer::chord_holding(song, tick)) {
    window_start = std::max(window_start, chord->start_tick);
    window_end = std::min(window_end, sequencer::chord_end_tick(*chord));
    anchored = anchored || chord->start_tick == tick;
  }
  if (const auto* section = sequencer::section_holding(song, tick)) {
    window_start = std::max(window_start, section->start_tick);
    window_end = std::min(window_end, section->end_tick);
    anchored = anchored || section->start_tick == tick;
  }
  // An empty window has no valid position, and the clamp below needs its lower bound not to exceed
  // its upper one.
  if (window_start >= window_end) return window_start;
  // Only the lock bit of the position code reaches the timing noise.
  const bool locked = anchored || song.ticks_per_quarter / 4 >= window_end - window_start;
  const std::int64_t offset = rhythm::humanize_timing_offset(touch.humanize, tick, locked);
  // The wider type holds an unsigned tick plus a negative offset without wrapping; a sum below
  // zero is then clamped to the window's start.
  const __int128 moved = static_cast<__int128>(tick) + offset;
  // The window's end is exclusive, so a window from 1920 to 2880 allows ticks up to 2879.
  return static_cast<std::uint64_t>(
      std::clamp<__int128>(moved, window_start, static_cast<__int128>(window_end) - 1));
}

// Changes the events in place: start first, then duration from the new start, then velocity.
void humanize_catalog_drums(const sequencer::Song& song, const StyleEngineSettings& engine,
                            const GenerationOptions& controls, std::vector<DrumEvent>& events,
                            const CatalogClock& clock) {
  const PerformanceTouch touch = build_performance_touch(song, engine, controls);
  for (DrumEvent& event : events) {
    const std::uint64_t old_start = event.start;
    const std::uint64_t start = catalog_humanized_onset(clock, song, touch, old_start);
    std::uint64_t end = song.length_ticks;
    if (event.fill) {
      // A fill must end with its section. The section is looked up at the old start, the same tick
      // from which the new start was derived.
      if (const auto* section = sequencer::section_holding(song, old_start)) end = section->end_tick;
    }
    const std::uint64_t room = end > start ? end - start : 0;
    event.start = start;
    // The duration is only ever shortened to the room left, but stays at least one tick even when
    // there is none.
    event.duration = std::max<std::uint64_t>(1, std::min(event.duration, room));
    // Velocity noise is given the start before the shift, together with a tag per voice, so it
    // does not depend on how far the timing moved.
    event.velocity = rhythm::humanize_velocity(touch.humanize, event.velocity, engine.drum_velocity_variation,
                                               old_start, drum_humanize_tag(event.voice),
                                               event.articulation == drum_articulation::kGhost ? 1 : 0);
  }
  // Shifts can swap neighbouring hits, so the order by start is restored. The stable sort keeps
  // hits on the same tick in their former order.
  std::stable_sort(events.begin(), events.end(),
                   [](const DrumEvent& a, const DrumEvent& b) { return a.start < b.start; });
}

}  // namespace velloran::arranger
