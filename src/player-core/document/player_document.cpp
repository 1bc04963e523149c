/*
 * Provides the built-in preset and the default settings and document derived from it, validates
 * documents against a preset, and computes channel gains for a kit mix. Validation goes from cheap
 * to costly: version, role and level first, then the limits of each take, and only then the chart
 * is parsed to learn its length in beats.
 */
#include "player-core/document/player_document.hpp"

#include <cmath>

#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "base/text.hpp"
#include "player-core/chart/chart_grid.hpp"

namespace velloran::player {
namespace {

constexpr std::string_view kKindNames[] = {"keys", "bass", "drums", "guitar"};
constexpr std::string_view kHandNames[] = {"natural", "first", "second", "third"};

bool in_unit(float value) { return value >= 0.0f && value <= 1.0f; }  // NaN fails

}  // namespace

std::string_view instrument_kind_name(InstrumentKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < 4 ? kKindNames[index] : std::string_view("keys");
}

std::string_view hand_position_name(HandPosition hand) {
  const auto index = static_cast<std::size_t>(hand);
  return index < 4 ? kHandNames[index] : std::string_view("natural");
}

std::string_view style_genre_name(std::uint8_t genre) {
  // A hard stop, not an error result, so callers must rule out kNoStyle first, as write_settings
  // does.
  if (genre >= kStyleGenreCount) base::panic("a style genre is 0..=53");
  return arranger::builtin_style_document_name(static_cast<arranger::BuiltinStyle>(genre));
}

ChartPreset builtin_chart_preset() {
  ChartPreset preset;
  // Entry 0 supplies the defaults in default_settings, and check_settings admits scene numbers 0
  // to 2, so the count here and that limit belong together.
  preset.scenes = {SceneEntry{"pop-ballad", 0.34f, 0.38f, 0}, SceneEntry{"jazz", 0.62f, 0.52f, 1},
                   SceneEntry{"rock", 0.72f, 0.82f, 2}};
  preset.chart = "Cmaj7 | Am7 | Dm7 G7 | Cmaj7";
  preset.bpm = 82;
  preset.instrument = InstrumentKind::Keys;
  return preset;
}

Settings default_settings(const ChartPreset& preset) {
  Settings settings;
  settings.chart = preset.chart;
  settings.bpm = preset.bpm;
  settings.scene = 0;
  settings.style = kNoStyle;
  settings.density = preset.scenes[0].density;
  settings.effort = preset.scenes[0].effort;
  return settings;
}

bool is_default_sound(const Sound& sound) {
  return sound.patch.is_direct() && !sound.bypass && sound.kit == KitMix{};
}

bool validate_sound(const Sound& sound, InstrumentKind kind) {
  // Drums use the channel mix and must keep the direct patch; other instruments may choose a patch
  // but must leave the kit at its default.
  if (kind == InstrumentKind::Drums) {
    if (!sound.patch.is_direct()) return false;
    for (const Channel& channel : sound.kit.channels) {
      if (channel.db < -60 || channel.db > 12 || channel.pan < -100 || channel.pan > 100) return false;
    }
    return true;
  }
  return sound.kit == KitMix{} && sound_design::is_valid_program_name(sound.patch);
}

bool check_settings(const Settings& settings, const ChartPreset& preset) {
  return settings.variations.size() <= kMaxVariations && settings.chart.size() <= kMaxChartBytes &&
         !base::trim_unicode_whitespace(settings.chart).empty() && settings.bpm >= kMinBpm &&
         settings.bpm <= kMaxBpm && settings.scene <= 2 && in_unit(settings.shaping.balance) &&
         in_unit(settings.shaping.ring) && in_unit(settings.effort) && in_unit(settings.density) &&
         validate_sound(settings.sound, preset.instrument);
}

Document new_performance_document(const ChartPreset& preset) {
  Document document;
  document.version = 1;
  document.role = preset.instrument;
  document.takes = {default_settings(preset), default_settings(preset)};
  document.alternate = false;
  document.level = 0.85f;
  document.follow = true;
  return document;
}

base::Result<void, std::string> validate_performance_document(const Document& document,
                                                              const ChartPreset& preset) {
  // These conditions match what new_performance_document sets, so a change of version must be made
  // in both.
  if (document.version != 1 || document.role != preset.instrument || !in_unit(document.level)) {
    return base::unexpected(std::string("Incompatible performance"));
  }
  for (const Settings& take : document.takes) {
    if (!check_settings(take, preset)) return base::unexpected(std::string("Invalid controls"));
    auto song = VL_TRY(parse_chart_grid(take.chart, take.bpm));
    // Whole quarters only, as the division rounds down: 1920 ticks at 480 per quarter make 4
    // beats, so an end of 4 passes and 5 is refused.
    const std::uint64_t beats = song.length_ticks / song.ticks_per_quarter;
    for (const Variation& variation : take.variations) {
      if (variation.beats.first >= variation.beats.end || variation.beats.end > beats) {
        return base::unexpected(std::string("Region outside the chart"));
      }
    }
  }
  return {};
}

std::array<std::pair<float, float>, kKitChannelCount> kit_channel_gains(const KitMix& kit) {
  bool any_solo = false;
  for (const Channel& channel : kit.channels) any_solo = any_solo || channel.solo;
  std::array<std::pair<float, float>, kKitChannelCount> gains{};
  for (std::size_t i = 0; i < kKitChannelCount; ++i) {
    const Channel& channel = kit.channels[i];
    // Mute wins over solo, but a muted solo channel still silences the channels without solo. A
    // level of -60 counts as off, where the formula below would leave a gain of 0.001.
    if (channel.mute || channel.db <= -60 || (any_solo && !channel.solo)) {
      gains[i] = {0.0f, 0.0f};
      continue;
    }
    // Converts decibels to amplitude: 0 gives 1 and -20 gives 0.1.
    const float a = std::pow(10.0f, static_cast<float>(std::min<int>(channel.db, 12)) / 20.0f);
    // Without the clamp, a pan of 127 would put a negative number under the first square root and
    // yield NaN.
    const float p = static_cast<float>(std::clamp<int>(channel.pan, -100, 100)) / 100.0f;
    // The squares of both gains add up to 2a², so power stays constant across the pan range:
    // centre gives 1 and 1 times a, full pan 0 and about 1.414.
    gains[i] = {std::sqrt(1.0f - p) * a, std::sqrt(1.0f + p) * a};
  }
  return gains;
}

}  // namespace velloran::player
