#pragma once

// Registries of style manifests, and the process-wide one that holds the
// built-in styles.

#include <map>
#include <string_view>
#include <vector>

#include "arranger-core/style/assembly/style_manifest.hpp"
#include "arranger-core/style/assembly/style_registry_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

struct StyleRegistry {
  // Ids of the registered manifests, in registration order.
  std::vector<StyleId> style_ids;
  std::map<StyleId, StyleManifest> registered;
  // Older manifests kept as a fallback; filled only in the default registry.
  std::map<StyleId, StyleManifest> compatibility;
};

// Validates the manifest and adds it; an id already held (registered or as
// a compatibility manifest) fails with DuplicateStyleId. A failure leaves the
// registry unchanged.
base::Result<void, StyleRegistryError> register_style_manifest(StyleRegistry& registry,
                                                               StyleManifest manifest);

// The registered manifest, else the compatibility one, else UnknownStyleId.
// The pointer stays valid while the registry is not changed.
base::Result<const StyleManifest*, StyleRegistryError> lookup_style(const StyleRegistry& registry,
                                                                    std::string_view id);

// A style id from user text, or InvalidStyleId.
base::Result<StyleId, StyleRegistryError> parse_style_id(std::string_view text);

// A new registry with the built-in styles registered and the compatibility
// manifests that they do not shadow kept as the fallback.
StyleRegistry default_style_registry();

// The process-wide default registry, built on first use (any thread) and
// read-only afterwards.
const StyleRegistry& global_style_registry();

}  // namespace velloran::arranger
