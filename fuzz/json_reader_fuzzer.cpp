// Documents come from files and presets: any bytes must give a value or a
// JSON error with a position. A value that reads must write and read back
// as the same value, and reading the same bytes as a number or a record must
// refuse with a position too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"
#include "require.hpp"

namespace {

using namespace velloran::base;
using namespace velloran::base::json;

using velloran::fuzz::require;

void require_positioned(const JsonError& error, std::string_view text) {
  require(!error.message.empty());
  require(error.position.has_value());
  require(error.position->line >= 1);
  require(error.position->column <= text.size());
}

constexpr FieldShape kFields[] = {{"binary64"}, {"name", FieldRule::Defaulted}};
constexpr RecordShape kShape{"struct Probe", kFields};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = read_document(text, [](JsonReader& r) { return r.read_value(); });
  if (value) {
    std::string written;
    JsonWriter w(written);
    write_json_value(w, *value);
    auto again = read_document(written, [](JsonReader& r) { return r.read_value(); });
    require(again.has_value() && *again == *value);
  } else {
    require_positioned(value.error(), text);
  }

  auto number = read_document(text, [](JsonReader& r) { return r.read_f32(); });
  if (!number) require_positioned(number.error(), text);

  auto record = read_document(text, [](JsonReader& r) -> Result<void, JsonError> {
    return read_record(r, kShape, [](JsonReader& f, std::size_t field) -> Result<void, JsonError> {
      if (field == 0) {
        VL_TRY(f.read_f64());
      } else {
        VL_TRY(f.read_string("a string"));
      }
      return {};
    });
  });
  if (!record) require_positioned(record.error(), text);
  return 0;
}
