/*
 * Drives effect graphs from JSON text to processed audio: parse_effect_document reads the text,
 * compile_effect_graph validates it for a sample rate, instantiate_effect_runtime builds the live
 * state, and process_effect_frame then takes one stereo frame at a time. Several tests also reach
 * into the runtime's fields, such as its order, outputs, histories and smoothers, to set up a
 * state directly, so the meaning of those fields is pinned here along with the sound. Further
 * checks cover reset, heap allocations and layouts that do not fit their document.
 */
#include "fx-core/graph/effect_runtime.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_latency.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx {
namespace {

// Single precision, for samples; smoother values are doubles and use kInfinity further down.
constexpr float kInf = std::numeric_limits<float>::infinity();

// ADD_FAILURE marks the test as failed without leaving it, so something must still be returned: an
// empty document. The message carries the JSON because many tests put their text together at run
// time.
EffectDocument parse(const std::string& json) {
  auto document = parse_effect_document(json);
  if (!document) ADD_FAILURE() << document.error().display() << " for " << json;
  return document ? *document : EffectDocument{};
}

// The compiled graph is moved into the runtime and is gone afterwards. Tests that need its latency
// or storage figures therefore compile for themselves instead of calling this.
EffectRuntime run(const std::string& json, float rate = 48000.0f) {
  auto compiled = compile_effect_graph(parse(json), rate);
  if (!compiled) ADD_FAILURE() << compiled.error().display();
  return instantiate_effect_runtime(std::move(*compiled));
}

// input -> one node of `kind` -> output, with the node's own parameters.
std::string single_node(const std::string& kind, const std::string& parameters = "{}",
                        std::uint32_t schema = 18) {
  // Doubled braces are fmt's escape for literal ones. `kind` is pasted in as it stands, so a plain
  // name has to bring its own quotes, as in R"("gain")", while a kind with settings comes as a
  // JSON object.
  return fmt::format(
      R"({{"schema_version":{},"nodes":[{{"id":0,"kind":"input"}},)"
      R"({{"id":1,"kind":{},"parameters":{},"inputs":[{{"source":0,"gain":1}}]}}],"output":1}})",
      schema, kind, parameters);
}

// A fixed seed repeats the same frames on each run with a given standard library. The braced list
// also fixes the order of the two draws, left before right, which separate function arguments
// would not.
std::vector<StereoFrame> noise(std::size_t count, std::uint32_t seed, float scale = 1.0f) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> draw(-scale, scale);
  std::vector<StereoFrame> frames(count);
  for (StereoFrame& f : frames) f = {draw(engine), draw(engine)};
  return frames;
}

class DefaultDocument : public ::testing::TestWithParam<float> {};

TEST_P(DefaultDocument, ReturnsEveryFrameBitForBit) {
  const EffectDocument document =
      parse(R"({"schema_version":1,"nodes":[{"id":0,"kind":"input","parameters":{},"inputs":[]}],"output":0})");
  EXPECT_EQ(document, default_effect_document());
  auto compiled = compile_effect_graph(document, GetParam());
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  EXPECT_EQ(compiled->output_latency, 0u);
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  EXPECT_EQ(runtime.tempo, 120.0);
  // A scale of 1000 stays well inside the ±1,000,000 limit that SignalClamp checks, so no frame
  // here may be altered.
  std::vector<StereoFrame> frames = noise(2048, 7, 1000.0f);
  // These two values show up hidden arithmetic: adding 0.0 to -0.0 gives +0.0, and a flush of
  // denormals would turn the smallest float into zero.
  frames.push_back({-0.0f, std::numeric_limits<float>::denorm_min()});
  // Exactly at the limit, which is still inside it, so both values must pass unchanged.
  frames.push_back({1'000'000.0f, -1'000'000.0f});
  for (const StereoFrame& in : frames) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_TRUE(base::same_bits(out.left, in.left) && base::same_bits(out.right, in.right))
        << in.left << " " << in.right;
  }
}

// The lowest and highest accepted rates, with a common one between them.
INSTANTIATE_TEST_SUITE_P(Rates, DefaultDocument, ::testing::Values(8000.0f, 48000.0f, 384000.0f),
                         [](const auto& info) { return fmt::format("{}Hz", static_cast<int>(info.param)); });

struct ClampCase {
  std::string name;
  float input;
  float expected;
};
class SignalClamp : public ::testing::TestWithParam<ClampCase> {};

