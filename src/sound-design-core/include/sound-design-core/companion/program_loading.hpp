#pragma once

// Loading one companion program, named by a reference, into a playable
// Tone while the player prepares a part's instrument. A reference that
// names nothing gives nothing (the part plays without it), not an error.
//
//   auto load = load_companion_program(2, InstrumentProgramRef::factory("init"), 48000);
//   if (!load) show(load.error());            // "Invalid program" or a build error
//   else if (*load) play(std::move(**load));  // a boxed Tone

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sound-design-core/companion/program_listing.hpp"
#include "sound-design-core/tone/tone.hpp"

namespace velloran::sound_design {

inline constexpr std::uint32_t kMinimumProgramSampleRate = 16000;
inline constexpr std::uint32_t kMaximumProgramSampleRate = 192000;

// An error text, or a boxed Tone or nothing.
using ProgramLoad = base::Result<std::optional<BoxedTone>, std::string>;

// Product 2: build_tone, its error text unchanged. Other products: nothing.
ProgramLoad build_companion_tone(CompanionProduct product, std::optional<std::string_view> factory_id,
                                 std::optional<std::span<const std::uint8_t>> preset_bytes,
                                 std::uint32_t sample_rate);

// Walks the product's folder for the first file with new contents whose
// digest is `wanted` and builds its tone; nothing when no file matches.
ProgramLoad find_companion_program_file(CompanionProduct product, ProgramIdentitySet& seen,
                                        const ProgramDigest& wanted, std::uint32_t sample_rate);

// "Invalid program" for a rate outside 16000..=192000 Hz or a malformed
// reference; nothing for `direct` and for references that name no program
// of the product; else the program's tone.
ProgramLoad load_companion_program(CompanionProduct product, const InstrumentProgramRef& reference,
                                   std::uint32_t sample_rate);

}  // namespace velloran::sound_design
