/*
 * Keeps style manifests in two tables, registered and compatibility, and resolves ids against
 * both. Registration validates a manifest and refuses an id present in either table, while lookup
 * tries the registered table first. The default registry takes the built-in manifests before the
 * compatibility ones, and the global registry is that default, built on first use and shared as
 * const.
 */
#include "arranger-core/style/assembly/style_registry.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "arranger-core/strum/planner/style_checks.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {

base::Result<void, StyleRegistryError> register_style_manifest(StyleRegistry& registry,
                                                               StyleManifest manifest) {
  VL_TRY(validate_style_manifest(manifest));
  if (registry.registered.contains(manifest.style_id) ||
      registry.compatibility.contains(manifest.style_id)) {
    return base::unexpected(StyleRegistryError::duplicate_style_id(std::move(manifest.style_id)));
  }
  // The id is copied out before the manifest is moved into the map, since the map key and the
  // style_ids entry both still need it.
  StyleId id = manifest.style_id;
  registry.registered.emplace(id, std::move(manifest));
  registry.style_ids.push_back(std::move(id));
  return {};
}

// The result points into the registry's own map, so it must not be used after the registry is
// gone.
base::Result<const StyleManifest*, StyleRegistryError> lookup_style(const StyleRegistry& registry,
                                                                    std::string_view id) {
  const StyleId key{std::string(id)};
  if (auto found = registry.registered.find(key); found != registry.registered.end()) {
    return &found->second;
  }
  if (auto found = registry.compatibility.find(key); found != registry.compatibility.end()) {
    return &found->second;
  }
  return base::unexpected(StyleRegistryError::unknown_style_id(key));
}

base::Result<StyleId, StyleRegistryError> parse_style_id(std::string_view text) {
  VL_TRY(validate_style_id_chars(text));
  return StyleId{std::string(text)};
}

StyleRegistry default_style_registry() {
  StyleRegistry registry;
  for (const auto& manifest : builtin_style_manifests()) {
    auto added = register_style_manifest(registry, clone_style_manifest(manifest));
    if (!added) {
      base::panic(fmt::format("built-in style manifests must remain valid and unique: {}",
                              added.error().debug()));
    }
  }
  for (const auto& manifest : compatibility_style_manifests()) {
    // A registered style wins over a compatibility manifest with the same id, which is skipped
    // before it is even validated.
    if (registry.registered.contains(manifest.style_id)) continue;
    auto valid = validate_style_manifest(manifest);
    if (!valid) {
      base::panic(
          fmt::format("compatibility manifests must remain valid: {}", valid.error().debug()));
    }
    // Compatibility ids are not added to style_ids, and a repeated one replaces the earlier entry
    // instead of panicking.
    registry.compatibility.insert_or_assign(manifest.style_id, clone_style_manifest(manifest));
  }
  return registry;
}

const StyleRegistry& global_style_registry() {
  // A function-local static is initialised exactly once; concurrent first
  // callers wait for that one construction.
  static const StyleRegistry registry = default_style_registry();
  return registry;
}

}  // namespace velloran::arranger
