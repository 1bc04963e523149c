/*
 * Prepares generation options: one function derives a variant from a base set, one fills in the
 * block of resolved dynamics, and one checks everything before generation. Validation calls the
 * resolving step itself and returns its copy, so callers should carry on with the returned
 * options. The options passed in are never changed.
 */
#include "arranger-core/accompaniment/performance/option_resolution.hpp"

#include <cmath>

#include <fmt/format.h>

#include "arranger-core/accompaniment/band/guitar_capture_validation.hpp"
#include "arranger-core/accompaniment/generator_services.hpp"
#include "rhythm-core/feel/groove_feel.hpp"

namespace velloran::arranger {

namespace {

constexpr std::uint8_t kMaxPlayerScene = 2;

// Maps 0 to 0.0, 128 to about 0.502 and 255 to exactly 1.0.
float fill_from_byte(std::uint8_t value) { return static_cast<float>(value) / 255.0f; }

bool unit_interval(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

}  // namespace

GenerationOptions default_generation_options() { return GenerationOptions{}; }

GenerationOptions resolve_generation_dynamics(const GenerationOptions& options) {
  GenerationOptions resolved = options;
  // Without a block to fill, the options come back unchanged.
  if (!resolved.resolved) return resolved;
  // Inputs are read from options and results written only to the block. The plain intensity and
  // fill_level stay unscaled, so resolving twice does not apply the touch twice.
  ResolvedDynamics& block = *resolved.resolved;
  block.resolved_kind = options.groove_kind;
  block.resolved_value = options.groove_value;
  block.resolved_seed = options.seed + options.seed_offset;
  block.resolved_intensity =
      scale_intensity_by_touch(options.touch, options.energy_mode, options.intensity);
  // An explicit fill byte takes precedence over fill_level.
  block.resolved_fill =
      options.explicit_fill ? fill_from_byte(*options.explicit_fill) : options.fill_level;
  return resolved;
}

// Unlike the resolving step, this writes the scaled intensity into the ordinary field, so deriving
// again from the result scales it again. A resolved block copied along keeps its earlier values
// until the result is resolved or validated.
GenerationOptions derive_generation_options(const GenerationOptions& options,
                                            std::uint32_t seed_offset,
                                            std::uint8_t energy_mode, TouchInput touch) {
  GenerationOptions derived = options;
  derived.seed = options.seed + seed_offset;
  derived.intensity = scale_intensity_by_touch(touch.touch, energy_mode, options.intensity);
  if (touch.fill) derived.fill_level = fill_from_byte(*touch.fill);
  // Control entries are not inherited; the derived set starts with none.
  derived.control_entries = {};
  // A scene that was absent becomes present with the neutral scene 0.
  for (auto& scene : derived.player_scenes) scene = scene.value_or(0);
  return derived;
}

// Checks run in order and the first failure is returned, so a caller sees one problem at a time.
base::Result<GenerationOptions, GenerationError> validate_generation_options(
    const GenerationOptions& options) {
  for (const auto& scene : options.player_scenes) {
    // An absent scene is accepted; a present one must be 0, 1 or 2.
    if (scene && *scene > kMaxPlayerScene) {
      return base::unexpected(GenerationError::options("Unknown player scene"));
    }
  }
  if (options.lock_keyboard && options.keyboard_mode == kKeyboardDisabled) {
    return base::unexpected(GenerationError::options("A disabled keyboard cannot be locked."));
  }
  // A chart meter is optional, but if present it must have revision 1 and no scaled source.
  if (options.chart_meter &&
      !(options.chart_meter->revision == 1 && !options.chart_meter->scaled_source)) {
    return base::unexpected(GenerationError::options(
        "unsupported chart meter revision or scaled source interpretation"));
  }
  // The revision matters only when slow practice is 1; otherwise it is not looked at.
  if (options.slow_practice == 1 && options.slow_practice_revision != 1) {
    return base::unexpected(
        GenerationError::options("unsupported slow-practice generation revision"));
  }
  GenerationOptions resolved = resolve_generation_dynamics(options);
  // These are the ordinary fields, not those of the resolved block. The names go into the error
  // text, so the message tells which level was out of range.
  const struct {
    const char* name;
    float value;
  } levels[] = {{"intensity", resolved.intensity},
                {"fill_level", resolved.fill_level},
                {"humanize", resolved.humanize}};
  for (const auto& level : levels) {
    if (!unit_interval(level.value)) {
      return base::unexpected(
          GenerationError::options(fmt::format("{} must be finite and in 0..=1", level.name)));
    }
  }
  auto groove = rhythm::validate_groove_feel({resolved.groove_kind, resolved.groove_value});
  if (!groove) return base::unexpected(GenerationError::options(groove.error().display()));
  if (options.guitar) {
    if (auto guitar = validate_guitar_configuration(*options.guitar); !guitar) {
      return base::unexpected(GenerationError::options(guitar.error().text));
    }
  }
  return resolved;
}

}  // namespace velloran::arranger
