#pragma once

// What a document fuzzer asks of any bytes: a reader either refuses them
// with a message, or its document writes and reads back as the same one.

#include <string_view>

#include "require.hpp"

namespace velloran::fuzz {

template <class Read, class Write>
void require_round_trip(std::string_view bytes, Read read, Write write) {
  auto document = read(bytes);
  if (!document) {
    require(!document.error().empty());
    return;
  }
  auto written = write(*document);
  require(written.has_value());
  auto again = read(*written);
  require(again.has_value());
  require(*again == *document);
}

}  // namespace velloran::fuzz
