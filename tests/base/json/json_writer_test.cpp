/*
 * Checks the JSON writer from three sides: the exact text of its indented and compact layouts,
 * string escaping that the reader must undo, and a mixed document that the external jq program has
 * to parse. The writer appends to a string the test owns, so that string must outlive it and is
 * compared once the outermost container is closed. Inside an object each value follows a key call,
 * while array elements are written one after another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::base::json {
namespace {

TEST(JsonWriterLayout, NestsWithTheIndentUnit) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("a");
  w.f64(1.0);
  w.key("list");
  // An empty container must come out as [] or {} on one line, so a line break cannot simply follow
  // the opening bracket.
  w.begin_array();
  w.end_array();
  w.key("objects");
  w.begin_array();
  w.begin_object();
  w.key("x");
  w.boolean(true);
  w.end_object();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("wide");
  w.begin_object();
  w.key("binary64");
  w.f64(0.5);
  w.end_object();
  w.key("none");
  w.null();
  w.key("count");
  // This is 2^64 - 1. A detour through double would round it to 18446744073709551616, so the
  // integer has to be printed as an integer.
  w.unsigned_integer(18446744073709551615ull);
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"a\": 1.0,\n"
            "  \"list\": [],\n"
            "  \"objects\": [\n"
            "    {\n"
            "      \"x\": true\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"wide\": {\n"
            "    \"binary64\": 0.5\n"
            "  },\n"
            "  \"none\": null,\n"
            "  \"count\": 18446744073709551615\n"
            "}");
  // Depth is back at zero only when every begin has had its end.
  EXPECT_EQ(w.depth(), 0u);
}

TEST(JsonWriterLayout, ArraysOfScalarsAndOtherIndentUnits) {
  std::string out;
  JsonWriter w(out, "\t");
  w.begin_array();
  // The float needs its own shortest digits; widened to double first, it would print as
  // 0.10000000149011612.
  w.f32(0.1f);
  w.string("b");
  w.begin_array();
  w.unsigned_integer(0);
  w.end_array();
  w.end_array();
  EXPECT_EQ(out, "[\n\t0.1,\n\t\"b\",\n\t[\n\t\t0\n\t]\n]");
}

TEST(JsonWriterLayout, CompactWritesNoWhitespace) {
  std::string out;
  JsonWriter w = JsonWriter::compact(out);
  w.begin_object();
  w.key("id");
  w.unsigned_integer(0);
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("items");
  w.begin_array();
  w.f64(0.5);
  w.begin_array();
  w.end_array();
  w.string("a b");
  w.end_array();
  w.end_object();
  EXPECT_EQ(out, "{\"id\":0,\"empty\":{},\"items\":[0.5,[],\"a b\"]}");
  EXPECT_EQ(w.depth(), 0u);
}

TEST(JsonStrings, EscapeOnlyWhatJsonNeeds) {
  std::string out;
  std::string text = "q\"b\\s/\b\t\n\f\r";
  // The zero byte is appended on its own because building or appending from a plain literal stops
  // at the first NUL.
  text += '\0';
  // 0x1F is the last control character JSON requires to be escaped. 0x7F and the two UTF-8 bytes
  // of é have to pass through unchanged.
  text += "\x1F\x7F\xC3\xA9";
  append_json_string(out, text);
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0000\\u001f\x7F\xC3\xA9\"");
  // And the reader gives the same bytes back.
  auto back = read_document(out, [](JsonReader& r) -> Result<std::string, JsonError> {
    return std::string(VL_TRY(r.read_string("a string")));
  });
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, text);
}

// jq's output over the document, with its exit status when that is not 0.
std::string jq(const std::string& filter, const std::string& document) {
  // Only the program's path is quoted here. The filter goes into the command as it is, so a caller
  // whose filter holds shell characters, such as a pipe, must quote it.
  const test::ProgramRun run =
      test::run_program(test::shell_quote(VELLORAN_JQ) + " " + filter, document);
  // Failures come back as text, so they show up as a readable mismatch in the caller's comparison.
  if (!run.started) return "<no pipe>";
  return run.status == 0 ? run.output : run.output + fmt::format("<exit {}>", run.status);
}

// jq, a reader nobody here wrote, takes the written document and gives back
// the values.
TEST(JsonWriterAgainstJq, WrittenDocumentsParse) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("text");
  std::string text = "tab\there \x01 quote\" back\\ slash/ \xE2\x82\xAC";
  w.string(text);
  w.key("numbers");
  w.begin_array();
  w.f32(1e13f);
  w.f32(1e-7f);
  w.f64(2.5e-300);
  w.f64(1e16);
  w.f64(-0.0);
  w.f32(0.000001f);
  w.end_array();
  w.key("nested");
  w.begin_object();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.end_object();
  w.end_object();

  // With -j jq prints the raw string without a trailing newline, so the bytes can be compared
  // directly.
  EXPECT_EQ(jq("-j .text", out), text);
  // jq prints numbers as binary64 with 17 significant digits: each must be
  // the value written (binary32 values once rounded back to binary32).
  std::istringstream lines(jq("-r '.numbers[] | tostring'", out));
  const double expected[] = {1e13f, 1e-7f, 2.5e-300, 1e16, -0.0, 0.000001f};
  const bool binary32[] = {true, true, false, false, false, true};
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    // Stops a surplus line from indexing past the arrays; the count check after the loop catches
    // missing lines.
    ASSERT_LT(count, std::size(expected)) << line;
    double read = std::strtod(line.c_str(), nullptr);
    // The text 1e-7 read as a double is not the double that 1e-7f widens to. Rounding to float
    // first makes the two equal.
    if (binary32[count]) read = static_cast<float>(read);
    EXPECT_EQ(read, expected[count]) << line;
    // -0.0 and 0.0 compare equal, so a lost sign would pass the check above.
    EXPECT_EQ(std::signbit(read), std::signbit(expected[count])) << line;
    ++count;
  }
  EXPECT_EQ(count, std::size(expected));
  EXPECT_EQ(jq("-c .nested", out), "{\"empty\":[]}\n");
}

}  // namespace
}  // namespace velloran::base::json
