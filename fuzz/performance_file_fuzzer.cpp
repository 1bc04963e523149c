// Performance files come from disk: any bytes must give a performance or a
// message. An accepted performance must export and import back as the same
// document and insert.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "player-core/document/performance_file.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::player;
  static const ChartPreset preset = builtin_chart_preset();
  velloran::fuzz::require_round_trip(
      std::string_view(reinterpret_cast<const char*>(data), size),
      [](std::string_view bytes) { return import_performance_file(bytes, preset); },
      [](const auto& performance) { return export_performance_file(performance, preset); });
  return 0;
}
