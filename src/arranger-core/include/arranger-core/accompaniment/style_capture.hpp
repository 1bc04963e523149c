#pragma once

// The style as one generation captures it, the style's meter and tempo
// check, and the gate that lets only supported harmony into a generation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

struct CapturedStyle {
  std::string style_id;
  std::optional<StyleManifest> manifest;
  StyleEngineSettings engine;
  TimbreProfile timbre;
  std::uint8_t family = 0;  // LegacyStyleFamily code

  friend bool operator==(const CapturedStyle&, const CapturedStyle&) = default;
};

// Never fails. A built-in style takes its catalogue's legacy family; any
// other style the family its id names, or rock when it names none.
CapturedStyle capture_generation_style(std::string_view style_id, const StyleManifest& manifest);

// The song's tempo must lie in the style's range (checked first) and its
// meter be one the style supports; a failure is the text the user reads.
base::Result<void, std::string> check_style_support(const sequencer::Song& song,
                                                    const StyleManifest& manifest);

struct HarmonyGate {
  std::vector<std::size_t> supported;  // indices of the chords that take part
  std::vector<std::string> warnings;
  bool silent = false;  // nothing to play over, allowed by the caller

  friend bool operator==(const HarmonyGate&, const HarmonyGate&) = default;
};

base::Result<HarmonyGate, GenerationError> require_supported_harmony(const sequencer::Song& song,
                                                                     const CapturedStyle& style,
                                                                     bool allow_silence);

}  // namespace velloran::arranger
