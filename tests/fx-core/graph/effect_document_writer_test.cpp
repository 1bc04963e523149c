/*
 * Pins the JSON text of effect documents byte for byte and checks that parsing it gives the same
 * document back. Most cases build a document in code or parse a loosely written one, pass it
 * through written() and compare the result with a literal. The literals fix the field order, the
 * key order, the number format and the absence of whitespace, so any change to the output format
 * shows up here. One test covers documents the writer must refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fx-core/graph/effect_document.hpp"
#include "graph/effect_documents.hpp"

namespace velloran::fx {
namespace {

using K = EffectParameterKey;
using test::document;
using test::input_node;
using test::node;

// A refusal is recorded as a failure and gives an empty string, so the caller's comparison fails
// too instead of reading a value that is not there. The error text is evaluated only when the
// check fails.
std::string written(const EffectDocument& d) {
  auto text = write_effect_document_json(d);
  EXPECT_TRUE(text.has_value()) << text.error().display();
  return text.has_value() ? *text : std::string();
}

TEST(EffectDocumentWriter, DefaultDocumentBytes) {
  const std::string text = written(default_effect_document());
  EXPECT_EQ(text, R"({"schema_version":1,"nodes":[{"id":0,"kind":"input","parameters":{},"inputs":[]}],"output":0})");
  EXPECT_EQ(*parse_effect_document(text), default_effect_document());
}

// The input lists mix, feedback, delay_ms and the output must list delay_ms, feedback, mix, so the
// order comes from the keys and not from the source text. The whole number 800 comes back as
// 800.0.
TEST(EffectDocumentWriter, ParametersInKeyOrder) {
  const auto read = parse_effect_document(
      R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":{"echo":{"maximum_delay_ms":800}},"parameters":{"mix":0.5,"feedback":0.25,"delay_ms":100}}],)"
      R"("output":1})");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(written(*read),
            R"({"schema_version":1,"nodes":[{"id":0,"kind":"input","parameters":{},"inputs":[]},)"
            R"({"id":1,"kind":{"echo":{"maximum_delay_ms":800.0}},"parameters":{"delay_ms":100.0,"feedback":0.25,)"
            R"("mix":0.5},"inputs":[]}],"output":1})");
}

// The json member is the exact text expected right after "kind":, a quoted name for kinds without
// a payload and a one-key object for the others.
struct KindCase {
  const char* label;
  EffectKind kind;
  const char* json;
};

class EffectKindWritten : public ::testing::TestWithParam<KindCase> {};

TEST_P(EffectKindWritten, AsTagOrObject) {
  const EffectDocument d = document(18, {input_node(0), node(1, GetParam().kind)}, 0);
  const std::string text = written(d);
  const std::string expected = std::string(R"({"id":1,"kind":)") + GetParam().json + R"(,"parameters":{},"inputs":[]})";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(*parse_effect_document(text), d);
}

// In the Echo row 0.1f + 1.0f rounds to the float nearest 1.1. Widened to double that is about
// 1.1000000238, so the expected 1.1 holds only if the shortest form is chosen for binary32.
INSTANTIATE_TEST_SUITE_P(
    Table, EffectKindWritten,
    ::testing::Values(
        KindCase{"Gain", EffectKind::unit(EffectKindTag::Gain), R"("gain")"},
        KindCase{"EnvelopeFilter", EffectKind::unit(EffectKindTag::EnvelopeFilter), R"("envelope_filter")"},
        KindCase{"Echo", EffectKind::echo(0.1f + 1.0f), R"({"echo":{"maximum_delay_ms":1.1}})"},
        KindCase{"Phaser", EffectKind::phaser(6), R"({"phaser":{"stages":6}})"},
        KindCase{"Equalizer", EffectKind::equalizer(EqualizerMode::HighShelf), R"({"equalizer":{"mode":"high_shelf"}})"},
        KindCase{"SoftClipper", EffectKind::soft_clipper(SoftClipperMode::Tanh), R"({"soft_clipper":{"mode":"tanh"}})"},
        KindCase{"Expander", EffectKind::expander(ExpanderLookahead::Short), R"({"expander":{"lookahead":"short"}})"}),
    [](const auto& info) { return std::string(info.param.label); });

// Whole numbers keep a trailing .0, and small ones use an exponent without padding, -1e-7 and not
// -1e-07. Both connections come from node 0 and must stay two entries in their order.
TEST(EffectDocumentWriter, NumbersInShortestForm) {
  const EffectDocument d = document(
      1, {input_node(0), node(1, EffectKind::unit(EffectKindTag::Gain), {{K::Level, 1.0}, {K::Pan, -1e-7}},
                              {{0, 0.1}, {0, -4}})},
      1);
  const std::string text = written(d);
  EXPECT_NE(text.find(R"("parameters":{"level":1.0,"pan":-1e-7},"inputs":[{"source":0,"gain":0.1},)"
                      R"({"source":0,"gain":-4.0}])"),
            std::string::npos)
      << text;
}

TEST(EffectDocumentWriter, EveryKindRoundTrips) {
  const EffectDocument d = test::every_kind_document();
  const std::string text = written(d);
  const auto read = parse_effect_document(text);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, d);
  // Writing the parsed document again must give identical bytes, which equality of the documents
  // alone would not show.
  EXPECT_EQ(written(*read), text);
  EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos);
}

TEST(EffectDocumentWriter, RefusesAnInvalidDocument) {
  EffectDocument d = default_effect_document();
  d.schema_version = 4;
  EXPECT_EQ(write_effect_document_json(d).error(), EffectGraphError::unsupported_schema());
  // Node 1 feeds itself. The output is node 0, so a cycle is refused even where the output does
  // not depend on it, and schema 1 keeps the schema error out of the way.
  d = document(1, {input_node(0), node(1, EffectKind::unit(EffectKindTag::Gain), {}, {{1, 1}})}, 0);
  EXPECT_EQ(write_effect_document_json(d).error().display(), "invalid effect graph: graph contains a cycle");
}

// Nodes may be read as arrays of id, kind and parameters, and a payload as an array too, but they
// are written as objects with every field named, including the empty inputs. Id 3 at position 1
// shows that ids are kept, not renumbered.
TEST(EffectDocumentWriter, ReadersDefaultsAreWrittenOut) {
  const std::string text = R"({"schema_version":2,"nodes":[[0,"input"],[3,{"phaser":[4]},{"mix":1}]],"output":3})";
  const auto read = parse_effect_document(text);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(written(*read),
            R"({"schema_version":2,"nodes":[{"id":0,"kind":"input","parameters":{},"inputs":[]},)"
            R"({"id":3,"kind":{"phaser":{"stages":4}},"parameters":{"mix":1.0},"inputs":[]}],"output":3})");
}

}  // namespace
}  // namespace velloran::fx
