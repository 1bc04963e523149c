/*
 * Writes JSON text into out_ piece by piece, either compact or indented. open_ has one entry per
 * open container, recording whether it already holds something, and this decides commas and line
 * breaks. Values go through before_value first, while key writes its own separator and sets
 * after_key_ so that the value after it gets none. Begin and end calls must pair up, and each key
 * needs exactly one value.
 */
#include "base/json/json_writer.hpp"

#include <charconv>

#include "base/json/json_number.hpp"
#include "base/json/json_value.hpp"

namespace velloran::base::json {

// Copies unescaped stretches in one go and breaks them only at a quote, a backslash or a byte
// below 0x20. Bytes from 0x80 up pass through unchanged, so the output is valid UTF-8 only if the
// input is.
void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(value.data() + run, value.size() - run);
  out += '"';
}

void JsonWriter::new_line(std::size_t level) {
  if (compact_) return;
  out_ += '\n';
  for (std::size_t i = 0; i < level; ++i) out_.append(indent_unit_);
}

// Writes what must stand between the previous output and a new value: nothing after a key or at
// the top level, otherwise a comma if the array already has an element, then the line break.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  Level& level = open_.back();
  if (level.has_value) out_ += ',';
  level.has_value = true;
  new_line(open_.size());
}

void JsonWriter::begin_object() {
  // Must come before the push, so that the comma and indent belong to the enclosing container and
  // not to the new one.
  before_value();
  out_ += '{';
  open_.push_back({});
}

// Valid only inside an open object, as open_.back() is used without a test.
void JsonWriter::key(std::string_view name) {
  Level& level = open_.back();
  if (level.has_value) out_ += ',';
  level.has_value = true;
  new_line(open_.size());
  append_json_string(out_, name);
  out_ += compact_ ? ":" : ": ";
  after_key_ = true;
}

void JsonWriter::end_object() {
  bool had_value = open_.back().has_value;
  // Popped before the line break so that the brace lines up with the line that opened the object.
  // An empty object gets no break and prints as {}.
  open_.pop_back();
  if (had_value) new_line(open_.size());
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  open_.push_back({});
}

void JsonWriter::end_array() {
  bool had_value = open_.back().has_value;
  open_.pop_back();
  if (had_value) new_line(open_.size());
  out_ += ']';
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  // The longest 64-bit results, signed or unsigned, take 20 characters. to_chars adds no
  // terminator, hence the append up to end.ptr.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end.ptr);
}

void JsonWriter::signed_integer(std::int64_t value) {
  before_value();
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end.ptr);
}

void JsonWriter::f32(float value) {
  before_value();
  // Passed on as a float: widened to double, 0.1f would need the digits 0.10000000149011612 to be
  // told apart from its neighbours.
  append_shortest(out_, value);
}

void JsonWriter::f64(double value) {
  before_value();
  append_shortest(out_, value);
}

void JsonWriter::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

// Recurses through the tree and writes members in stored order, repeated keys included.
void write_json_value(JsonWriter& w, const JsonValue& value) {
  switch (value.type) {
    case JsonValue::Type::Null: w.null(); break;
    case JsonValue::Type::Bool: w.boolean(value.boolean); break;
    case JsonValue::Type::Unsigned: w.unsigned_integer(value.unsigned_value); break;
    case JsonValue::Type::Negative: w.signed_integer(value.negative_value); break;
    case JsonValue::Type::Float: w.f64(value.float_value); break;
    case JsonValue::Type::String: w.string(value.text); break;
    case JsonValue::Type::Array:
      w.begin_array();
      for (const JsonValue& item : value.items) write_json_value(w, item);
      w.end_array();
      break;
    case JsonValue::Type::Object:
      w.begin_object();
      for (const auto& [key, member] : value.members) {
        w.key(key);
        write_json_value(w, member);
      }
      w.end_object();
      break;
  }
}

}  // namespace velloran::base::json