// Non-finite samples become 0, whereas finite ones beyond the limit are held at it. An infinity
// therefore gives silence, not 1,000,000. Each channel is judged by itself.
TEST_P(SignalClamp, AtTheGraphInput) {
  EffectRuntime runtime = run(R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"}],"output":0})");
  const StereoFrame out = process_effect_frame(runtime, {GetParam().input, 0.25f});
  EXPECT_EQ(out.left, GetParam().expected);
  EXPECT_EQ(out.right, 0.25f);  // the other channel is untouched
}

INSTANTIATE_TEST_SUITE_P(Inputs, SignalClamp,
                         ::testing::Values(ClampCase{"NaN", std::nanf(""), 0.0f}, ClampCase{"PlusInfinity", kInf, 0.0f},
                                           ClampCase{"MinusInfinity", -kInf, 0.0f},
                                           ClampCase{"TwoMillion", 2'000'000.0f, 1'000'000.0f},
                                           ClampCase{"MinusTwoMillion", -2'000'000.0f, -1'000'000.0f}),
                         [](const auto& info) { return info.param.name; });

// The round trip compares documents rather than text, so the writer is free to format numbers or
// order fields differently from the input.
TEST(EffectCompile, AHarmonicDriveDocumentReadsWritesAndCompilesWithItsLatency) {
  const std::string json =
      R"({"schema_version":18,"nodes":[{"id":0,"kind":"input","parameters":{},"inputs":[]},)"
      R"({"id":1,"kind":"harmonic_drive","parameters":{},"inputs":[{"source":0,"gain":1.0}]}],"output":1})";
  const EffectDocument document = parse(json);
  const auto written = write_effect_document_json(document);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(parse(*written), document);
  const auto compiled = compile_effect_graph(document, 48000.0f);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  // The drive is the sole node after the input, so the graph's latency is the drive's own 42
  // frames.
  EXPECT_EQ(compiled->output_latency, 42u);
}

TEST(EffectCompile, ValidationComesFirst) {
  // A reverb inside a cycle reports the cycle.
  EffectDocument cyclic = parse(single_node(R"("gain")"));
  // The document is changed after parsing, so it is the compiler that meets the cycle. Node 1
  // becomes a reverb that takes its own output beside that of node 0, the shortest cycle there is.
  cyclic.nodes[1].kind = EffectKind::unit(EffectKindTag::Reverb);
  cyclic.nodes[1].inputs.push_back({1, 1.0});
  EXPECT_EQ(compile_effect_graph(cyclic, 48000.0f).error().display(), "invalid effect graph: graph contains a cycle");
}

struct KindCase {
  std::string name;
  std::string kind;  // its JSON form
};
class EveryKind : public ::testing::TestWithParam<KindCase> {};

// A smoke test: it asks for finite output and the right latency, not for a particular sound. With
// one node after the input, the graph's latency must equal what effect_kind_latency gives for that
// node. The 256 frames last about 5.3 ms at 48000, so a long delay, such as the echo's default 350
// ms, does not come round within the run.
TEST_P(EveryKind, CompilesAndRunsFinite) {
  const auto compiled = compile_effect_graph(parse(single_node(GetParam().kind)), 48000.0f);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  EXPECT_EQ(compiled->output_latency, effect_kind_latency(compiled->document.nodes[1].kind));
  // Passes a copy, because `compiled` is const and has to stay whole.
  EffectRuntime runtime = instantiate_effect_runtime(*compiled);
  for (const StereoFrame& in : noise(256, 3)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
  }
}

