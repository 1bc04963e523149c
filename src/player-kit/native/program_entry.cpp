#include "player-kit/native/program_entry.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "player-kit/native/acceptance_smoke.hpp"

namespace velloran::player_kit {

std::uint8_t run_app(AppDescriptor descriptor, std::span<const std::uint8_t> icon, std::string_view application_id,
                     std::span<const std::string> arguments) {
  (void)icon;  // the window's icon, once there is a window
  if (!arguments.empty()) {
    const std::string& first = arguments.front();
    if (first == "--acceptance-smoke") return run_acceptance_smoke(arguments.subspan(1), descriptor);
    if (first == "--help" || first == "-h") {
      fmt::print("{}\n{} {}\n", descriptor.display_name, application_id, kUsage);
      std::fflush(stdout);
      return 0;
    }
    // Plug-in scanner modes and anything else: nothing this build runs.
    return 2;
  }
  fmt::print(stderr, "{} — {}\n", descriptor.display_name, "this build has no window yet");
  return 1;
}

}  // namespace velloran::player_kit
