#pragma once

// The program's command line. This build has no window yet: without
// arguments it says so and fails.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "player-kit/native/descriptors.hpp"

namespace velloran::player_kit {

inline constexpr std::string_view kUsage = "[--help | --acceptance-smoke --output-dir <directory>]";

// `arguments` excludes the program name; the result is the exit status.
std::uint8_t run_app(AppDescriptor descriptor, std::span<const std::uint8_t> icon, std::string_view application_id,
                     std::span<const std::string> arguments);

}  // namespace velloran::player_kit