// Kinds without settings are quoted names and the others are objects holding their settings. The
// list is not derived from the kind table, so a new kind has to be added by hand.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryKind,
    ::testing::Values(
        KindCase{"gain", R"("gain")"}, KindCase{"mixer", R"("mixer")"},
        KindCase{"equalizer", R"({"equalizer":{"mode":"peak"}})"},
        KindCase{"echo", R"({"echo":{"maximum_delay_ms":800}})"}, KindCase{"reverb", R"("reverb")"},
        KindCase{"stereo_width", R"("stereo_width")"},
        KindCase{"linked_bus_dynamics", R"("linked_bus_dynamics")"},
        KindCase{"compressor", R"("compressor")"},
        KindCase{"soft_clipper", R"({"soft_clipper":{"mode":"tanh"}})"},
        KindCase{"chorus", R"("chorus")"}, KindCase{"phaser", R"({"phaser":{"stages":6}})"},
        KindCase{"stereo_delay", R"("stereo_delay")"}, KindCase{"room_reverb", R"("room_reverb")"},
        KindCase{"de_esser", R"("de_esser")"}, KindCase{"transient_shaper", R"("transient_shaper")"},
        KindCase{"stereo_tremolo", R"("stereo_tremolo")"}, KindCase{"auto_pan", R"("auto_pan")"},
        KindCase{"flanger", R"("flanger")"}, KindCase{"saturation", R"("saturation")"},
        KindCase{"stereo_chorus", R"("stereo_chorus")"},
        KindCase{"true_peak_limiter", R"("true_peak_limiter")"},
        KindCase{"dynamic_equalizer", R"("dynamic_equalizer")"},
        KindCase{"multiband_compressor", R"("multiband_compressor")"},
        KindCase{"expander", R"({"expander":{"lookahead":"off"}})"},
        KindCase{"rotary_speaker", R"("rotary_speaker")"},
        KindCase{"stereo_phaser", R"("stereo_phaser")"},
        KindCase{"acoustic_room", R"("acoustic_room")"},
        KindCase{"pattern_delay", R"("pattern_delay")"},
        KindCase{"harmonic_drive", R"("harmonic_drive")"},
        KindCase{"resonance_suppressor", R"("resonance_suppressor")"},
        KindCase{"octave_synth", R"("octave_synth")"}, KindCase{"stereo_detune", R"("stereo_detune")"},
        KindCase{"harmonic_tremolo", R"("harmonic_tremolo")"},
        KindCase{"envelope_filter", R"("envelope_filter")"}),
    [](const auto& info) { return info.param.name; });

TEST(EffectCompile, TheInputKindRunsAsTheGraphItself) {
  // The 35th kind: a lone input is the whole graph.
  EXPECT_TRUE(compile_effect_graph(default_effect_document(), 48000.0f).has_value());
}

struct RateCase {
  std::string name;
  float rate;
  bool accepted;
};
class CompileRate : public ::testing::TestWithParam<RateCase> {};

