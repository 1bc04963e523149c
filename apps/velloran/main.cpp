// The stand-alone program: its identity, then the command line.

#include <string>
#include <vector>

#include "player-kit/native/descriptors.hpp"
#include "player-kit/native/program_entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velloran::player_kit::run_app(velloran::player_kit::velloran_app_descriptor(), {},
                                       velloran::player_kit::kApplicationId, arguments);
}
