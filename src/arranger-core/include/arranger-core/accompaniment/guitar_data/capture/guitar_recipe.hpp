#pragma once

// Which authored catalog guitar recipe plays a style. A style without one is
// refused with the reason; there is no generic fallback.

#include <cstdint>

#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"

namespace velloran::arranger {

// The recipe revision the guitar recipes were authored for.
inline constexpr std::uint32_t kGuitarRecipeRevision = 4;

// The recipe 0..=8 of the manifest's catalog recipe, or a Style error
// carrying the manifest's style id.
base::Result<std::uint8_t, GuitarError> select_catalog_guitar_recipe(const StyleManifest& manifest);

}  // namespace velloran::arranger
