#pragma once

// The self-test an installer runs: without a window or a sound card, build
// the player as the program does, let the session prepare the default
// chart, render its first four seconds offline and write the audio and a
// short report.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.hpp"
#include "player-kit/native/descriptors.hpp"

namespace velloran::player_kit {

inline constexpr std::uint32_t kSmokeRate = 48000;
inline constexpr std::uint32_t kSmokeBlock = 256;
inline constexpr std::uint32_t kSmokeBlocks = 750;

// The arguments after "--acceptance-smoke": 0 done, 1 failed (the reason on
// standard error), 2 wrong arguments (nothing printed).
std::uint8_t run_acceptance_smoke(std::span<const std::string> arguments, const AppDescriptor& descriptor);

base::Result<void, std::string> render_acceptance_proof(const AppDescriptor& descriptor,
                                                        const std::filesystem::path& directory);

}  // namespace velloran::player_kit
