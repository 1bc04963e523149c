// Performance files come from disk: any bytes must give a performance or a
// message. An accepted performance must export and import back as the same
// document and insert.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "player-core/document/performance_file.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::player;
  static const ChartPreset preset = builtin_chart_preset();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto performance = import_performance_file(bytes, preset);
  if (!performance) {
    require(!performance.error().empty());
    return 0;
  }
  auto file = export_performance_file(*performance, preset);
  require(file.has_value());
  auto again = import_performance_file(*file, preset);
  require(again.has_value());
  require(*again == *performance);
  return 0;
}
