#pragma once

// The 40 sounds the program ships, built in code on request: the first 28
// are the synthesiser's built-in presets as they are, the twelve session
// sounds reshape one of them. A factory document is the authored patch
// raised to the wide numerics and given its per-sound output level.
//
//   auto index = find_factory_sound("felt-tines");        // 28
//   synth::Patch patch = build_factory_document(*index);   // ready to compile

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::sound_design {

struct FactorySound {
  std::string_view id;
  std::string_view display_name;
};

inline constexpr std::size_t kFactorySoundCount = 40;
// Sounds from this index on are the session sounds.
inline constexpr std::size_t kFirstSessionSound = 28;

// In table order; the position is the sound's index.
std::span<const FactorySound, kFactorySoundCount> factory_sounds();

// Exact match: length, then bytes (no case folding, no trimming).
std::optional<std::size_t> find_factory_sound(std::string_view id);

// The authored patch of sound `index`; an index past the table builds
// sound 0's base.
synth::Patch build_factory_patch(std::size_t index);

// The authored patch raised to the wide numerics (schema 44 at least, 45
// with an oscillator, 46 with an FM operator), then its output gain. With
// `quality`, the patch renders at that quality instead of its authored one
// (the noise sounds' level follows it).
synth::Patch build_factory_document(std::size_t index, std::optional<synth::RenderQuality> quality = std::nullopt);

// The numerics raise alone, in place.
void raise_factory_numerics(synth::Patch& patch);

// The output gain rule of sound `index`, in place. The grain cloud and the
// noise sounds must hold exactly one source of their kind (the program
// stops otherwise: their authored base is broken).
void apply_factory_output_gain(synth::Patch& patch, std::size_t index);

}  // namespace velloran::sound_design
