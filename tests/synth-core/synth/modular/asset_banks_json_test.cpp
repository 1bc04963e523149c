/*
 * Checks the JSON form of sample, wavetable and spectrum specs in both directions. Text goes
 * through a document reader into a spec or an error, specs go through a writer into a string, and
 * the round trips feed that string back and compare the result with the start. Records may be
 * written as objects or as plain lists in field order, and the error texts are pinned word for
 * word. The readers judge types and shape only; limits on values belong to the bank checks.
 */
#include "synth-core/synth/modular/patch/asset_banks_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/json_record.hpp"

namespace velloran::synth {
namespace {

namespace json = base::json;

// T cannot be deduced from the arguments, so callers name it. The callback gets the reader of the
// document and returns either the spec or the error.
template <class T, class Read>
base::Result<T, json::JsonError> read_as(std::string_view text, Read read) {
  return json::read_document(text, [&](json::JsonReader& r) { return read(r); });
}

base::Result<SampleSpec, json::JsonError> read_sample(std::string_view text) {
  return read_as<SampleSpec>(text, [](json::JsonReader& r) { return read_sample_spec(r); });
}

// The writer fills the string it was given, so the string is declared first and outlives it.
template <class T, class Write>
std::string write_as(const T& value, Write write) {
  std::string out;
  json::JsonWriter w(out);
  write(w, value);
  return out;
}

TEST(SampleSpecJson, DefaultsAndTheirWriting) {
  // Leaves out edge and reduction, the two fields that have defaults.
  const auto spec = read_sample(
      R"({"id": 3, "sample_rate": 44100, "root_frequency": 261.63, "channels": 2, "pcm": [0.5, -0.25]})");
  ASSERT_TRUE(spec.has_value()) << spec.error().display();
  EXPECT_EQ(spec->id, 3u);
  EXPECT_EQ(spec->sample_rate, 44100u);
  // Exact equality is meant: the reader must arrive at the same float that the compiler makes of
  // 261.63f.
  EXPECT_EQ(spec->root_frequency, 261.63f);
  EXPECT_EQ(spec->channels, 2);
  EXPECT_EQ(spec->pcm, (std::vector<float>{0.5f, -0.25f}));
  EXPECT_EQ(spec->edge, SampleEdge::Clamp);
  EXPECT_EQ(spec->reduction, SampleReduction::OrderedF64);
  const std::string text = write_as(*spec, write_sample_spec);
  // The default edge is still written, while the default reduction is left out. The search text
  // includes the blank after the colon, so it also fixes the spacing of the writer.
  EXPECT_NE(text.find("\"edge\": \"clamp\""), std::string::npos) << text;
  EXPECT_EQ(text.find("reduction"), std::string::npos) << text;
  const auto back = read_sample(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *spec);
}

TEST(SampleSpecJson, BalancedReductionIsWritten) {
  SampleSpec spec;
  spec.id = 1;
  spec.sample_rate = 48000;
  spec.root_frequency = 440.0f;
  spec.channels = 1;
  spec.pcm = {0.0f, 1.0f, -4.0f};
  spec.edge = SampleEdge::Periodic;
  spec.reduction = SampleReduction::BalancedF64;
  const std::string text = write_as(spec, write_sample_spec);
  EXPECT_NE(text.find("\"reduction\": \"balanced_f64\""), std::string::npos) << text;
  // Fixes the order of the fields. If the edge were missing, find would return npos, the largest
  // value, and the comparison would fail as well.
  EXPECT_LT(text.find("\"edge\""), text.find("\"reduction\""));
  const auto back = read_sample(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, spec);
}

struct ErrorCase {
  const char* name;
  const char* text;
  const char* error;
};

class SampleSpecJsonError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SampleSpecJsonError, Message) {
  // The texts compared here come from the message field alone, not from display() as in the bank
  // checks.
  const auto spec = read_sample(GetParam().text);
  ASSERT_FALSE(spec.has_value());
  EXPECT_EQ(spec.error().message, GetParam().error);
}

// Covers missing, unknown and mistyped input. A list of four values ends before the PCM and is
// refused, with an error that names all 7 elements although 5 are enough. The channel count 256 is
// one above what a u8 can hold, so it fails while being read, before any rule about mono or stereo
// could apply.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleSpecJsonError,
    ::testing::Values(
        ErrorCase{"positional_before_pcm", "[1, 48000, 440, 1]",
                  "invalid length 4, expected struct SampleSpec with 7 elements"},
        ErrorCase{"missing_pcm", R"({"id": 1, "sample_rate": 48000, "root_frequency": 440, "channels": 1})",
                  "missing field `pcm`"},
        ErrorCase{"unknown_edge",
                  R"({"id": 1, "sample_rate": 8000, "root_frequency": 1, "channels": 1, "pcm": [], "edge": "wrap"})",
                  "unknown variant `wrap`, expected `clamp` or `periodic`"},
        ErrorCase{"channels_beyond_u8",
                  R"({"id": 1, "sample_rate": 8000, "root_frequency": 1, "channels": 256, "pcm": []})",
                  "invalid value: integer `256`, expected u8"},
        ErrorCase{"null_sample",
                  R"({"id": 1, "sample_rate": 8000, "root_frequency": 1, "channels": 1, "pcm": [0, null]})",
                  "invalid type: null, expected f32"},
        ErrorCase{"pcm_not_a_list",
                  R"({"id": 1, "sample_rate": 8000, "root_frequency": 1, "channels": 1, "pcm": 5})",
                  "invalid type: integer `5`, expected a sequence"},
        ErrorCase{"not_a_record", R"("sample")", "invalid type: string \"sample\", expected struct SampleSpec"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last two elements may be left out and take the same defaults as in the object form.
TEST(SampleSpecJson, PositionalFormMayEndAfterPcm) {
  const auto spec = read_sample(R"([9, 22050, 110, 1, [0.125, 0.25]])");
  ASSERT_TRUE(spec.has_value()) << spec.error().display();
  EXPECT_EQ(spec->id, 9u);
  EXPECT_EQ(spec->pcm.size(), 2u);
  EXPECT_EQ(spec->edge, SampleEdge::Clamp);
  EXPECT_EQ(spec->reduction, SampleReduction::OrderedF64);
  // An empty PCM list is read without complaint here; it is the sample bank check that turns it
  // down.
  const auto full = read_sample(R"([9, 22050, 110, 1, [], "periodic", "balanced_f64"])");
  ASSERT_TRUE(full.has_value()) << full.error().display();
  EXPECT_EQ(full->edge, SampleEdge::Periodic);
  EXPECT_EQ(full->reduction, SampleReduction::BalancedF64);
}

TEST(WavetableSpecJson, RoundTripAndErrors) {
  // Frames of three values would fail the wavetable check, which wants a power of two from 256 up,
  // but the reader and writer carry them unchanged.
  const WavetableSpec spec{4, {{0.0f, 0.5f, -1.0f}, {1.0f, 2.0f, 3.0f}}};
  const std::string text = write_as(spec, write_wavetable_spec);
  const auto back = read_as<WavetableSpec>(text, [](json::JsonReader& r) { return read_wavetable_spec(r); });
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, spec);
  // The field `frames` is missing here too, yet the unknown name is what gets reported, which
  // helps more with a misspelling.
  const auto unknown = read_as<WavetableSpec>(R"({"id": 1, "frame": []})",
                                              [](json::JsonReader& r) { return read_wavetable_spec(r); });
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown field `frame`, expected `id` or `frames`");
  const auto positional = read_as<WavetableSpec>(R"([2, [[0.25]]])",
                                                 [](json::JsonReader& r) { return read_wavetable_spec(r); });
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->frames, (std::vector<std::vector<float>>{{0.25f}}));
}

TEST(SpectrumSpecJson, RoundTripAndPartialErrors) {
  const SpectrumSpec spec{7, {{{1.0f, 0.5f, 0.25f}, {2.0f, -0.5f, -1.0f}}, {{0.0f, 0.0f, 0.0f}, {3.0f, 1.0f, 0.5f}}}};
  const std::string text = write_as(spec, write_spectrum_spec);
  const auto back = read_as<SpectrumSpec>(text, [](json::JsonReader& r) { return read_spectrum_spec(r); });
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, spec);
  // The phase has no default, unlike the edge and reduction of a sample, so leaving it out is an
  // error.
  const auto missing = read_as<SpectrumSpec>(R"({"id": 1, "frames": [[{"ratio": 1, "level": 1}]]})",
                                             [](json::JsonReader& r) { return read_spectrum_spec(r); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `phase`");
  // A partial may be a list as well, but then needs all three values; none of them can be dropped
  // from the end.
  const auto short_partial = read_as<SpectrumSpec>(R"({"id": 1, "frames": [[[1, 1]]]})",
                                                   [](json::JsonReader& r) { return read_spectrum_spec(r); });
  ASSERT_FALSE(short_partial.has_value());
  EXPECT_EQ(short_partial.error().message, "invalid length 2, expected struct SpectralPartial with 3 elements");
}

}  // namespace
}  // namespace velloran::synth
