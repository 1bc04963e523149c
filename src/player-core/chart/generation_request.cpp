/*
 * Turns a preset and the player's settings into a composed take. request_accompaniment picks a
 * style id, looks up its manifest, derives the generation options for the preset's instrument and
 * parses the chart. It then fits the tempo to the style's range, expands the song into a
 * performance and has the arranger compose the plan from both. The first step that fails ends the
 * request with its error text.
 */
#include "player-core/chart/generation_request.hpp"

#include <cmath>

#include "arranger-core/accompaniment/band/accompaniment_generator.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"
#include "player-core/chart/chart_grid.hpp"

namespace velloran::player {
namespace {

// A boundary value belongs to the tier above it: 0.335 gives 1 and 0.67 gives 2.
std::uint8_t density_tier(float density) {
  if (density < 0.335f) return 0;
  if (density < 0.67f) return 1;
  return 2;
}

// The planner inputs of the player's guitar: standard tuning, the first
// twelve frets, and the player's hand limits.
arranger::GuitarConfiguration player_guitar(std::uint32_t take, std::uint8_t hand, std::uint8_t capability) {
  arranger::GuitarConfiguration configuration;
  arranger::GuitarPlannerOptions& o = configuration.planner_options;
  o.seed = take;
  o.hand_parameter = 1;
  o.open_string_pitches = {40, 45, 50, 55, 59, 64};
  o.capo = 0;
  o.lowest_fret = 0;
  o.highest_fret = 12;
  o.maximum_fret_span = 4;
  o.minimum_sounding_strings = 3;
  o.intensity = 0.82f;
  o.fill = 0.35f;
  o.minimum_gate = 60;
  o.sweep_per_string = 6;
  o.pick_recovery_base = 45;
  o.pick_travel_per_string = 3;
  o.hand_shift_per_fret = 18;
  o.finger_change = 8;
  o.base_preparation = 8;
  o.loop_flag = 1;
  o.touch_mode = hand;
  // Bit 0 carries the capability; odd takes add 4 and even takes 6. Take 3 with the capability
  // gives 5, take 2 without it gives 6.
  o.playing_mode = static_cast<std::uint8_t>((capability & 1) | ((take % 2 == 1) ? 4 : 6));
  configuration.revision = arranger::kCatalogGuitarRevision;
  return configuration;
}

}  // namespace

std::optional<std::string> style_id_of(const ChartPreset& preset, const Settings& settings) {
  // The scene is checked even when a built-in style is chosen and the preset's scenes go unread,
  // so a scene above 2 fails in both cases.
  if (settings.scene > 2) return std::nullopt;
  if (settings.style >= kStyleGenreCount) return preset.scenes[settings.scene].style_id;
  return std::string(arranger::builtin_style_id(static_cast<arranger::BuiltinStyle>(settings.style)));
}

base::Result<arranger::GenerationOptions, std::string> build_generation_options(
    const ChartPreset& preset, const Settings& key, const arranger::StyleManifest& manifest) {
  // NaN fails these comparisons and is refused along with values outside 0 to 1.
  const auto in_unit = [](float v) { return v >= 0.0f && v <= 1.0f; };
  if (!in_unit(key.density) || !in_unit(key.effort)) return base::unexpected(std::string("Invalid hand position"));
  arranger::GenerationOptions options;
  options.intensity = key.effort;
  options.fill_level = key.density;
  // Falls from 0.34 at effort 0 to 0.16 at effort 1; effort 0.5 gives 0.25.
  options.humanize = 0.16f + 0.18f * (1.0f - key.effort);
  const std::uint8_t tier = density_tier(key.density);
  const auto hand = static_cast<std::uint8_t>(key.hand);
  switch (preset.instrument) {
    case InstrumentKind::Bass:
      options.bass_touch_mode = hand;
      options.bass_mode = tier;
      options.bass_variation = key.take;
      break;
    case InstrumentKind::Drums: {
      constexpr float kFillByTake[] = {1.0f, 0.5f, 0.83f, 0.67f};
      options.drum_touch_mode = hand;
      options.ghost_snare = 1;
      options.drum_variation = key.take;
      options.drum_mode = tier;
      // Replaces the plain density set above. Takes cycle through the four factors, so density 0.8
      // gives 0.4 on take 1 and again on take 5.
      options.fill_level = key.density * kFillByTake[key.take % 4];
      break;
    }
    case InstrumentKind::Guitar: {
      auto capability = arranger::guitar_capability_of(manifest);
      if (!capability) return base::unexpected(arranger::fmt_guitar_error(capability.error()));
      options.guitar_variation = key.take;
      options.guitar = player_guitar(key.take, hand, *capability ? 1 : 0);
      break;
    }
    // Handles whichever instrument has no case above. Intensity is fixed here and effort goes into
    // the touch byte instead: 0.5 becomes 127.5 and rounds to 128.
    default: {
      constexpr std::uint8_t kKeysHand[] = {1, 0, 2, 3};
      options.intensity = 0.5f;
      options.keyboard_touch =
          static_cast<std::uint8_t>(std::clamp(std::round(key.effort * 255.0f), 0.0f, 255.0f));
      options.keyboard_variation = key.take;
      // Hands 0 and 1 trade places, 2 and 3 stay as they are; the mask keeps the index inside the
      // table.
      options.articulation = kKeysHand[hand & 3];
      options.keyboard_mode = tier;
      break;
    }
  }
  return arranger::resolve_generation_dynamics(options);
}

base::Result<ComposedTake, std::string> request_accompaniment(const ChartPreset& preset, const Settings& key) {
  const auto style_id = style_id_of(preset, key);
  if (!style_id) return base::unexpected(std::string("Unknown scene"));
  const arranger::StyleRegistry& registry = arranger::global_style_registry();
  auto id = arranger::parse_style_id(*style_id);
  if (!id) return base::unexpected(arranger::fmt_style_registry_error(id.error()));
  auto found = arranger::lookup_style(registry, id->text);
  if (!found) return base::unexpected(arranger::fmt_style_registry_error(found.error()));
  const arranger::StyleManifest& manifest = **found;

  // The options are built before the chart is parsed, so a bad hand position is reported ahead of
  // a bad chart.
  arranger::GenerationOptions options = VL_TRY(build_generation_options(preset, key, manifest));
  ComposedTake take;
  take.song = VL_TRY(parse_chart_grid(key.chart, key.bpm));
  // Saved before the song's tempo may be lowered below, so the take still knows the tempo the
  // chart was parsed with.
  take.chart_tempo = take.song.tempo_bpm;
  const float tempo = take.song.tempo_bpm;
  if (tempo < manifest.tempo.minimum_bpm) {
    // Below the style's range the generator composes in slow practice.
    options.slow_practice = 1;
    options.slow_practice_revision = 1;
  } else if (!(tempo <= manifest.tempo.maximum_bpm)) {
    // Above the range the song itself is slowed: with a maximum of 160, a chart at 200 is composed
    // at 160 while chart_tempo stays 200. Below the range the tempo is left alone and only the
    // options change.
    take.song.tempo_bpm = manifest.tempo.maximum_bpm;
  }

  const sequencer::PerformanceSequence sequence{};
  // Has to follow the tempo change, because the performance is expanded from take.song and the
  // composer receives both.
  auto performed = sequencer::expand_performance(take.song, sequence);
  if (!performed) return base::unexpected(sequencer::fmt_sequence_error(performed.error()));
  take.performance = std::move(*performed);
  auto plan = arranger::compose_accompaniment(take.song, sequence, take.performance.song, manifest, options, nullptr);
  if (!plan) return base::unexpected(std::move(plan.error()));
  take.plan = std::move(*plan);
  return take;
}

}  // namespace velloran::player
