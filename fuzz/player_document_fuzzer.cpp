// Player documents come from performance files and plug-in state: any bytes
// must give a document or a message. An accepted document must write and
// read back as the same document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "player-core/document/player_document.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::player;
  static const ChartPreset preset = builtin_chart_preset();
  velloran::fuzz::require_round_trip(
      std::string_view(reinterpret_cast<const char*>(data), size),
      [](std::string_view bytes) { return parse_performance_document(bytes, preset); },
      [](const auto& document) { return write_performance_document(document, preset); });
  return 0;
}
