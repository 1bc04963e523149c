// Written effect documents read by references nobody here wrote: the
// system Python's json module and jq. Each reports the nodes, kinds,
// parameter keys in their order, and every number, which must equal the
// value that was set.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "fx-core/graph/effect_document.hpp"
#include "graph/effect_documents.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// One expected fact: words and numbers, compared as binary64, or as binary32
// for the echo capacity, which is written in its own format's shortest form.
using Token = std::variant<std::string, double, float>;
using Line = std::vector<Token>;

// Flattens the document into the line order both readers must print: one D line, then for each
// node its N, K, P and C lines. expect_facts compares by position, so a change of order here needs
// the same change in kJqProgram and the Python script. The default document gives three lines: D 1
// 0, N 0 and K input.
std::vector<Line> expected_facts(const EffectDocument& d) {
  std::vector<Line> lines;
  lines.push_back({std::string("D"), double(d.schema_version), double(d.output)});
  for (const EffectNodeSpec& n : d.nodes) {
    lines.push_back({std::string("N"), double(n.id)});
    Line kind{std::string("K"), std::string(effect_kind_name(n.kind.tag))};
    switch (n.kind.tag) {
      case EffectKindTag::Echo:
        // Goes in as a float token, not widened to double, which is what makes expect_facts narrow
        // the word it reads before comparing.
        kind.insert(kind.end(), {std::string("maximum_delay_ms"), n.kind.maximum_delay_ms});
        break;
      case EffectKindTag::Phaser: kind.insert(kind.end(), {std::string("stages"), double(n.kind.stages)}); break;
      case EffectKindTag::Equalizer:
        kind.insert(kind.end(), {std::string("mode"),
                                 std::string(equalizer_mode_names()[std::size_t(n.kind.equalizer_mode)])});
        break;
      case EffectKindTag::SoftClipper:
        kind.insert(kind.end(), {std::string("mode"),
                                 std::string(soft_clipper_mode_names()[std::size_t(n.kind.soft_clipper_mode)])});
        break;
      case EffectKindTag::Expander:
        kind.insert(kind.end(), {std::string("lookahead"),
                                 std::string(expander_lookahead_names()[std::size_t(n.kind.lookahead)])});
        break;
      default: break;
    }
    lines.push_back(kind);
    // The 216-key order: ascending index, checked here on the expectation.
    int last = -1;
    for (const auto& [key, value] : n.parameters) {
      // Starting from -1 lets a key of index 0 pass, and the strict comparison would also catch a
      // repeated key.
      EXPECT_GT(int(key), last);
      last = int(key);
      lines.push_back({std::string("P"), std::string(effect_parameter_key_name(key)), value});
    }
    for (const EffectConnection& c : n.inputs) lines.push_back({std::string("C"), double(c.source), c.gain});
  }
  return lines;
}

// Walks the reader's output and the expected lines in step. The ASSERT macros need a void
// function, and they end only this function, not the calling test.
void expect_facts(const std::string& output, const std::vector<Line>& expected, const char* reader) {
  std::istringstream in(output);
  std::string text;
  std::size_t index = 0;
  while (std::getline(in, text)) {
    // Has to stop rather than go on, since expected[index] below would read past the end; the
    // token check in the word loop guards line[t] in the same way.
    ASSERT_LT(index, expected.size()) << reader << " reported more: " << text;
    std::istringstream words(text);
    std::string word;
    std::size_t t = 0;
    const Line& line = expected[index];
    while (words >> word) {
      ASSERT_LT(t, line.size()) << reader << " line " << index << ": " << text;
      if (const auto* s = std::get_if<std::string>(&line[t])) {
        EXPECT_EQ(word, *s) << reader << " line " << index << ": " << text;
      } else {
        char* end = nullptr;
        const double value = std::strtod(word.c_str(), &end);
        // A word such as 12x parses as 12 with end left on the x, and a word with no number leaves
        // end at its start, so both fail here.
        EXPECT_EQ(*end, '\0') << reader << " line " << index << ": " << text;
        if (const auto* narrow = std::get_if<float>(&line[t])) {
          // The shortest binary32 text is not the exact value: 1.1f is written as 1.1, which read
          // as a double differs from 1.1f widened. Narrowing first makes the two equal again.
          EXPECT_EQ(static_cast<float>(value), *narrow) << reader << " line " << index << ": " << text;
        } else {
          EXPECT_EQ(value, std::get<double>(line[t])) << reader << " line " << index << ": " << text;
        }
      }
      ++t;
    }
    EXPECT_EQ(t, line.size()) << reader << " line " << index << ": " << text;
    ++index;
  }
  EXPECT_EQ(index, expected.size()) << reader << " reported fewer facts";
}