// Both ends are inclusive. The error text is read only for the refused rates, since a successful
// result holds no error.
TEST_P(CompileRate, WithinEightTo384Kilohertz) {
  const auto compiled = compile_effect_graph(parse(single_node(R"("gain")")), GetParam().rate);
  EXPECT_EQ(compiled.has_value(), GetParam().accepted);
  if (!GetParam().accepted) {
    EXPECT_EQ(compiled.error().display(), "effect graph sample rate must be finite8..=384kHz");
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, CompileRate,
                         ::testing::Values(RateCase{"JustBelow8000", 7999.9f, false}, RateCase{"At8000", 8000.0f, true},
                                           RateCase{"At384000", 384000.0f, true},
                                           RateCase{"JustAbove384000", 384000.1f, false},
                                           RateCase{"NaN", std::nanf(""), false},
                                           RateCase{"Infinite", kInf, false}),
                         [](const auto& info) { return info.param.name; });

struct PanCase {
  std::string name;
  double pan;
  double level;
  float left;
  float right;
};
class GainPan : public ::testing::TestWithParam<PanCase> {};

// Pan acts as a linear balance: the side panned towards keeps the full level and the opposite one
// is scaled by 1 - |pan|. With pan 0.5 and level 1, left is 0.5 × 0.5 = 0.25 and right stays
// -0.25. This is the very first frame, so it also shows that level and pan start at the document's
// values instead of gliding there. EXPECT_EQ takes -0.0 for 0.0, so the sign of a silenced side is
// not tested.
TEST_P(GainPan, SilencesTheOppositeSide) {
  EffectRuntime runtime =
      run(single_node(R"("gain")", fmt::format(R"({{"level":{},"pan":{}}})", GetParam().level, GetParam().pan)));
  const StereoFrame out = process_effect_frame(runtime, {0.5f, -0.25f});
  EXPECT_EQ(out.left, GetParam().left);
  EXPECT_EQ(out.right, GetParam().right);
}

INSTANTIATE_TEST_SUITE_P(Pans, GainPan,
                         ::testing::Values(PanCase{"Right", 1.0, 2.0, 0.0f, -0.5f},
                                           PanCase{"Left", -1.0, 2.0, 1.0f, 0.0f},
                                           PanCase{"HalfRight", 0.5, 1.0, 0.25f, -0.25f},
                                           PanCase{"Centre", 0.0, 3.0, 1.5f, -0.75f}),
                         [](const auto& info) { return info.param.name; });

// Two connections from the same source must both count, neither merged nor overwritten. Left sums
// to 1 × 1 + 1 × (-3) = -2 and the level of 0.5 makes it -1; right is 0.5 - 1.5 = -1, which
// becomes -0.5.
TEST(EffectRuntime, AMixerAndDoubledConnectionsSumWithTheirGains) {
  EffectRuntime runtime = run(
      R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":"mixer","parameters":{"level":0.5},"inputs":[{"source":0,"gain":1},{"source":0,"gain":-3}]}],"output":1})");
  const StereoFrame out = process_effect_frame(runtime, {1.0f, 0.5f});
  EXPECT_EQ(out.left, -1.0f);
  EXPECT_EQ(out.right, -0.5f);
}

TEST(EffectRuntime, ALargeFanInIsHeldAtAMillion) {
  // Gains of 4 on a 4-way fan-in would reach 2.56e8: every node holds 1e6.
  std::string nodes = R"({"id":0,"kind":"input"},{"id":1,"kind":"gain","parameters":{"level":4},"inputs":[{"source":0,"gain":4}]})";
  std::string fan;
  // The comma goes before each entry but the first, as JSON allows no trailing one.
  for (int i = 0; i < 4; ++i) fan += std::string(i ? "," : "") + R"({"source":1,"gain":4})";
  nodes += R"(,{"id":2,"kind":"mixer","parameters":{"level":4},"inputs":[)" + fan + "]}";
  nodes += R"(,{"id":3,"kind":"gain","inputs":[{"source":2,"gain":1}]})";
  EffectRuntime runtime = run(R"({"schema_version":1,"nodes":[)" + nodes + R"(],"output":3})");
  // Node 1 would reach 1e6 × 4 × 4 = 1.6e7 and is held at 1e6. The four connections into node 2
  // then sum to 4 × 4e6 = 1.6e7 before its level, and that node ends at 1e6 as well.
  const StereoFrame out = process_effect_frame(runtime, {1e6f, -1e6f});
  EXPECT_EQ(out.left, 1e6f);
  EXPECT_EQ(out.right, -1e6f);
  // Looks at the stored output of each node, because a hold applied just at the graph's end would
  // pass the two checks above.
  for (const StereoFrame& frame : runtime.outputs) {
    EXPECT_TRUE(std::isfinite(frame.left) && std::fabs(frame.left) <= 1e6f);
  }
}

TEST(EffectRuntime, ASumReachingInfinityCarriesZeroOn) {
  EffectRuntime runtime = run(
      R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":"gain","inputs":[{"source":0,"gain":1},{"source":0,"gain":1}]},)"
      R"({"id":2,"kind":"mixer","inputs":[{"source":1,"gain":1}]}],"output":2})");
  // The stored source outputs are infinite (and opposed): the gain node's
  // sums are NaN and infinity, the clamp gives 0 and 0 travels on.
  runtime.order = {1, 2};
  // With node 0 left out of the order, the next call does not write its input over this frame.
  // Both connections read it, so left adds NaN to NaN and right adds infinity to infinity.
  runtime.outputs[0] = {std::nanf(""), kInf};
  const StereoFrame out = process_effect_frame(runtime, {0.5f, 0.5f});
  // Checked at node 1 itself, since node 2 could otherwise hide a bad value by clamping it a step
  // later.
  EXPECT_EQ(runtime.outputs[1], (StereoFrame{0.0f, 0.0f}));
  EXPECT_EQ(out.left, 0.0f);
  EXPECT_EQ(out.right, 0.0f);
}

// Zero must be exact after a reset: the filters' history has to be cleared, not left to decay.
TEST(EffectRuntime, ResetThenSilenceGivesSilence) {
  EffectRuntime runtime = run(
      R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":{"equalizer":{"mode":"lowpass"}},"parameters":{"frequency":300,"q":4},"inputs":[{"source":0,"gain":1}]},)"
      R"({"id":2,"kind":{"equalizer":{"mode":"peak"}},"parameters":{"gain_db":12},"inputs":[{"source":1,"gain":1}]}],"output":2})");
  for (const StereoFrame& in : noise(500, 11)) process_effect_frame(runtime, in);
  // Proves that the noise left something behind; without this ring the silence below would show
  // nothing.
  EXPECT_NE(process_effect_frame(runtime, {0, 0}).left, 0.0f);  // the filters ring on
  for (const bool snap : {false, true}) {
    // Fills the filters again on each pass, so that both values of `snap` start from a ringing
    // state.
    for (const StereoFrame& in : noise(500, 12)) process_effect_frame(runtime, in);
    reset_effect_runtime(runtime, snap);
    for (int i = 0; i < 64; ++i) {
      const StereoFrame out = process_effect_frame(runtime, {0, 0});
      ASSERT_EQ(out.left, 0.0f) << i;
      ASSERT_EQ(out.right, 0.0f) << i;
    }
  }
}

// A gain adds no latency, so its compiled graph has no ring; one is planned and attached by hand.
// A ring of 3 frames holds the impulse of frame 0 back until frame 3. The planned 24 bytes are 3
// frames of two 4-byte floats.
TEST(EffectRuntime, ACompensatingRingDelaysAnImpulseExactlyItsLength) {
  EffectRuntime runtime = run(single_node(R"("gain")"));
  NodeHistoryPlan plan;
  plan.frames = {3};
  plan.bytes = {24};
  // The parsed document is a temporary that dies at the end of this statement, so the rings may
  // not point into it.
  runtime.nodes[1].histories = build_history_rings(plan, parse(single_node(R"("gain")")).nodes[1]);
  EXPECT_EQ(runtime.nodes[1].histories[0].source, 0u);
  std::vector<float> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(process_effect_frame(runtime, {i == 0 ? 1.0f : 0.0f, 0.0f}).left);
  EXPECT_EQ(seen, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 0}));
  // Eight frames are enough for the impulse to leave the ring, which brings its count of
  // non-silent frames back to zero.
  EXPECT_EQ(runtime.nodes[1].histories[0].non_silent, 0u);
}

