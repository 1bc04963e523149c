// An equalizer node's output against scipy's lfilter run with the node's
// own coefficients on the same noise.

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// `mode` and `parameters` are pasted into the JSON as they stand, so `mode` must be the document's
// spelling and `parameters` a complete object.
struct ModeCase {
  std::string name;
  std::string mode;
  std::string parameters;
};
class EqualizerReference : public ::testing::TestWithParam<ModeCase> {};

std::vector<double> lfilter(const filter::BiquadCoefficients& c, const std::vector<float>& x) {
  // The script reads the five coefficients on the first line, then one sample a line. 17
  // significant digits restore a double exactly and 9 restore a float, so both sides filter the
  // same numbers.
  std::string input = fmt::format("{:.17g} {:.17g} {:.17g} {:.17g} {:.17g}\n", c.b0, c.b1, c.b2, c.a1, c.a2);
  for (const float v : x) input += fmt::format("{:.9g}\n", v);
  const std::string command = fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_LFILTER_REFERENCE_SCRIPT));
  const test::ProgramRun run = test::run_program(command, input);
  // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed run is also
  // caught by the caller's size checks.
  EXPECT_TRUE(run.succeeded()) << run.output;
  return test::parse_numbers(run.output);
}

TEST_P(EqualizerReference, MatchesLfilter) {
  // Doubled braces are fmt's escape for one literal brace; the two single pairs take the mode and
  // the parameters.
  const std::string json = fmt::format(
      R"({{"schema_version":1,"nodes":[{{"id":0,"kind":"input"}},)"
      R"({{"id":1,"kind":{{"equalizer":{{"mode":"{}"}}}},"parameters":{},"inputs":[{{"source":0,"gain":1}}]}}],"output":1}})",
      GetParam().mode, GetParam().parameters);
  const auto document = parse_effect_document(json);
  ASSERT_TRUE(document.has_value()) << document.error().display();
  auto compiled = compile_effect_graph(*document, 48000.0f);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));

  std::mt19937 engine(2024);
  std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
  std::vector<float> left(4096), right(4096), out_left, out_right;
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = draw(engine);
    right[i] = draw(engine);
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    const StereoFrame out = process_effect_frame(runtime, {left[i], right[i]});
    out_left.push_back(out.left);
    out_right.push_back(out.right);
  }
  // Taking the node's own coefficients limits this test to how the filter runs. Whether they suit
  // the requested frequency and gain is not checked here.
  const filter::BiquadCoefficients c = std::get<EqualizerProcessor>(runtime.nodes[1].processor).biquad.coefficients;
  // The node's response is not a pass-through.
  EXPECT_NE(c.b1, 0.0);
  // Each channel is compared with its own independent run, so state shared between left and right
  // would show up as a mismatch.
  const std::vector<double> want_left = lfilter(c, left);
  const std::vector<double> want_right = lfilter(c, right);
  // Stops here on a short reply, before the loop indexes past its end.
  ASSERT_EQ(want_left.size(), left.size());
  ASSERT_EQ(want_right.size(), right.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_NEAR(out_left[i], want_left[i], 1e-6) << i;
    ASSERT_NEAR(out_right[i], want_right[i], 1e-6) << i;
  }
}

// Only the peak and shelf modes set gain_db; validation refuses it on a lowpass as not belonging
// to the node.
INSTANTIATE_TEST_SUITE_P(
    Modes, EqualizerReference,
    ::testing::Values(ModeCase{"Peak", "peak", R"({"frequency":1500,"gain_db":9,"q":2.5})"},
                      ModeCase{"LowShelf", "low_shelf", R"({"frequency":200,"gain_db":-8,"q":0.8})"},
                      ModeCase{"HighShelf", "high_shelf", R"({"frequency":6000,"gain_db":6,"q":0.707})"},
                      ModeCase{"Lowpass", "lowpass", R"({"frequency":900,"q":4})"},
                      ModeCase{"Highpass", "highpass", R"({"frequency":3000,"q":0.5})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx
