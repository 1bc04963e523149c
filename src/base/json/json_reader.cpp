/*
 * Reads JSON text on demand from one input view: callers ask for the kind of value they expect,
 * and index_ only moves forward through input_. A typed read starts with peek, which settles any
 * colon still owed after a key, skips whitespace and names the coming value by its first byte.
 * Containers are opened with begin_object or begin_array and walked with next_key or next_element,
 * and each announced value has to be read or skipped before the next step. Failures come back as a
 * message with a line and column, and index_ is not rewound after one.
 */
#include "base/json/json_reader.hpp"

#include <algorithm>
#include <limits>

#include "base/json/json_number.hpp"

namespace velloran::base::json {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15, or -1 for a byte that is no hex digit, so callers must test the sign before
// using the result.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the shortest encoding for the code point, for example 0xE9 becomes C3 A9. Surrogates are
// not rejected here; read_string_token has already refused lone ones and combined pairs before
// calling.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    // The bounds test comes first, so a sequence cut off by the end of the text fails here, and
    // at(1) below is read only after cont(1) has succeeded.
    auto cont = [&](std::size_t k) {
      return i + k < n && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    // Lead bytes C0 and C1 are left out because they could only encode values below 0x80, which
    // would be overlong. They fall to the final else, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (!cont(1)) return false;
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (!cont(1) || !cont(2)) return false;
      // After E0 a second byte below A0 would encode something under 0x800, an overlong form.
      // After ED a second byte above 9F would land in the surrogates from U+D800.
      if (b0 == 0xE0 && at(1) < 0xA0) return false;
      if (b0 == 0xED && at(1) > 0x9F) return false;
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      // The same idea for four bytes: F0 needs at least 90 to reach U+10000, and F4 may go no
      // higher than 8F to stay within U+10FFFF.
      if (b0 == 0xF0 && at(1) < 0x90) return false;
      if (b0 == 0xF4 && at(1) > 0x8F) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

JsonPosition JsonReader::position_of(std::size_t index) const {
  std::string_view consumed = input_.substr(0, index);
  std::size_t last_line_feed = consumed.rfind('\n');
  std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  std::size_t lines = static_cast<std::size_t>(std::count(consumed.begin(), consumed.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  return {1 + lines, index - line_start};
}

// Reports the position just after the last consumed byte, so the column is that byte's own 1-based
// column. Use it once the offending byte has been consumed.
JsonError JsonReader::error_here(std::string_view message) const {
  return {std::string(message), position_of(index_)};
}

// Counts the byte at index_ as consumed, so an offending byte that was only looked at gets its
// 1-based column. The clamp keeps the position inside the text when the input has run out.
JsonError JsonReader::error_at_next(std::string_view message) const {
  return {std::string(message), position_of(std::min(input_.size(), index_ + 1))};
}

JsonError JsonReader::error(std::string message) const { return {std::move(message), position_of(index_)}; }

// Leaves index_ on the returned byte without consuming it. The optional keeps the end of input
// distinct from a zero byte, which is returned like any other.
std::optional<unsigned char> JsonReader::skip_whitespace() {
  while (index_ < input_.size()) {
    auto c = static_cast<unsigned char>(input_[index_]);
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

// next_key hands out the key before looking for its colon, so a missing colon is reported only
// when the value is asked for. Without this step peek would meet the ':' and fail with "expected
// value".
Result<void, JsonError> JsonReader::take_pending_colon() {
  if (!colon_pending_) return {};
  // Cleared before the check, so the colon is looked for only once per key even if the check
  // fails.
  colon_pending_ = false;
  auto c = skip_whitespace();
  if (!c) return unexpected(error_at_next("EOF while parsing an object"));
  if (*c != ':') return unexpected(error_at_next("expected `:`"));
  ++index_;
  return {};
}

// Decides from the first byte alone and leaves index_ on it; whether the rest is well formed is
// found out by the read that follows. Calling it twice in a row is harmless, since the colon and
// whitespace are already behind index_ the second time.
Result<JsonKind, JsonError> JsonReader::peek() {
  VL_TRY(take_pending_colon());
  auto c = skip_whitespace();
  if (!c) return unexpected(error_at_next("EOF while parsing a value"));
  switch (*c) {
    case 'n': return JsonKind::Null;
    case 't':
    case 'f': return JsonKind::Bool;
    case '"': return JsonKind::String;
    case '[': return JsonKind::Array;
    case '{': return JsonKind::Object;
    default:
      if (*c == '-' || is_digit(*c)) return JsonKind::Number;
      return unexpected(error_at_next("expected value"));
  }
}

// Takes the literal without its first letter, such as "ull" for null. It does not look past the
// last letter: in "nullx" the x stays for the next structural call, such as next_element or
// finish, to refuse.
Result<void, JsonError> JsonReader::read_ident(std::string_view rest) {
  ++index_;  // the first letter, already looked at
  for (char expected : rest) {
    if (index_ >= input_.size()) return unexpected(error_here("EOF while parsing a value"));
    char c = input_[index_++];
    if (c != expected) return unexpected(error_here("expected ident"));
  }
  return {};
}

// Checks the JSON number grammar and returns the exact slice of input without converting it. The
// caller must have seen Number from peek, because the first byte is read without a bounds check.
Result<std::string_view, JsonError> JsonReader::scan_number_token() {
  const std::size_t start = index_;
  auto at_end = [&] { return index_ >= input_.size(); };
  auto current = [&] { return static_cast<unsigned char>(input_[index_]); };
  if (current() == '-') {
    ++index_;
    if (at_end()) return unexpected(error_at_next("EOF while parsing a value"));
  }
  // A leading zero must stand alone, so "0.5" and "-0" pass while "01" is refused.
  if (current() == '0') {
    ++index_;
    if (!at_end() && is_digit(current())) return unexpected(error_at_next("invalid number"));
  } else if (is_digit(current())) {
    while (!at_end() && is_digit(current())) ++index_;
  } else {
    // Reached only after a minus sign, because peek lets a number start with nothing but '-' or a
    // digit. The bad byte is consumed first so that error_here points at it.
    ++index_;
    return unexpected(error_here("invalid number"));
  }
  if (!at_end() && current() == '.') {
    ++index_;
    if (at_end()) return unexpected(error_at_next("EOF while parsing a value"));
    if (!is_digit(current())) return unexpected(error_at_next("invalid number"));
    while (!at_end() && is_digit(current())) ++index_;
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    ++index_;
    if (!at_end() && (current() == '+' || current() == '-')) ++index_;
    if (at_end()) return unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(current())) {
      ++index_;
      return unexpected(error_here("invalid number"));
    }
    while (!at_end() && is_digit(current())) ++index_;
  }
  return input_.substr(start, index_ - start);
}

// Keeps integers exact where 64 bits allow and falls back to a double otherwise. A token with a
// fraction or exponent is always Float, so "1.0" is not an integer even though its value is whole.
Result<JsonReader::Number, JsonError> JsonReader::read_number() {
  std::string_view token = VL_TRY(scan_number_token());
  const bool negative = token.front() == '-';
  std::string_view digits = negative ? token.substr(1) : token;
  if (digits.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (char c : digits) {
      auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying so that magnitude cannot wrap. With magnitude
      // 1844674407370955161, a final digit 5 gives a bound of 1844674407370955161 and passes as
      // the largest 64-bit value, while 6 gives 1844674407370955160 and fails.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        fits = false;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    if (fits && !negative) return Number{JsonValue::Type::Unsigned, magnitude, 0, 0};
    // "-0" is the floating-point negative zero; other negatives that fit are
    // integers.
    constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
    if (fits && negative && magnitude != 0 && magnitude <= kMostNegative) {
      // 2^63 does not fit in int64_t as a positive number, so the minimum is returned directly
      // instead of negating a cast.
      std::int64_t value = magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min()
                                                       : -static_cast<std::int64_t>(magnitude);
      return Number{JsonValue::Type::Negative, 0, value, 0};
    }
  }
  // Receives the whole token with its sign, not the partly built magnitude, so nothing is lost
  // when an integer was too long.
  auto value = round_to_binary64(token);
  if (!value) return unexpected(error_here("number out of range"));
  return Number{JsonValue::Type::Float, 0, 0, *value};
}

Result<std::uint16_t, JsonError> JsonReader::read_hex4() {
  // index_ never passes the end, so the subtraction cannot wrap. On a short input index_ jumps to
  // the end and the error is placed there.
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return unexpected(error_here("EOF while parsing a string"));
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(input_[index_ + static_cast<std::size_t>(k)]));
    // A bad digit is remembered rather than returned at once, so that all four bytes are consumed
    // and the error position follows the whole group.
    if (h < 0) valid = false;
    value = value * 16 + (h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!valid) return unexpected(error_here("invalid escape"));
  return static_cast<std::uint16_t>(value);
}

// After the opening quote. Returns a view into the input when the string has
// no escapes, else into the scratch buffer.
Result<std::string_view, JsonError> JsonReader::read_string_token() {
  // segment marks the start of raw bytes not yet copied to scratch_. The inner loop runs to the
  // next quote, backslash or control byte, and copying happens only once an escape has been seen.
  std::size_t segment = index_;
  bool escaped = false;
  while (true) {
    std::size_t i = index_;
    while (i < input_.size()) {
      auto c = static_cast<unsigned char>(input_[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i;
    }
    index_ = i;
    if (i >= input_.size()) return unexpected(error_here("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(input_[i]);
    if (c == '"') {
      ++index_;
      std::string_view text;
      if (escaped) {
        scratch_.append(input_.substr(segment, i - segment));
        text = scratch_;
      } else {
        text = input_.substr(segment, i - segment);
      }
      // Checked on the decoded text as a whole, so raw input bytes are covered in both the direct
      // and the scratch case.
      if (!is_valid_utf8(text)) return unexpected(error_here("invalid unicode code point"));
      return text;
    }
    if (c < 0x20) {
      ++index_;
      return unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A backslash.
    if (!escaped) {
      // Clearing here ends the life of any view returned for an earlier escaped string. Callers
      // must copy such a key or text before reading another string.
      scratch_.clear();
      escaped = true;
    }
    scratch_.append(input_.substr(segment, i - segment));
    ++index_;
    if (index_ >= input_.size()) return unexpected(error_here("EOF while parsing a string"));
    char e = input_[index_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        std::uint32_t unit = VL_TRY(read_hex4());
        // A low surrogate may only follow a high one, so meeting it first is an error.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return unexpected(error_here("invalid unicode code point"));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          for (char expected : {'\\', 'u'}) {
            if (index_ >= input_.size()) return unexpected(error_here("EOF while parsing a string"));
            if (input_[index_++] != expected) return unexpected(error_here("unexpected end of hex escape"));
          }
          std::uint32_t low = VL_TRY(read_hex4());
          if (low < 0xDC00 || low > 0xDFFF) return unexpected(error_here("lone leading surrogate in hex escape"));
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch_, unit);
        break;
      }
      default:
        return unexpected(error_here("invalid escape"));
    }
    // Raw copying resumes after the escape, whose decoded form is already in scratch_.
    segment = index_;
  }
}

// Builds the mismatch error after a typed read found another kind. Scalars are consumed so the
// message can quote the value and the position falls after it; if the scalar is itself malformed,
// that syntax error is returned instead. Arrays and objects are not entered, so their position is
// just before the bracket.
JsonError JsonReader::invalid_type(std::string_view expected) {
  auto kind = peek();
  if (!kind) return std::move(kind).error();
  std::string found;
  switch (*kind) {
    case JsonKind::Null: {
      if (auto r = read_ident("ull"); !r) return std::move(r).error();
      found = describe_null();
      break;
    }
    case JsonKind::Bool: {
      // Read before read_ident moves index_ off the first letter.
      bool value = input_[index_] == 't';
      if (auto r = read_ident(value ? "rue" : "alse"); !r) return std::move(r).error();
      found = describe_bool(value);
      break;
    }
    case JsonKind::Number: {
      auto number = read_number();
      if (!number) return std::move(number).error();
      found = number->type == JsonValue::Type::Unsigned   ? describe_unsigned(number->unsigned_value)
              : number->type == JsonValue::Type::Negative ? describe_signed(number->negative_value)
                                                          : describe_float(number->float_value);
      break;
    }
    case JsonKind::String: {
      ++index_;
      auto text = read_string_token();
      if (!text) return std::move(text).error();
      found = describe_string(*text);
      break;
    }
    case JsonKind::Array: found = describe_sequence(); break;
    case JsonKind::Object: found = describe_map(); break;
  }
  return error_here(invalid_type_message(found, expected));
}

Result<void, JsonError> JsonReader::read_null(std::string_view expected) {
  if (VL_TRY(peek()) != JsonKind::Null) return unexpected(invalid_type(expected));
  return read_ident("ull");
}

Result<bool, JsonError> JsonReader::read_bool(std::string_view expected) {
  if (VL_TRY(peek()) != JsonKind::Bool) return unexpected(invalid_type(expected));
  bool value = input_[index_] == 't';
  VL_TRY(read_ident(value ? "rue" : "alse"));
  return value;
}

// Accepts only integers from 0 to maximum. A negative or too large integer is reported as an
// invalid value, but a float, including "-0" and "1.0", as an invalid type.
Result<std::uint64_t, JsonError> JsonReader::read_unsigned(std::uint64_t maximum, std::string_view word) {
  if (VL_TRY(peek()) != JsonKind::Number) return unexpected(invalid_type(word));
  Number number = VL_TRY(read_number());
  switch (number.type) {
    case JsonValue::Type::Unsigned:
      if (number.unsigned_value > maximum) {
        return unexpected(error_here(invalid_value_message(describe_unsigned(number.unsigned_value), word)));
      }
      return number.unsigned_value;
    case JsonValue::Type::Negative:
      return unexpected(error_here(invalid_value_message(describe_signed(number.negative_value), word)));
    default:
      return unexpected(error_here(invalid_type_message(describe_float(number.float_value), word)));
  }
}

// Takes integers too; those beyond 2^53 may be rounded by the cast.
Result<double, JsonError> JsonReader::read_f64() {
  if (VL_TRY(peek()) != JsonKind::Number) return unexpected(invalid_type("f64"));
  Number number = VL_TRY(read_number());
  switch (number.type) {
    case JsonValue::Type::Unsigned: return static_cast<double>(number.unsigned_value);
    case JsonValue::Type::Negative: return static_cast<double>(number.negative_value);
    default: return number.float_value;
  }
}

Result<float, JsonError> JsonReader::read_f32() {
  if (VL_TRY(peek()) != JsonKind::Number) return unexpected(invalid_type("f32"));
  // Binary32 mode: the token's digits are rounded once, directly to binary32.
  std::string_view token = VL_TRY(scan_number_token());
  auto value = round_to_binary32(token);
  if (!value) return unexpected(error_here("number out of range"));
  return *value;
}

// The returned view points into the input or into scratch_, so copy it if it must outlive the next
// string read.
Result<std::string_view, JsonError> JsonReader::read_string(std::string_view expected) {
  if (VL_TRY(peek()) != JsonKind::String) return unexpected(invalid_type(expected));
  ++index_;
  return read_string_token();
}

// Opens the container at index_. budget_ falls as depth_ rises and leave undoes both, so budget_
// limits how many containers can be open at once, and with it the index used in first_ and the
// recursion in skip_value and read_value.
Result<void, JsonError> JsonReader::enter() {
  if (--budget_ == 0) return unexpected(error_at_next("recursion limit exceeded"));
  ++index_;
  first_[static_cast<std::size_t>(depth_++)] = true;
  return {};
}

void JsonReader::leave() {
  ++budget_;
  --depth_;
}

Result<void, JsonError> JsonReader::begin_object() {
  if (VL_TRY(peek()) != JsonKind::Object) return unexpected(invalid_type("map"));
  return enter();
}

Result<void, JsonError> JsonReader::begin_array() {
  if (VL_TRY(peek()) != JsonKind::Array) return unexpected(invalid_type("sequence"));
  return enter();
}

// Returns an empty optional once the closing brace has been consumed and the level left, so
// end_object must not follow it. Otherwise it returns the key and leaves the colon owed to the
// next read.
Result<std::optional<std::string_view>, JsonError> JsonReader::next_key() {
  VL_TRY(take_pending_colon());
  if (depth_ == 0) panic("a JSON key is read only inside an object");
  auto c = skip_whitespace();
  if (!c) return unexpected(error_at_next("EOF while parsing an object"));
  bool& first = first_[static_cast<std::size_t>(depth_ - 1)];
  // Tested before the comma logic so that "{}" closes cleanly; a brace after a comma is caught
  // separately below as a trailing comma.
  if (*c == '}') {
    ++index_;
    leave();
    return std::optional<std::string_view>();
  }
  if (first) {
    first = false;
    if (*c != '"') return unexpected(error_at_next("key must be a string"));
  } else if (*c == ',') {
    ++index_;
    auto d = skip_whitespace();
    if (!d) return unexpected(error_at_next("EOF while parsing a value"));
    if (*d == '}') return unexpected(error_at_next("trailing comma"));
    if (*d != '"') return unexpected(error_at_next("key must be a string"));
  } else {
    return unexpected(error_at_next("expected `,` or `}`"));
  }
  ++index_;
  std::string_view key = VL_TRY(read_string_token());
  colon_pending_ = true;
  return std::optional<std::string_view>(key);
}

// Only steps to the element and does not check that a value is there. For "[,1]" it returns true
// and the following peek fails on the comma. False means the bracket is consumed and the level
// left.
Result<bool, JsonError> JsonReader::next_element() {
  if (depth_ == 0) panic("a JSON element is read only inside an array");
  auto c = skip_whitespace();
  if (!c) return unexpected(error_at_next("EOF while parsing a list"));
  bool& first = first_[static_cast<std::size_t>(depth_ - 1)];
  if (*c == ']') {
    ++index_;
    leave();
    return false;
  }
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return unexpected(error_at_next("expected `,` or `]`"));
  ++index_;
  auto d = skip_whitespace();
  if (!d) return unexpected(error_at_next("EOF while parsing a value"));
  if (*d == ']') return unexpected(error_at_next("trailing comma"));
  return true;
}

// For callers that have read as many elements as they want and now need the closing bracket.
// Anything further is an error; the comma is consumed first to tell "[1,]" from an extra element.
Result<void, JsonError> JsonReader::end_sequence() {
  auto c = skip_whitespace();
  if (!c) return unexpected(error_at_next("EOF while parsing a list"));
  if (*c == ']') {
    ++index_;
    leave();
    return {};
  }
  if (*c == ',') {
    ++index_;
    auto d = skip_whitespace();
    if (d && *d == ']') return unexpected(error_at_next("trailing comma"));
  }
  return unexpected(error_at_next("trailing characters"));
}

// Closes the object without asking for another key. Do not call it after next_key has returned an
// empty optional, because that has already left the level.
Result<void, JsonError> JsonReader::end_object() {
  VL_TRY(take_pending_colon());
  auto c = skip_whitespace();
  if (!c) return unexpected(error_here("EOF while parsing an object"));
  if (*c != '}') return unexpected(error_here("expected value"));
  ++index_;
  leave();
  return {};
}

// Walks the value with the same checks on structure, nesting and strings as a real read, but
// numbers are checked for grammar only and never converted.
Result<void, JsonError> JsonReader::skip_value() {
  switch (VL_TRY(peek())) {
    case JsonKind::Null: return read_ident("ull");
    case JsonKind::Bool: return read_ident(input_[index_] == 't' ? "rue" : "alse");
    case JsonKind::Number: VL_TRY(scan_number_token()); return {};
    case JsonKind::String:
      ++index_;
      VL_TRY(read_string_token());
      return {};
    case JsonKind::Array:
      VL_TRY(enter());
      while (VL_TRY(next_element())) VL_TRY(skip_value());
      return {};
    case JsonKind::Object:
      VL_TRY(enter());
      while (VL_TRY(next_key())) VL_TRY(skip_value());
      return {};
  }
  return {};
}

Result<std::string_view, JsonError> JsonReader::capture_raw() {
  // Moves index_ past the colon and whitespace first, so the slice starts at the value's own first
  // byte. From {"a": [1, 2] } it yields "[1, 2]", with inner spacing and escapes untouched.
  VL_TRY(peek());
  std::size_t start = index_;
  VL_TRY(skip_value());
  return input_.substr(start, index_ - start);
}

// Builds an owning tree, recursing once per nesting level. Members are appended in input order
// with no lookup, so duplicate keys are all kept.
Result<JsonValue, JsonError> JsonReader::read_value() {
  JsonValue value;
  switch (VL_TRY(peek())) {
    case JsonKind::Null:
      VL_TRY(read_ident("ull"));
      break;
    case JsonKind::Bool:
      value.type = JsonValue::Type::Bool;
      value.boolean = VL_TRY(read_bool("a boolean"));
      break;
    case JsonKind::Number: {
      Number number = VL_TRY(read_number());
      value.type = number.type;
      value.unsigned_value = number.unsigned_value;
      value.negative_value = number.negative_value;
      value.float_value = number.float_value;
      break;
    }
    case JsonKind::String:
      value.type = JsonValue::Type::String;
      value.text = std::string(VL_TRY(read_string("a string")));
      break;
    case JsonKind::Array:
      value.type = JsonValue::Type::Array;
      VL_TRY(enter());
      while (VL_TRY(next_element())) value.items.push_back(VL_TRY(read_value()));
      break;
    case JsonKind::Object:
      value.type = JsonValue::Type::Object;
      VL_TRY(enter());
      while (auto key = VL_TRY(next_key())) {
        // Copied before the member's value is read, since the key view may lie in scratch_, which
        // an escaped string inside that value would overwrite.
        std::string name(*key);
        value.members.emplace_back(std::move(name), VL_TRY(read_value()));
      }
      break;
  }
  return value;
}

// Call after the top-level value to make sure only whitespace is left.
Result<void, JsonError> JsonReader::finish() {
  if (skip_whitespace()) return unexpected(error_at_next("trailing characters"));
  return {};
}

}  // namespace velloran::base::json