// Rings match connections by position, so a connection without delay still takes an entry, with an
// empty buffer. Dropping that entry would put the 42-frame ring on the wrong connection. A plan
// with no delays listed gives no entries at all. The 336 bytes are 42 × 8.
TEST(EffectRuntime, AZeroDelayConnectionHasNoRing) {
  NodeHistoryPlan plan;
  plan.frames = {0, 42};
  plan.bytes = {0, 336};
  EffectNodeSpec node;
  node.inputs = {{4, 1.0}, {9, 0.5}};
  const std::vector<InputHistory> rings = build_history_rings(plan, node);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_TRUE(rings[0].ring.empty());
  EXPECT_EQ(rings[1].ring.size(), 42u);
  EXPECT_EQ(rings[1].source, 9u);
  EXPECT_TRUE(build_history_rings({}, node).empty());
}

TEST(EffectRuntime, TheGraphOwnsACopyOfItsDocument) {
  auto document = std::make_unique<EffectDocument>(parse(single_node(R"("gain")", R"({"level":2})")));
  auto compiled = compile_effect_graph(*document, 48000.0f);
  ASSERT_TRUE(compiled.has_value());
  // Overwrite, then free, what the caller held.
  document->nodes.clear();
  document.reset();
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  ASSERT_EQ(runtime.nodes.size(), 2u);
  EXPECT_EQ(process_effect_frame(runtime, {0.25f, 0.5f}), (StereoFrame{0.5f, 1.0f}));
}

// The runtime steps each parameter's smoother once a frame, and may skip
// the step where it changes nothing: whatever it does must leave the
// smoother bit for bit where step_smoother leaves it.
struct SmootherStepCase {
  std::string name;
  double current;
  double target;
  // NaN keeps the node's own coefficient.
  double coefficient = std::numeric_limits<double>::quiet_NaN();
  // This flag decides which coefficient is used, not the number above, so a case can pass NaN as
  // the coefficient under test.
  bool own_coefficient = true;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const SmootherStepCase& c, std::ostream* os) { *os << c.name; }
class RuntimeSmoothing : public ::testing::TestWithParam<SmootherStepCase> {};

