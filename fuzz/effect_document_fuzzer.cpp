// Effect documents come from presets and files the user opens: any bytes
// must give a document or an error text. A document read must be written,
// and the text must read back as the same document and write the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fx-core/graph/effect_document.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::fx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = parse_effect_document(text);
  if (!document) {
    require(!document.error().display().empty());
    return 0;
  }
  const auto written = write_effect_document_json(*document);
  require(written.has_value());
  const auto again = parse_effect_document(*written);
  require(again.has_value() && *again == *document);
  const auto rewritten = write_effect_document_json(*again);
  require(rewritten.has_value() && *rewritten == *written);
  return 0;
}
