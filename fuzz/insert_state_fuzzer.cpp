// A performance file's insert record: any bytes must read as a record or
// give a JSON error; a record the checks accept must write and read back
// unchanged, and its state texts must decode.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/json_record.hpp"
#include "player-core/document/base64.hpp"
#include "player-core/document/insert_state.hpp"
#include "require.hpp"

using velloran::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::player;
  namespace json = velloran::base::json;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto state = json::read_document(bytes, read_insert_state);
  if (!state) {
    require(!state.error().message.empty());
    return 0;
  }
  if (!validate_insert_state(*state, kInsertStateBase64Budget)) return 0;
  require(base64_decode(state->component_base64).has_value());
  require(base64_decode(state->controller_base64).has_value());
  std::string out;
  json::JsonWriter w = json::JsonWriter::compact(out);
  write_insert_state(*state, w);
  auto again = json::read_document(out, read_insert_state);
  require(again.has_value());
  require(*again == *state);
  require(validate_insert_state(*again, kInsertStateBase64Budget));
  return 0;
}
