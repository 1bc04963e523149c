#pragma once

// The built-in style catalogue: the styles a user picks from, the family
// templates they derive from, and the older family-based manifests kept for
// compatibility. All of it is data in code.

#include <span>
#include <string_view>

#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/document_error.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kCompatibilityStyleCount = 17;

std::string_view builtin_style_id(BuiltinStyle style);

// The name under which a saved document stores the style.
std::string_view builtin_style_document_name(BuiltinStyle style);

// English, or Simplified Chinese for a "zh" locale.
std::string_view builtin_style_display_name(BuiltinStyle style, std::string_view locale);
std::string_view builtin_style_description(BuiltinStyle style, std::string_view locale);

StyleGroup style_group_of(BuiltinStyle style);
LegacyStyleFamily legacy_style_family_of(BuiltinStyle style);

// The style whose document name is exactly `name`; any other text fails
// with the unknown-variant error listing every document name in code order.
base::Result<BuiltinStyle, base::DocumentError> deserialize_builtin_style(std::string_view name);

// The built-in manifests in code order; built once per process.
std::span<const StyleManifest> builtin_style_manifests();

// The ten family templates in family order, then the phrase-recipe
// manifests; built once per process.
std::span<const StyleManifest> compatibility_style_manifests();

}  // namespace velloran::arranger
