// Player documents come from performance files and plug-in state: any bytes
// must give a document or a message. An accepted document must write and
// read back as the same document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "player-core/document/player_document.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::player;
  static const ChartPreset preset = builtin_chart_preset();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto document = parse_performance_document(bytes, preset);
  if (!document) {
    require(!document.error().empty());
    return 0;
  }
  auto written = write_performance_document(*document, preset);
  require(written.has_value());
  auto again = parse_performance_document(*written, preset);
  require(again.has_value());
  require(*again == *document);
  return 0;
}
