// The `compressor` node alone and in effect documents: it runs at the
// common rates without allocating, `mix` 0 hands the input through bit for
// bit, the parallel mix, the settled gain of the law, the sidechain listen,
// and computer and sidechain settings that reach the core only on their own
// change; both compressor kinds with every key at an end of its range.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/compressor.hpp"
#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "graph/effect_runs.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::fx {
namespace {

using effect_runs::noise;
using effect_runs::parse;
using effect_runs::run;
using effect_runs::single_kind_node;

// The kind's defaults in key order, with a hard knee and fast attack so the
// tests settle quickly.
std::vector<double> compressor_values() {
  //       thr  ratio attack release knee makeup mix lowcut highcut det blend range hold prog link listen
  return {-20, 4, 0.01, 100, 0, 0, 1, 0, 0, 12, 0, 0, 0, 0, 1, 0};
}

// Positions in the vector from compressor_values(). They must match the key order there, since the
// node reads its values by position only.
enum Slot : std::size_t {
  kThreshold = 0,
  kRatio = 1,
  kMakeup = 5,
  kMix = 6,
  kHighCut = 8,
  kRange = 11,
  kLink = 14,
  kListen = 15,
};

// The compressor is the second node of the documents that single_kind_node builds. The result
// refers into the runtime, so it must not outlive it, and std::get throws if the node holds
// another kind.
CompressorNode& node_of(EffectRuntime& runtime) {
  return std::get<CompressorNode>(std::get<KindProcessor>(runtime.nodes[1].processor));
}

struct RateCase {
  std::string name;
  float rate;
};
class CompressorAtRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(CompressorAtRates, MixZeroReturnsTheInputBitForBit) {
  // Hot noise, a deep threshold and makeup: the wet path is far from the dry.
  EffectRuntime runtime = run(
      single_kind_node(R"("compressor")", R"({"mix":0,"threshold_db":-60,"ratio":20,"makeup_db":12})"),
      GetParam().rate);
  // The comparison is exact on purpose: at mix 0 even a rounding error from blending the wet path
  // in with weight 0 would fail.
  for (const StereoFrame& in : noise(4096, 5, 1.0f)) ASSERT_EQ(process_effect_frame(runtime, in), in);
  // Shows that the computer kept working at mix 0. A full-scale peak is 60 dB over the threshold,
  // and ratio 20 asks for -57 dB there.
  EXPECT_LT(node_of(runtime).core.linked.reduction, -20.0f);
}

TEST_P(CompressorAtRates, RunsFiniteWithoutAllocatingAndResetsToSilence) {
  // A link below 1, the RMS blend, both key filters, the hold and the program release are all
  // switched on, so the allocation count covers these paths as well as the defaults.
  EffectRuntime runtime =
      run(single_kind_node(R"("compressor")", R"({"stereo_link":0.3,"rms_blend":0.5,"low_cut_hz":100,)"
                                              R"("high_cut_hz":3000,"hold_ms":20,"program_release":1})"),
          GetParam().rate);
  // Built before the allocation scope opens, so the vector's own memory is not counted.
  const std::vector<StereoFrame> input = noise(4096, 7, 1.0f);
  double energy = 0;
  {
    test::AllocationScope scope;
    for (const StereoFrame& in : input) {
      const StereoFrame out = process_effect_frame(runtime, in);
      ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
      energy += static_cast<double>(out.left) * out.left;
    }
    // This reset lies inside the counted scope, so it too must not allocate, nor may the frames
    // that follow it.
    reset_effect_runtime(runtime, false);
    for (std::size_t i = 0; i < 64; ++i) process_effect_frame(runtime, input[i]);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  // Guards against a silent output, which would pass the finiteness check as well.
  EXPECT_GT(energy, 0.0);
  reset_effect_runtime(runtime, true);
  // After the full reset silence must give exact zeros: no filter or detector may still carry a
  // remnant of the noise.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(process_effect_frame(runtime, {0.0f, 0.0f}), (StereoFrame{0.0f, 0.0f}));
}

TEST_P(CompressorAtRates, BuildsExactlyTheAllocationsItsStorageCounts) {
  auto compiled = compile_effect_graph(parse(single_kind_node(R"("compressor")")), GetParam().rate);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  // Read first, so that the comparison does not depend on what building the runtime does to the
  // compiled graph.
  const std::uint64_t planned = compiled->storage.allocations;
  const std::int64_t runtime_blocks = effect_runs::runtime_allocations(*compiled);
  EXPECT_EQ(runtime_blocks, static_cast<std::int64_t>(planned));
}

INSTANTIATE_TEST_SUITE_P(Rates, CompressorAtRates,
                         ::testing::Values(RateCase{"At8000", 8000}, RateCase{"At44100", 44100},
                                           RateCase{"At48000", 48000}, RateCase{"At96000", 96000}),
                         [](const auto& info) { return info.param.name; });

// A steady DC key of 0.5 (-6.02 dB), peak detection, hard knee: the settled
// reduction is (1/ratio - 1) x over, and the output mixes it in parallel.
struct SettledCase {
  std::string name;
  double ratio, makeup_db, mix, range_db;
  double want_db;  // the wet gain change, makeup included
};
class CompressorSettles : public ::testing::TestWithParam<SettledCase> {};

// The right channel is quieter but gets the same gain, because the default link of 1 lets the
// louder left one decide for both.
TEST_P(CompressorSettles, ToTheLawsGainMixedInParallel) {
  const SettledCase& c = GetParam();
  std::vector<double> values = compressor_values();
  values[kRatio] = c.ratio;
  values[kMakeup] = c.makeup_db;
  values[kMix] = c.mix;
  values[kRange] = c.range_db;
  CompressorNode node = new_compressor_node(values, 48000.0f);
  std::pair<float, float> out;
  for (int i = 0; i < 48000; ++i) out = process_compressor_node(node, 0.5f, -0.25f);
  const double wet = std::pow(10.0, c.want_db / 20.0);
  // The dry share and the weighted wet share add up. For HalfMixIsParallel the wet gain is -13.28
  // dB, about 0.217, so the total is 0.5 + 0.108 = 0.608 and the left output about 0.304.
  const double gain = (1.0 - c.mix) + wet * c.mix;
  EXPECT_NEAR(out.first, 0.5 * gain, 2e-5);
  EXPECT_NEAR(out.second, -0.25 * gain, 2e-5);
}

const double kOverDb = 20.0 * std::log10(0.5) + 20.0;  // 13.98 dB over -20

// A range of 0 sets no cap: RatioFour reaches its full -10.48 dB. In RangeCaps ratio 100 would
// give about -13.8 dB, and the range holds it at -6. With ratio 1 only the 6 dB of makeup remain.
INSTANTIATE_TEST_SUITE_P(
    Laws, CompressorSettles,
    ::testing::Values(SettledCase{"RatioFour", 4, 0, 1, 0, -0.75 * kOverDb},
                      SettledCase{"RatioOneIsOnlyMakeup", 1, 6, 1, 0, 6},
                      SettledCase{"MakeupAdds", 4, 6, 1, 0, -0.75 * kOverDb + 6},
                      SettledCase{"HalfMixIsParallel", 20, 0, 0.5, 0, -0.95 * kOverDb},
                      SettledCase{"RangeCaps", 100, 0, 1, 6, -6}),
    [](const auto& info) { return info.param.name; });

TEST(CompressorNode, ListenOutputsTheKeyOnceTheFadeCompletes) {
  // The key is high-cut at 500 Hz; the signal is compressed hard, so the
  // compressed output and the key differ clearly.
  std::vector<double> values = compressor_values();
  values[kHighCut] = 500;
  values[kThreshold] = -40;
  values[kRatio] = 20;
  CompressorNode node = new_compressor_node(values, 48000.0f);
  // The same key filter on its own, run on the same input.
  SidechainDetector key = new_sidechain_detector(48000.0);
  // Set up like the node's own detector: only the 500 Hz high cut, 12 ms and peak detection. Its
  // filter has memory, so it must see every frame the node sees, also in stretches where nothing
  // is compared.
  configure_sidechain_detector(key, false, 0, 500, 12, 0);
  const std::vector<StereoFrame> input = noise(30000, 3, 1.0f);
  std::size_t i = 0;
  for (; i < 4800; ++i) {
    const auto out = process_compressor_node(node, input[i].left, input[i].right);
    const auto k = detect_levels(key, input[i].left, input[i].right).filtered;
    // Before the listen is switched on the output is the compressed signal, so it must not equal
    // the key.
    ASSERT_NE(out.first, k.first);
  }
  values[kListen] = 1;
  update_compressor_node(node, values);
  bool between = false;
  // 384 frames are one 8 ms time constant of the fade, so within them the output is still a blend
  // of compressed signal and key.
  for (; i < 4800 + 384; ++i) {
    const auto out = process_compressor_node(node, input[i].left, input[i].right);
    const auto k = detect_levels(key, input[i].left, input[i].right).filtered;
    between = between || (out.first != k.first);
  }
  EXPECT_TRUE(between) << "the listen fade should take time";
  // Another 392 ms, 49 time constants, lets the fade arrive at exactly 1. Both sides keep running
  // so that their filters stay in step.
  for (; i < 24000; ++i) {
    process_compressor_node(node, input[i].left, input[i].right);
    detect_levels(key, input[i].left, input[i].right);
  }
  for (; i < input.size(); ++i) {
    const auto out = process_compressor_node(node, input[i].left, input[i].right);
    const auto k = detect_levels(key, input[i].left, input[i].right).filtered;
    // Exact equality is possible only once the fade has snapped to 1; a listen value just below it
    // would still mix in some compressed signal.
    ASSERT_EQ(out, k) << "frame " << i;
  }
}

TEST(CompressorNode, ListenKeyAtTheStartOutputsTheKeyAtOnce) {
  std::vector<double> values = compressor_values();
  // Set before the node exists, so the listen value starts at 1 and the very first frame is
  // already the key, without the 8 ms fade.
  values[kListen] = 1;
  values[kMix] = 0;
  CompressorNode node = new_compressor_node(values, 48000.0f);
  // Without key filters the key is the input itself, whatever the mix.
  for (const StereoFrame& in : noise(512, 4, 1.0f)) {
    const auto out = process_compressor_node(node, in.left, in.right);
    ASSERT_EQ(out.first, in.left);
    ASSERT_EQ(out.second, in.right);
  }
}

// The two counts say how often the changed value may be passed on to the gain computers and to the
// sidechain settings.
struct ChangeCase {
  std::string name;
  std::size_t slot;
  double value;
  std::uint64_t computer_updates, sidechain_updates;
};
class CompressorChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CompressorChange, ReachesOnlyItsOwnPartOfTheCore) {
  const ChangeCase& c = GetParam();
  CompressorNode node = new_compressor_node(compressor_values(), 48000.0f);
  for (int i = 0; i < 480; ++i) {
    // The same values again on every frame must count as no change; both counters are still 0
    // after 480 of these updates.
    update_compressor_node(node, compressor_values());
    process_compressor_node(node, 1.0f, 0.1f);
  }
  EXPECT_EQ(node.computer_updates, 0u);
  EXPECT_EQ(node.sidechain_updates, 0u);
  const CompressorSettings before = node.core.left.settings;
  const CompressorRunState run_before = node.core.linked.run;
  std::vector<double> values = compressor_values();
  values[c.slot] = c.value;
  // Ten updates with one changed value: only the first differs from what the node already has, so
  // an expected count is 1 and not 10.
  for (int i = 0; i < 10; ++i) update_compressor_node(node, values);
  EXPECT_EQ(node.computer_updates, c.computer_updates);
  EXPECT_EQ(node.sidechain_updates, c.sidechain_updates);
  // When the change is not for the computers, their settings must be untouched and the left one
  // must still be tuned like the linked one.
  if (c.computer_updates == 0) {
    EXPECT_EQ(node.core.left.settings.threshold_db, before.threshold_db);
    EXPECT_EQ(node.core.left.settings.ratio, before.ratio);
    EXPECT_EQ(node.core.left.attack_coefficient, node.core.linked.attack_coefficient);
  }
  // When the change is not for the sidechain, the running hold count and the link target of 1 must
  // survive it.
  if (c.sidechain_updates == 0) {
    EXPECT_EQ(node.core.linked.run.hold_counter, run_before.hold_counter);
    EXPECT_EQ(node.core.link.target, 1.0);
  }
}

// Each row changes one slot. Threshold and ratio belong to the computers, link and listen to the
// sidechain; the mix reaches neither, as the node applies it itself.
INSTANTIATE_TEST_SUITE_P(Slots, CompressorChange,
                         ::testing::Values(ChangeCase{"StereoLinkAlone", kLink, 0.5, 0, 1},
                                           ChangeCase{"ListenKeyAlone", kListen, 1, 0, 1},
                                           ChangeCase{"RatioAlone", kRatio, 8, 1, 0},
                                           ChangeCase{"ThresholdAlone", kThreshold, -30, 1, 0},
                                           ChangeCase{"MixTouchesNeither", kMix, 0.5, 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(CompressorNode, AChangedRatioRetunesAllThreeComputers) {
  CompressorNode node = new_compressor_node(compressor_values(), 48000.0f);
  std::vector<double> values = compressor_values();
  values[kRatio] = 8;
  // Changed together with the ratio, so one update must serve both parts of the core. The linked
  // computer has to be retuned as well, even though link 0 leaves the gain to the channels.
  values[kLink] = 0;
  update_compressor_node(node, values);
  for (const CompressorLaw* law : {&node.core.linked, &node.core.left, &node.core.right}) {
    EXPECT_EQ(law->settings.ratio, 8.0f);
  }
  // No frame has been processed, so it is the target that is checked and not the smoothed current
  // value.
  EXPECT_EQ(node.core.link.target, 0.0);
  EXPECT_EQ(node.mix, 1.0f);
}

TEST(CompressorNode, TooFewValuesStopTheProgram) {
  const std::vector<double> fifteen(15, 0.0);
  // EXPECT_DEATH runs the call in a child process and looks for the text in its error output.
  // Fifteen values are one short: the listen key at index 15 would be read past the end.
  EXPECT_DEATH(new_compressor_node(fifteen, 48000.0f), "sixteen values");
}

}  // namespace
}  // namespace velloran::fx

namespace velloran::fx {
namespace {

// Every key of the kind at `share` of its range fitted to the rate.
EffectParameterMap keys_at(EffectKindTag kind, double share, float rate) {
  EffectParameterMap parameters;
  for (const EffectParameterDescriptor& d : describe_effect_parameters(EffectKind::unit(kind))) {
    // The range is fitted to the rate first, so that the ends chosen below are valid ones for that
    // rate. A domain that cannot be resolved fails at value().
    const EffectParameterDescriptor fitted = resolve_effect_parameter_domain(d, rate).value();
    // At share 1 the maximum is taken directly, since minimum + (maximum - minimum) can round to
    // slightly above it and leave the range.
    double value = share >= 1.0 ? fitted.maximum : fitted.minimum + (fitted.maximum - fitted.minimum) * share;
    // A share of 0.5 can fall between two whole numbers: for a range from 0 to 5 the 2.5 becomes
    // 2.
    if (fitted.whole_number) value = std::trunc(value);
    parameters[d.key] = value;
  }
  return parameters;
}

struct EndCase {
  std::string name;
  std::string kind;  // JSON form
  EffectKindTag tag;
  // 0 puts every key at its minimum, 1 at its maximum.
  double share;
  float rate;
};
class CompressorsAtTheirEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(CompressorsAtTheirEnds, StayFiniteOnLoudNoise) {
  EffectDocument doc = parse(single_kind_node(GetParam().kind));
  // Replaces all parameters of the node, so no key is left at its default.
  doc.nodes[1].parameters = keys_at(GetParam().tag, GetParam().share, GetParam().rate);
  // Raises the noise by about 12 dB at the node's input, so the compressor also meets samples far
  // above full scale.
  doc.nodes[1].inputs[0].gain = 4.0;
  auto compiled = compile_effect_graph(doc, GetParam().rate);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  // The compiled graph is moved into the runtime and must not be used after this line.
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  for (const StereoFrame& in : noise(8192, 17, 1.0f)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
  }
}

// Every kind meets every point, which makes ten cases. The name is the kind followed by the point,
// such as compressorMinimaAt8kHz; GoogleTest needs names that are unique and made of letters,
// digits and underscores.
std::vector<EndCase> ends() {
  std::vector<EndCase> cases;
  const std::pair<std::string, EffectKindTag> kinds[] = {{"compressor", EffectKindTag::Compressor},
                                                         {"multiband_compressor", EffectKindTag::MultibandCompressor}};
  const std::pair<std::string, std::pair<double, float>> points[] = {
      {"MinimaAt8kHz", {0.0, 8000.0f}},
      {"MaximaAt8kHz", {1.0, 8000.0f}},
      {"MiddleAt48kHz", {0.5, 48000.0f}},
      {"MinimaAt384kHz", {0.0, 384000.0f}},
      {"MaximaAt384kHz", {1.0, 384000.0f}}};
  for (const auto& [name, tag] : kinds) {
    for (const auto& [point, at] : points) {
      // The kind is wrapped in quotes because it is inserted into the document as a JSON string.
      cases.push_back({name + point, fmt::format(R"("{}")", name), tag, at.first, at.second});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Ends, CompressorsAtTheirEnds, ::testing::ValuesIn(ends()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx
