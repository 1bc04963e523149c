#include "arranger-core/accompaniment/section_arrangement/section_checks.hpp"

#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"

namespace velloran::arranger {

base::Result<StyleManifest, GenerationError> resolve_section_style(
    const SectionSettings& settings) {
  VL_TRY_MAP(GenerationError::style, parse_style_id(settings.style_id));
  StyleManifest manifest;
  if (settings.manifest) {
    manifest = clone_style_manifest(*settings.manifest);
  } else {
    const StyleManifest* registered =
        VL_TRY_MAP(GenerationError::style, lookup_style(global_style_registry(), settings.style_id));
    manifest = clone_style_manifest(*registered);
  }
  VL_TRY_MAP(GenerationError::style, validate_style_manifest(manifest));
  if (manifest.style_id.text != settings.style_id) {
    return base::unexpected(
        GenerationError::options("section style identity must match its captured manifest"));
  }
  return manifest;
}

base::Result<void, GenerationError> check_section_settings(const SectionSettings& settings) {
  VL_TRY(validate_generation_options(settings.options));
  VL_TRY(resolve_section_style(settings));
  return {};
}

base::Result<void, GenerationError> check_note_count_limits(std::size_t bass_count,
                                                            std::size_t drum_count) {
  if (bass_count > kMaxArrangementBassEvents || drum_count > kMaxArrangementDrumEvents) {
    return base::unexpected(
        GenerationError::options("section arrangement exceeds the supported total note count"));
  }
  return {};
}

}  // namespace velloran::arranger