// jq prints numbers with 17 significant digits, enough to read back exactly.
constexpr const char* kJqProgram =
    R"jq("D \(.schema_version) \(.output)", (.nodes[] | "N \(.id)",)jq"
    R"jq( (.kind | if type == "string" then "K \(.)" else (to_entries[0] | "K \(.key) " +)jq"
    R"jq( (.value | to_entries[0] | "\(.key) \(.value)")) end),)jq"
    R"jq( (.parameters | to_entries[] | "P \(.key) \(.value)"), (.inputs[] | "C \(.source) \(.gain)")))jq";

struct ReferenceCase {
  const char* label;
  EffectDocument document;
};

class EffectDocumentReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(EffectDocumentReference, PythonJsonReadsTheWrittenText) {
  const auto text = write_effect_document_json(GetParam().document);
  ASSERT_TRUE(text.has_value()) << text.error().display();
  const velloran::test::ProgramRun run = velloran::test::run_program(
      std::string(VELLORAN_SYSTEM_PYTHON) + " " + velloran::test::shell_quote(VELLORAN_EFFECT_DOCUMENT_REFERENCE_SCRIPT), *text);
  ASSERT_TRUE(run.succeeded()) << run.output;
  expect_facts(run.output, expected_facts(GetParam().document), "python3");
}

TEST_P(EffectDocumentReference, JqReadsTheWrittenText) {
  const auto text = write_effect_document_json(GetParam().document);
  ASSERT_TRUE(text.has_value()) << text.error().display();
  // With -r jq prints strings without quote marks, which would otherwise stick to the first and
  // last word of each line. The program holds spaces, pipes and quotes, so it must be
  // shell-quoted. No file is named, so jq reads standard input.
  const velloran::test::ProgramRun run =
      velloran::test::run_program(std::string(VELLORAN_JQ) + " -r " + velloran::test::shell_quote(kJqProgram), *text);
  ASSERT_TRUE(run.succeeded()) << run.output;
  expect_facts(run.output, expected_facts(GetParam().document), "jq");
}

// Values at the edges of their formats, where a lost digit shows. 4999.99951171875 is the last
// float below 5000, 0.1 + 0.2 needs 17 digits (0.30000000000000004), 5e-324 is the smallest
// positive double and 3.9999999999999996 the last double below 4. The three connections share
// source 0, so merging or reordering them would show too.
EffectDocument extreme_numbers() {
  using K = EffectParameterKey;
  EffectDocument d = test::document(
      18,
      {test::input_node(0),
       test::node(4294967295u, EffectKind::echo(4999.99951171875f),
                  {{K::DelayMs, 1e-300}, {K::Feedback, 0.1 + 0.2}, {K::Mix, 5e-324}, {K::StereoOffsetMs, -99.99999999999999}},
                  {{0, -4.0}, {0, 3.9999999999999996}, {0, 1e-17}})},
      4294967295u);
  return d;
}

INSTANTIATE_TEST_SUITE_P(Documents, EffectDocumentReference,
                         ::testing::Values(ReferenceCase{"Default", default_effect_document()},
                                           ReferenceCase{"EveryKindEveryKey", test::every_kind_document()},
                                           ReferenceCase{"ExtremeNumbers", extreme_numbers()}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velloran::fx