// Runs a copy of the smoother through step_smoother beside the one inside the runtime and compares
// them after each of three frames.
TEST_P(RuntimeSmoothing, StepsAsTheSmootherDoes) {
  const SmootherStepCase& c = GetParam();
  EffectRuntime runtime = run(single_node(R"("gain")", R"({"level":0.5})"));
  // A reference into the live runtime: the edits below change the very smoother that
  // process_effect_frame steps.
  ParameterSmoother& s = runtime.nodes[1].parameters[0].smoother;
  ASSERT_LT(s.coefficient, 1.0);
  s.current = c.current;
  s.target = c.target;
  if (!c.own_coefficient) s.coefficient = c.coefficient;
  // Copied after the edits, so both smoothers start from identical bits.
  ParameterSmoother expected = s;
  for (int frame = 0; frame < 3; ++frame) {
    step_smoother(std::span<ParameterSmoother>(&expected, 1), 0);
    process_effect_frame(runtime, {0.25f, -0.25f});
    // Compared by bits because `==` takes -0.0 for 0.0 and calls two NaNs different. The {:a}
    // format prints hexadecimal floats, which show differences that rounded decimals hide.
    ASSERT_TRUE(base::same_bits(s.current, expected.current))
        << fmt::format("frame {}: runtime {:a}, smoother {:a}", frame, s.current, expected.current);
    ASSERT_TRUE(base::same_bits(s.target, expected.target)) << frame;
  }
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Equal current and target do not prove that a step changes nothing. In floating point, infinity
// minus infinity is NaN, as is a NaN or infinite coefficient times a difference of 0, and adding
// +0.0 to -0.0 gives +0.0. A shortcut that tests just `current == target` would miss such cases. A
// coefficient of 1 stands for a jump, where the sign of a zero target has to survive.
INSTANTIATE_TEST_SUITE_P(
    Steps, RuntimeSmoothing,
    ::testing::Values(SmootherStepCase{"SettledValue", 0.5, 0.5},
                      SmootherStepCase{"SettledPositiveZero", 0.0, 0.0},
                      SmootherStepCase{"SettledNegativeZeroTurnsPositive", -0.0, -0.0},
                      SmootherStepCase{"NegativeZeroJumpKeepsIt", -0.0, -0.0, 1.0, false},
                      SmootherStepCase{"PositiveZeroJumpsToNegativeZero", 0.0, -0.0, 1.0, false},
                      SmootherStepCase{"NegativeZeroGlidesToPositiveZero", -0.0, 0.0},
                      SmootherStepCase{"Moving", 0.2, 0.7},
                      SmootherStepCase{"SettledInfinity", kInfinity, kInfinity},
                      SmootherStepCase{"SettledInfinityWithZeroCoefficient", kInfinity, kInfinity, 0.0, false},
                      SmootherStepCase{"NanCoefficient", 0.5, 0.5, kNan, false},
                      SmootherStepCase{"InfiniteCoefficient", 0.5, 0.5, kInfinity, false}),
    [](const auto& info) { return info.param.name; });

// A node whose values have not moved may skip its processor's refresh; a
// value set outright (current and target at once, no glide to see) must
// still reach the processor on the next frame, and so must one set back.
TEST(EffectRuntime, AValueSetOutrightReachesTheProcessor) {
  EffectRuntime runtime = run(single_node(R"("multiband_compressor")"));
  EffectNodeState& node = runtime.nodes[1];
  // Refers to the processor held inside the node, so `mix` is read afresh after each frame.
  // std::get throws if the node holds another kind.
  const auto& compressor = std::get<MultibandCompressor>(std::get<KindProcessor>(node.processor));
  // Lets a few frames pass with nothing moving, so that a refresh that can be skipped has had the
  // chance to be.
  for (int frame = 0; frame < 4; ++frame) process_effect_frame(runtime, {0.25f, -0.25f});
  ParameterSmoother& mix = node.parameters[2].smoother;  // `mix`, the third value in key order
  const double planned = mix.current;
  ASSERT_EQ(compressor.mix, static_cast<float>(planned));
  // Both fields change together, so comparing current with target shows no movement; the change is
  // visible only against the value last handed to the processor.
  mix.current = 0.25;
  mix.target = 0.25;
  process_effect_frame(runtime, {0.25f, -0.25f});
  EXPECT_EQ(compressor.mix, 0.25f);
  // A second frame at 0.25 settles the new value before it is set back. A check against the first
  // planned value, rather than the last applied one, would then miss the return.
  process_effect_frame(runtime, {0.25f, -0.25f});
  mix.current = planned;
  mix.target = planned;
  process_effect_frame(runtime, {0.25f, -0.25f});
  EXPECT_EQ(compressor.mix, static_cast<float>(planned));
}

// A lowpass has two parameters, frequency then Q, and no gain, which is why the biquad's gain
// stays at 0. The values are read before any frame has run, so they come from building the
// runtime, not from stepping it.
TEST(EffectRuntime, ParametersStartAtTheirPlannedValues) {
  EffectRuntime runtime = run(single_node(R"({"equalizer":{"mode":"lowpass"}})", R"({"frequency":250,"q":2})"));
  const EffectNodeState& node = runtime.nodes[1];
  ASSERT_EQ(node.parameters.size(), 2u);
  EXPECT_EQ(node.parameters[0].smoother.current, 250.0);
  EXPECT_EQ(node.parameters[1].value, 2.0);
  EXPECT_EQ(node.parameters[1].smoothing_ms, 5.0);
  const auto& eq = std::get<EqualizerProcessor>(node.processor);
  EXPECT_EQ(eq.biquad.q, 2.0);  // Q from the second value
  EXPECT_EQ(eq.biquad.gain_db, 0.0);
  EXPECT_TRUE(runtime.nodes[0].parameters.empty());
  // No node in this graph adds latency, so there is nothing to compensate.
  EXPECT_TRUE(runtime.nodes[1].histories.empty());
}

// The eight nodes cycle through gain, mixer and high shelf, and each also takes the graph input at
// half gain, so a frame passes through several processors and fan-ins. Frames are run again after
// both kinds of reset, to catch an allocation put off until then.
TEST(EffectRuntime, FramesResetsAndRefreshesAllocateNothing) {
  std::string nodes = R"({"id":0,"kind":"input"})";
  for (int i = 1; i <= 8; ++i) {
    const char* kind = i % 3 == 0 ? R"({"equalizer":{"mode":"high_shelf"}})" : (i % 3 == 1 ? R"("gain")" : R"("mixer")");
    nodes += fmt::format(R"(,{{"id":{},"kind":{},"inputs":[{{"source":{},"gain":1}},{{"source":0,"gain":0.5}}]}})", i,
                         kind, i - 1);
  }
  EffectRuntime runtime = run(R"({"schema_version":1,"nodes":[)" + nodes + R"(],"output":8})");
  // Made before the counting scope opens, or its own buffer would be counted.
  const std::vector<StereoFrame> input = noise(1024, 5);
  test::AllocationScope scope;
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  reset_effect_runtime(runtime, false);
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  EXPECT_EQ(scope.allocations(), 0u);
}

// The planned count must match what gets built, so a new container in the runtime needs a matching
// entry in the plan. The input node has neither connections nor parameters and therefore adds no
// inner list.
TEST(EffectCompile, StorageCountsEveryRuntimeAllocation) {
  const EffectDocument document = parse(
      R"({"schema_version":1,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":"gain","inputs":[{"source":0,"gain":1}]},)"
      R"({"id":2,"kind":{"equalizer":{"mode":"peak"}},"inputs":[{"source":1,"gain":1},{"source":0,"gain":1}]}],"output":2})");
  auto compiled = compile_effect_graph(document, 48000.0f);
  ASSERT_TRUE(compiled.has_value());
  // Node records, outputs, order, the outer connection list, two inner
  // lists and two parameter lists.
  EXPECT_EQ(compiled->storage.allocations, 8u);
  // Gains and equalizers without latency need no delay buffers, so no sample memory is planned.
  EXPECT_EQ(compiled->sample_storage_estimate, 0u);
  const EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  EXPECT_EQ(runtime.storage.allocations, 8u);
}

}  // namespace
}  // namespace velloran::fx

namespace velloran::fx {
namespace {

// Layouts belong to the document they were compiled from. Here a mixer's layouts meet a gain
// document: with a count of 2 the sizes agree and the kind check stops it, while a count of 3
// fails against the two-node document. EXPECT_DEATH runs the call in a child process and matches
// its error output, so the quoted words have to stay part of the messages.
TEST(EffectNodesDeathTest, LayoutsOfAnotherDocumentStop) {
  const EffectDocument gain = parse(single_node(R"("gain")"));
  const EffectDocument mixer = parse(single_node(R"("mixer")"));
  const auto compiled = compile_effect_graph(mixer, 48000.0f);
  ASSERT_TRUE(compiled.has_value());
  EXPECT_DEATH(build_effect_nodes(2, gain, compiled->layouts, 48000.0f), "layout of another kind");
  EXPECT_DEATH(build_effect_nodes(3, gain, compiled->layouts, 48000.0f), "do not match their document");
}

}  // namespace
}  // namespace velloran::fx
