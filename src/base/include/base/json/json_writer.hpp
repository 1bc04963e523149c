#pragma once

// Pretty writer of the system's JSON documents.
//
// Layout: "{", then each key on its own line, indented one unit per open
// level, as "key": value; entries separated by ",". The closing brace stands
// on its own line at the enclosing indentation, "{}" and "[]" when empty.
// Arrays are laid out the same way. Nothing precedes the document's first
// byte or follows its last (no final line feed).
//
//   std::string out;
//   JsonWriter w(out);
//   w.begin_object();
//   w.key("binary64");
//   w.f64(0.5);
//   w.end_object();   // {\n  "binary64": 0.5\n}
//
// Strings escape '"', '\\', \b \t \n \f \r and other bytes below 0x20 as
// \u00XX (lowercase hex); every other byte, "/" and non-ASCII included, is
// written unchanged. Numbers follow json_number.hpp; non-finite ones are null.
//
// The compact layout (JsonWriter::compact) writes the same tokens with no
// whitespace at all: {"key":value,"next":[1,2]}.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::base::json {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, std::string_view indent_unit = "  ")
      : out_(out), indent_unit_(indent_unit) {}

  // A writer of the compact layout: no line breaks, indentation or spaces.
  static JsonWriter compact(std::string& out) {
    JsonWriter w(out, "");
    w.compact_ = true;
    return w;
  }

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void f32(float value);
  void f64(double value);
  void string(std::string_view value);

  // The open levels; 0 once the document is complete.
  std::size_t depth() const { return open_.size(); }

 private:
  struct Level {
    bool has_value = false;
  };
  void before_value();
  void new_line(std::size_t level);

  std::string& out_;
  std::string_view indent_unit_;
  std::vector<Level> open_;
  bool after_key_ = false;
  bool compact_ = false;
};

struct JsonValue;
// Writes a held value: numbers by their kind (integers as integers, other
// numbers by the binary64 rules), object members in their order.
void write_json_value(JsonWriter& w, const JsonValue& value);

// Appends value as a JSON string with the writer's escapes.
void append_json_string(std::string& out, std::string_view value);

}  // namespace velloran::base::json
