/*
 * Finds the ticks where a catalog bass plays, and later gives the finished bass events their
 * lengths. collect_catalog_bass_onsets walks the bars of the clock, adds the recipe's steps and
 * then the pickups of each bar, and finally the chord starts, into one map from tick to a pickup
 * flag. The first entry on a tick stays, so this order decides whether a shared tick counts as a
 * pickup. set_catalog_bass_lengths sorts the events, drops exact copies and cuts each note against
 * the next note, the chord end and the song end.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_bass_onsets.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "arranger-core/accompaniment/catalog_composition/catalog_positions.hpp"
#include "arranger-core/accompaniment/phrase/catalog_phrasing.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

// Recipe value of a walking line, whose pickups lead into the next bar.
constexpr std::uint8_t kWalkingBassLine = 3;

// A sparse bass (mode 0) keeps the half-bar steps, and the second eighth
// of each half when chord starts do not already add onsets.
bool passes_bass_filter(std::uint8_t position, const CatalogBar& bar, BuiltinStyle style,
                        const CatalogRecipe& recipe, std::uint8_t bass_mode) {
  // The position tested here is the step's place in the pattern, not its tick, so moving the tick
  // for a small meter does not change what is kept.
  if (bass_mode != 0) return true;
  if (style == BuiltinStyle::Salsa) {
    if (position % 32 == 24) return true;
    // This step is kept only when the bar holds three pulses or fewer. With a pulse of 480, a bar
    // of 1440 passes and one of 1920 does not.
    if (position % 32 == 12 && 3 * bar.pulse >= bar.length) return true;
  }
  if (position % 16 == 0) return true;
  return position % 16 == 4 && recipe.chord_onsets == 0;
}

// The conditional covers the whole "or" expression: mode 0 gives one pickup in bars 3, 7, 11 and
// so on, and in the last bar. Mode 1 gives one in closing bars except the first, unless that is
// also the last, and none to a walking line. Higher modes give one or two.
std::uint64_t bass_pickup_count(const CatalogBar& bar, std::uint64_t index, const CatalogRecipe& recipe,
                                std::uint8_t bass_mode) {
  if (!bar.closing) return 0;
  const bool walking = recipe.bass_line_mode == kWalkingBassLine;
  switch (bass_mode) {
    case 0: return index % 4 == 3 || bar.last ? 1 : 0;
    case 1: return !walking && (bar.last || index > 0) ? 1 : 0;
    default: return walking || recipe.tom_fills != 0 ? 1 : 2;
  }
}

base::Result<void, GenerationError> check_onset_count(const CatalogBassOnsets& onsets) {
  if (onsets.size() <= kMaxCatalogBassOnsets) return {};
  return base::unexpected(GenerationError::options(
      fmt::format("catalog composition supports at most {} bass notes", kMaxCatalogBassOnsets)));
}

}  // namespace

// The recipe must be set; an empty one panics instead of returning an error.
base::Result<CatalogBassOnsets, GenerationError> collect_catalog_bass_onsets(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& controls,
    const CatalogClock& clock) {
  if (!catalog_recipe) base::panic("catalog branch");
  const BuiltinStyle style = *catalog_recipe;
  const auto code = static_cast<std::uint8_t>(style);
  const CatalogRecipe recipe = catalog_recipe_for_style(code);

  CatalogBassOnsets onsets;
  // An explicit bar list takes precedence over the counted grid.
  const std::uint64_t bar_count = clock.bars.empty() ? clock.bar_count : clock.bars.size();
  for (std::uint64_t index = 0; index < bar_count; ++index) {
    const CatalogBar bar = catalog_bar(clock, index);
    for (const CatalogStepTick& step : catalog_step_ticks(bar, recipe.pattern_bars, recipe.bass_steps)) {
      const std::uint64_t tick = small_meter_bass_position(song, clock, code, engine.groove_feel, step.tick);
      if (!passes_bass_filter(step.position, bar, style, recipe, controls.bass_mode)) continue;
      if (tick >= song.length_ticks) continue;
      // The phrasing may return no tick, which drops the step.
      const auto phrased = catalog_phrase_onset(song, style, controls.seed, bar, tick);
      if (phrased) onsets.try_emplace(*phrased, false);
    }

    const std::uint64_t count = bass_pickup_count(bar, index, recipe, controls.bass_mode);
    if (count > 0) {
      // The cells change with each pair of bars: bars 4 and 5 ask for block 1, half 0, and bars 6
      // and 7 for block 1, half 1.
      const CatalogStepPair cells =
          seeded_cell_pair(code, controls.seed, index / 4, (index / 2) % 2, controls.bass_mode);
      const std::array<std::uint8_t, 2> pair = {cells.first, cells.second};
      for (std::uint64_t k = 0; k < std::min<std::uint64_t>(count, 2); ++k) {
        // A walking line leads into the next bar from half a pulse before it.
        const std::uint64_t half_pulse = bar.pulse / 2;
        // With a bar of 1920 and a pulse of 480 a walking pickup falls at 1680. A walking line has
        // at most one pickup per bar, so ignoring k here causes no double. Other lines scale the
        // seeded cell by the pulse.
        const std::uint64_t offset =
            recipe.bass_line_mode == kWalkingBassLine
                ? (bar.length >= half_pulse ? bar.length - half_pulse : 0)
                : std::uint64_t{pair[k]} * bar.pulse / kCatalogStepsPerPulse;
        if (offset >= bar.length || bar.start + offset >= song.length_ticks) continue;
        // A pattern note already on this tick keeps its false flag, because try_emplace does not
        // overwrite.
        onsets.try_emplace(bar.start + offset, true);
      }
    }
    // Checking after each bar stops an overfull song early, before the map grows further.
    VL_TRY(check_onset_count(onsets));
  }

  if (recipe.chord_onsets != 0) {
    for (std::size_t i = 0; i < song.chords.size(); ++i) {
      const std::uint64_t start = song.chords[i].start_tick;
      if (start >= song.length_ticks) continue;
      // The first chord start is added in any case; later ones must begin a small-meter cell.
      if (i == 0 || is_small_meter_cell_start(song, start)) onsets.try_emplace(start, false);
    }
    VL_TRY(check_onset_count(onsets));
  }
  return onsets;
}

// Lengths depend on the next event's start, so sorting and removing copies must come first. A copy
// left in would leave the earlier note no gap and cut it to one tick.
void set_catalog_bass_lengths(const sequencer::Song& song, const CatalogRecipe& recipe,
                              const BassProfile& profile, const GenerationOptions& controls,
                              std::vector<BassEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const BassEvent& a, const BassEvent& b) { return a.start < b.start; });
  // Exact copies can only share a start, so they sit in one run.
  std::vector<BassEvent> unique;
  unique.reserve(events.size());
  for (BassEvent& event : events) {
    bool copy = false;
    // Walks back from the newest kept event and stops at the first different start, so only notes
    // on the same tick are compared.
    for (auto it = unique.rbegin(); it != unique.rend() && it->start == event.start; ++it) {
      if (*it == event) {
        copy = true;
        break;
      }
    }
    if (!copy) unique.push_back(std::move(event));
  }
  events = std::move(unique);

  const float reduction = bass_shaping(profile.feel).shortening;
  // At full intensity the factor is 1. With a reduction of 0.4 and intensity 0.5 it is 1 - 0.5 *
  // 0.4 = 0.8.
  const float shaping = 1.0f - (1.0f - controls.intensity) * reduction;
  for (std::size_t i = 0; i < events.size(); ++i) {
    BassEvent& event = events[i];
    std::uint64_t window_end = i + 1 < events.size() ? events[i + 1].start : song.length_ticks;
    if (const auto* chord = sequencer::chord_holding(song, event.start)) {
      window_end = std::min(window_end, sequencer::chord_end_tick(*chord));
    }
    // The comparison keeps the unsigned subtraction from wrapping when the window is empty.
    const std::uint64_t window = window_end > event.start ? window_end - event.start : 0;
    const std::uint64_t gap = window == 0 ? 1 : window;
    // A window of 480 with a gate of 90 percent gives 432, and a shaping of 0.8 brings it to
    // 345.6, rounded to 346.
    const std::uint64_t gated = gap * recipe.bass_gate_percent / 100;
    const float shaped = std::round(static_cast<float>(gated) * shaping);
    const std::uint64_t sounding = std::isfinite(shaped) && shaped > 1.0f ? static_cast<std::uint64_t>(shaped) : 1;
    // Two notes on one tick leave the first no gap at all; it still sounds.
    event.duration = std::max<std::uint64_t>(1, std::min(window, sounding));
  }
}

}  // namespace velloran::arranger
