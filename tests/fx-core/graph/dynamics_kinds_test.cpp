// The dynamics, tremolo and analysis kinds in effect documents: every kind
// at the common rates, look-ahead latency, hold, the de-esser's and the
// dynamic equaliser's laws, the resonance bands' persistence and difference
// listening, body protection, tempo-locked tremolo, pass-through settings
// and frames that allocate nothing.

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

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

// Reaches into a live runtime for the state of one node. Node 1 is the default because
// single_kind_node puts the kind under test behind the input node. The result refers into the
// runtime, so it follows later frames and must not outlive it. Asking for a type the node does not
// hold makes std::get throw.
template <typename T>
T& state_of(EffectRuntime& runtime, std::size_t node = 1) {
  return std::get<T>(std::get<KindProcessor>(runtime.nodes[node].processor));
}

// Each entry is a JSON fragment, quotes included, that is pasted unchanged as a node's "kind"
// value. The expander is an object because it carries a look-ahead setting; the others are bare
// names. An entry added here joins the finite-output, allocation-count and chain tests.
const std::vector<std::string>& kinds() {
  static const std::vector<std::string> list = {
      R"("de_esser")",         R"("transient_shaper")",          R"("stereo_tremolo")",
      R"("auto_pan")",         R"("dynamic_equalizer")",         R"({"expander":{"lookahead":"long"}})",
      R"("resonance_suppressor")", R"("harmonic_tremolo")",      R"("envelope_filter")"};
  return list;
}

// The name becomes the suffix of the test's name, so it may hold only letters, digits and
// underscores.
struct RateCase {
  std::string name;
  float rate;
};
class DynamicsKindsAtRates : public ::testing::TestWithParam<RateCase> {};

// Runs each kind by itself behind an input node. The sum of squares is non-zero if even one left
// sample is, so it rules out a kind that stays silent without fixing its level.
TEST_P(DynamicsKindsAtRates, EachKindCompilesAndRunsFinite) {
  for (const std::string& kind : kinds()) {
    EffectRuntime runtime = run(single_kind_node(kind), GetParam().rate);
    ASSERT_EQ(runtime.nodes.size(), 2u) << kind;
    double energy = 0;
    for (const StereoFrame& in : noise(6000, 11)) {
      const StereoFrame out = process_effect_frame(runtime, in);
      ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right)) << kind;
      energy += static_cast<double>(out.left) * out.left;
    }
    // The expander's long look-ahead still leaves 5000 frames of output.
    EXPECT_GT(energy, 0.0) << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, DynamicsKindsAtRates,
                         ::testing::Values(RateCase{"At44100", 44100}, RateCase{"At48000", 48000},
                                           RateCase{"At96000", 96000}),
                         [](const auto& info) { return info.param.name; });

// The kind is a JSON fragment as in kinds(), and the parameters are a whole JSON object.
struct PassCase {
  std::string name;
  std::string kind;
  std::string parameters;
};
class PassThrough : public ::testing::TestWithParam<PassCase> {};

// Compares with exact equality, so a dry path that rounds, or that is late by a single frame,
// fails at once.
TEST_P(PassThrough, ReturnsTheInputBitForBit) {
  EffectRuntime runtime = run(single_kind_node(GetParam().kind, GetParam().parameters));
  for (const StereoFrame& in : noise(3000, 4)) EXPECT_EQ(process_effect_frame(runtime, in), in);
}

// The expander runs with its look-ahead off here: with one, even a mix of 0 returns an earlier
// input frame, as the long look-ahead test below shows.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PassThrough,
    ::testing::Values(PassCase{"TransientShaperMixZero", R"("transient_shaper")", R"({"mix":0})"},
                      PassCase{"TremoloMixZero", R"("stereo_tremolo")", R"({"mix":0})"},
                      PassCase{"AutoPanDepthZeroCentred", R"("auto_pan")", R"({"depth":0})"},
                      PassCase{"HarmonicTremoloDepthsZero", R"("harmonic_tremolo")",
                               R"({"tremolo_low_depth":0,"tremolo_high_depth":0})"},
                      PassCase{"ExpanderOffMixZero", R"({"expander":{"lookahead":"off"}})", R"({"mix":0})"},
                      PassCase{"ResonanceMixZero", R"("resonance_suppressor")", R"({"mix":0})"},
                      PassCase{"EnvelopeFilterMixZero", R"("envelope_filter")", R"({"mix":0})"}),
    [](const auto& info) { return info.param.name; });

// At 48000 Hz the 480 frames are 10 ms. With a mix of 0 only the delayed dry signal is left, so
// the delay can be checked frame by frame.
TEST(Expander, LongLookAheadIsTheOutputLatencyAndDelaysTheDryPathExactly) {
  auto compiled = compile_effect_graph(parse(single_kind_node(R"({"expander":{"lookahead":"long"}})", R"({"mix":0})")),
                                       48000.0f);
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(compiled->output_latency, 480u);
  // The compiled graph is moved from here, so its latency has to be read before this line.
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  const std::vector<StereoFrame> input = noise(2000, 8);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const StereoFrame out = process_effect_frame(runtime, input[i]);
    // Until the delay line has filled, the output is exact silence; frame 480 is the first to
    // return input[0].
    if (i < 480) {
      EXPECT_EQ(out, (StereoFrame{0, 0})) << i;
    } else {
      ASSERT_EQ(out, input[i - 480]) << i;
    }
  }
}

// The hold covers the look-ahead too: 25 ms at 48000 Hz is 1200 frames, and the short look-ahead
// adds 96, which makes 1296.
TEST(Expander, ShortHoldOf25MsKeepsTheGateOpenFor1296Frames) {
  EffectRuntime runtime = run(single_kind_node(R"({"expander":{"lookahead":"short"}})",
                                          R"({"hold_ms":25,"attack_ms":0,"peak_release_ms":0.5,"rms_blend":0})"));
  ExpanderState& s = state_of<ExpanderState>(runtime);
  EXPECT_EQ(s.law.hold_frames, 1296u);
  // The law itself: open at -20 dB, then a level below threshold - hysteresis.
  ExpanderGainState gate;
  // Drives the gain law directly, on a separate gate state, so detector smoothing cannot blur the
  // count. The call that closes the gate leaves the loop before the increment, so only calls that
  // left it open are counted.
  update_expander_gain(gate, s.law, -20.0);
  int open = 0;
  while (true) {
    update_expander_gain(gate, s.law, -90.0);
    if (!gate.open) break;
    ++open;
  }
  EXPECT_EQ(open, 1296);
}

// The mix of 0.3 must have no effect while listening: the output has to equal the input of 96
// frames earlier exactly, not a blend. The first 96 frames are left unchecked.
TEST(Expander, ListenOutputsTheDelayedSidechain) {
  EffectRuntime runtime =
      run(single_kind_node(R"({"expander":{"lookahead":"short"}})", R"({"listen_key":1,"low_cut_hz":0,"mix":0.3})"));
  const std::vector<StereoFrame> input = noise(500, 9);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const StereoFrame out = process_effect_frame(runtime, input[i]);
    // Low cut off, high cut off: the sidechain is the input itself.
    if (i >= 96) {
      ASSERT_EQ(out, input[i - 96]) << i;
    }
  }
}

// The phase comes from the frame index, not from a running sum, so no error builds up and a later
// loop that carries on with the index continues the same wave. Both channels get the same value.
StereoFrame sine_frame(double frequency, double rate, std::size_t i, double amplitude) {
  const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  return {v, v};
}

// The RMS level is -19 dB, 6 dB over the threshold of -25 dB. With a ratio of 5 and no knee the
// reduction is 6 * (1 - 1/5) = 4.8 dB, stored as a negative number.
TEST(DeEsser, SineSixDbOverThresholdSettlesNear4Point8DbReduction) {
  // RMS of the unity band-pass at its centre: amplitude / sqrt 2.
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, -19.0 / 20.0);
  EffectRuntime runtime = run(single_kind_node(R"("de_esser")", R"({"threshold_db":-25,"ratio":5,"knee_db":0})"));
  for (std::size_t i = 0; i < 48000; ++i) process_effect_frame(runtime, sine_frame(7000, 48000, i, amplitude));
  const DeEsserState& s = state_of<DeEsserState>(runtime);
  EXPECT_NEAR(s.laws[0].reduction, -4.8, 0.25);
  EXPECT_NEAR(s.laws[1].reduction, -4.8, 0.25);
  // A 3 dB maximum reduction floors the applied gain, not the law.
  EffectRuntime floored = run(single_kind_node(R"("de_esser")", R"({"threshold_db":-25,"ratio":5,"knee_db":0,"range_db":3})"));
  float peak = 0;
  for (std::size_t i = 0; i < 48000; ++i) {
    const StereoFrame out = process_effect_frame(floored, sine_frame(7000, 48000, i, amplitude));
    // Leaves out the first 40000 frames so that the peak is taken after the gain has settled. The
    // amplitude is about 0.159; held to 3 dB it gives about 0.112, while the full 4.8 dB would
    // give about 0.091, outside the tolerance.
    if (i > 40000) peak = std::max(peak, std::fabs(out.left));
  }
  EXPECT_NEAR(peak, amplitude * std::pow(10.0, -3.0 / 20.0), 0.03 * amplitude);
}

// The levels go in as linear amplitudes and the target comes out in positive dB. The knee reaches
// 3 dB to each side of -24 dB, so it begins at -27 dB, where the target is still exactly 0. At -26
// dB the curve is slope * (-2 + 3)^2 / (2 * 6) = 0.6 / 12 = 0.05 dB.
TEST(DynamicEqualizer, KneeOfSixStartsTwoDbBelowThreshold) {
  EffectRuntime runtime =
      run(single_kind_node(R"("dynamic_equalizer")", R"({"knee_db":6,"threshold_db":-24,"rms_blend":0,"ratio":2.5})"));
  const DynamicEqState& s = state_of<DynamicEqState>(runtime);
  const double slope = 1.0 - 1.0 / 2.5;
  EXPECT_NEAR(dynamic_eq_target(s, std::pow(10.0, -26.0 / 20.0), 0.0), slope / 12.0, 1e-6);
  EXPECT_EQ(dynamic_eq_target(s, std::pow(10.0, -27.0 / 20.0), 0.0), 0.0f);
  EXPECT_EQ(dynamic_eq_target(s, std::pow(10.0, -40.0 / 20.0), 0.0), 0.0f);
  // A level 20 dB over the threshold would ask for 20 * 0.6 = 12 dB; the limit halves that to 6.
  EXPECT_NEAR(dynamic_eq_target(s, std::pow(10.0, -4.0 / 20.0), 0.0), 6.0, 1e-6);  // held to |range|
}

// With no range and no static gain the bell must be flat, apart from rounding in the filter.
TEST(DynamicEqualizer, RangeZeroIsAStaticBellAndListenGivesTheBand) {
  EffectRuntime flat = run(single_kind_node(R"("dynamic_equalizer")", R"({"range_db":0,"gain_db":0})"));
  for (const StereoFrame& in : noise(2000, 2)) {
    const StereoFrame out = process_effect_frame(flat, in);
    ASSERT_NEAR(out.left, in.left, 1e-6);
    ASSERT_NEAR(out.right, in.right, 1e-6);
  }
  // A tone of amplitude 0.5 at the band's centre lies far above the -60 dB threshold, so the
  // envelope runs into the limit set by the range. One second of signal lets it settle.
  EffectRuntime cut = run(single_kind_node(R"("dynamic_equalizer")", R"({"range_db":-6,"threshold_db":-60,"frequency":1000})"));
  for (std::size_t i = 0; i < 48000; ++i) process_effect_frame(cut, sine_frame(1000, 48000, i, 0.5));
  // Loud band: the dynamic cut reaches its full 6 dB, never more.
  EXPECT_NEAR(state_of<DynamicEqState>(cut).envelope[0], 6.0, 0.05);
  float peak = 0;
  // Starts at index 48000 to continue the wave without a jump. The expected peak is 0.5 * 0.501,
  // about 0.25.
  for (std::size_t i = 48000; i < 52000; ++i) peak = std::max(peak, std::fabs(process_effect_frame(cut, sine_frame(1000, 48000, i, 0.5)).left));
  EXPECT_NEAR(peak, 0.5 * std::pow(10.0, -6.0 / 20.0), 0.01);
}

// Entry 0 belongs to the first analysis that finished, so an index tells how many analyses came
// before.
struct ResonanceRun {
  std::vector<double> depth_after_analysis;  // the deepest target after each analysis
};

// Feeds a strong 3000 Hz tone over faint noise and notes the deepest band target each time an
// analysis ends. The fixed seed makes two runs see the same signal. The analyser works in phases
// spread over several frames, and a step from phase 2 to phase 0 marks the end of one.
ResonanceRun track_analyses(EffectRuntime& runtime, std::size_t frames) {
  ResonanceRun out;
  ResonanceSuppressor& s = state_of<ResonanceSuppressor>(runtime);
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> draw(-0.001f, 0.001f);
  for (std::size_t i = 0; i < frames; ++i) {
    // Has to be read before the frame is processed, since processing the frame is what moves the
    // phase on.
    const bool transforming = s.analyzer.phase == 2;
    StereoFrame in = sine_frame(3000, 48000, i, 0.3);
    in.left += draw(engine);
    in.right += draw(engine);
    process_effect_frame(runtime, in);
    if (transforming && s.analyzer.phase == 0) {
      // Starting from 0 means that an analysis which gives no band a target is still recorded, as
      // 0.
      double deepest = 0;
      for (const ResonanceBand& band : s.bands) deepest = std::max(deepest, band.target_depth);
      out.depth_after_analysis.push_back(deepest);
    }
  }
  return out;
}

// An analysis follows every 512 frames, about 10.7 ms at 48000 Hz. At the second one the tone has
// lasted 10.7 ms, short of 18; at the third 21.3 ms, which is enough.
TEST(ResonanceSuppressor, PersistenceOf18MsCutsFromTheThirdAnalysis) {
  EffectRuntime runtime = run(single_kind_node(R"("resonance_suppressor")", R"({"resonance_persistence_ms":18})"));
  // Counts 2048 frames to fill the first window and five more hops; the extra 400 frames give the
  // last analysis time to work through its phases.
  const ResonanceRun r = track_analyses(runtime, 2048 + 5 * 512 + 400);
  ASSERT_GE(r.depth_after_analysis.size(), 4u);
  EXPECT_EQ(r.depth_after_analysis[0], 0.0);
  EXPECT_EQ(r.depth_after_analysis[1], 0.0);
  EXPECT_GT(r.depth_after_analysis[2], 0.5);
  EXPECT_GT(r.depth_after_analysis[3], 0.5);

  // Without persistence the first analysis already sets a cut, which shows that the zeros above
  // come from the waiting time.
  EffectRuntime at_once = run(single_kind_node(R"("resonance_suppressor")", R"({"resonance_persistence_ms":0})"));
  const ResonanceRun now = track_analyses(at_once, 2048 + 200);
  ASSERT_GE(now.depth_after_analysis.size(), 1u);
  EXPECT_GT(now.depth_after_analysis[0], 0.5);
}

// Two runtimes get the same frames, one returning the processed signal and one the removed part.
// Their sum must give back the input of the same frame, so neither output may be delayed.
TEST(ResonanceSuppressor, DifferenceListeningReturnsWhatTheBandsRemove) {
  EffectRuntime plain = run(single_kind_node(R"("resonance_suppressor")", R"({"resonance_persistence_ms":0,"mix":1})"));
  EffectRuntime difference = run(single_kind_node(R"("resonance_suppressor")",
                                             R"({"resonance_persistence_ms":0,"mix":1,"resonance_difference":1})"));
  double removed = 0;
  for (std::size_t i = 0; i < 12000; ++i) {
    const StereoFrame in = sine_frame(3000, 48000, i, 0.3);
    const StereoFrame kept = process_effect_frame(plain, in);
    const StereoFrame gone = process_effect_frame(difference, in);
    ASSERT_NEAR(kept.left + gone.left, in.left, 2e-7) << i;
    ASSERT_NEAR(kept.right + gone.right, in.right, 2e-7) << i;
    // Looks only at later frames, when analyses have run and the cuts have had time to grow.
    // Without this check two runtimes that removed nothing would pass the sum test.
    if (i > 6000) removed = std::max(removed, static_cast<double>(std::fabs(gone.left)));
  }
  // The bands did cut the resonance.
  EXPECT_GT(removed, 0.1);
}

// The output must be exactly zero, and a target_hz of 0 means that no analysis gave the band a
// frequency, so an empty spectrum must not count as a resonance.
TEST(ResonanceSuppressor, SilenceKeepsEveryBandIdle) {
  EffectRuntime runtime = run(single_kind_node(R"("resonance_suppressor")"));
  for (std::size_t i = 0; i < 6000; ++i) EXPECT_EQ(process_effect_frame(runtime, {0, 0}), (StereoFrame{0, 0}));
  for (const ResonanceBand& band : state_of<ResonanceSuppressor>(runtime).bands) EXPECT_EQ(band.target_hz, 0.0);
}

// At 10 Hz the amount is 10 / 20 = 0.5, so the output must be the mean of the runs at 0 and 20 Hz.
// That works only because all three share one corner and the same noise.
TEST(EnvelopeFilter, BodyOf10HzProtectsAtHalfStrength) {
  // Every body corner below 20 Hz runs at 20 Hz; only the amount differs.
  std::vector<std::vector<StereoFrame>> outs;
  for (const char* body : {"0", "10", "20"}) {
    EffectRuntime runtime = run(single_kind_node(R"("envelope_filter")", fmt::format(R"({{"envelope_body_hz":{}}})", body)));
    std::vector<StereoFrame> out;
    for (const StereoFrame& in : noise(4000, 6)) out.push_back(process_effect_frame(runtime, in));
    outs.push_back(out);
  }
  double spread = 0;
  for (std::size_t i = 0; i < outs[0].size(); ++i) {
    ASSERT_NEAR(outs[1][i].left, 0.5f * (outs[0][i].left + outs[2][i].left), 2e-6) << i;
    spread = std::max(spread, static_cast<double>(std::fabs(outs[0][i].left - outs[2][i].left)));
  }
  // If the body setting did nothing, all three outputs would be equal and the mean would hold
  // trivially.
  EXPECT_GT(spread, 1e-3);
}

// With no signal the upward filter rests at 200 Hz. The downward one rests at the top of its span,
// two octaves higher: 200 * 2^2 = 800 Hz.
TEST(EnvelopeFilter, SilenceRestsAtTheBaseOrTheTop) {
  EffectRuntime up = run(single_kind_node(R"("envelope_filter")", R"({"frequency":200,"envelope_span":2})"));
  EffectRuntime down = run(single_kind_node(R"("envelope_filter")", R"({"frequency":200,"envelope_span":2,"envelope_direction":1})"));
  for (int i = 0; i < 2000; ++i) {
    process_effect_frame(up, {0, 0});
    process_effect_frame(down, {0, 0});
  }
  EXPECT_NEAR(state_of<EnvelopeFilterState>(up).cutoffs[0], 200.0f, 1e-3);
  EXPECT_NEAR(state_of<EnvelopeFilterState>(down).cutoffs[1], 800.0f, 1e-2);
}

// At 120 BPM a quarter of a second is half a beat, or 12000 frames at 48000 Hz, so 6000 frames
// bring the phase to 0.5.
TEST(HarmonicTremolo, DivisionFourAt120BpmCyclesEveryQuarterSecond) {
  EffectRuntime runtime = run(single_kind_node(R"("harmonic_tremolo")", R"({"tremolo_division":4})"));
  const HarmonicTremoloState& s = state_of<HarmonicTremoloState>(runtime);
  EXPECT_EQ(s.params[4], 0.5);
  for (int i = 0; i < 6000; ++i) process_effect_frame(runtime, {0.1f, 0.1f});
  EXPECT_NEAR(s.phase, 0.5, 1e-9);
  for (int i = 0; i < 6000; ++i) process_effect_frame(runtime, {0.1f, 0.1f});
  // After a full cycle rounding may leave the phase just above 0 or just below 1, so the distance
  // to the nearer end is compared.
  EXPECT_NEAR(std::min(s.phase, 1.0 - s.phase), 0.0, 1e-9);
}

TEST(StereoMotion, CycleBeatsFollowTheTempoAndAutoPanHoldsItsSide) {
  EffectRuntime tremolo = run(single_kind_node(R"("stereo_tremolo")", R"({"cycle_beats":2})"));
  for (int i = 0; i < 24000; ++i) process_effect_frame(tremolo, {0.1f, 0.1f});
  // 2 beats at 120 BPM: 1 Hz, half a cycle in half a second.
  EXPECT_NEAR(state_of<StereoMotion>(tremolo).lfo_phase, 0.5, 1e-9);
  // With no depth the pan stays hard left. The left gain is then the square root of 2, the price
  // of a pan law that has unity gain in the centre, and the right channel is exactly silent.
  EffectRuntime pan = run(single_kind_node(R"("auto_pan")", R"({"depth":0,"pan":-1})"));
  const StereoFrame out = process_effect_frame(pan, {0.5f, 0.5f});
  EXPECT_FLOAT_EQ(out.left, static_cast<float>(0.5 * std::sqrt(2.0)));
  EXPECT_EQ(out.right, 0.0f);
}

// Once the level has been steady for a second, the 12 dB attack gain must have no part left in the
// output, only the -6 dB: 0.25 * 0.501, about 0.125.
TEST(TransientShaper, SteadyToneLeavesOnlyTheOutputGain) {
  EffectRuntime runtime = run(single_kind_node(R"("transient_shaper")", R"({"gain_db":-6,"attack_gain_db":12})"));
  StereoFrame out{};
  for (int i = 0; i < 48000; ++i) out = process_effect_frame(runtime, {0.25f, 0.25f});
  EXPECT_NEAR(out.left, 0.25 * std::pow(10.0, -6.0 / 20.0), 1e-4);
  // A step up is an attack: boosted above the output gain.
  float hit = 0;
  // Goes on from the settled state, so the jump from 0.25 to 0.9 is what triggers the attack. The
  // output gain alone would give about 0.45; the test wants more than 1.5 times that.
  for (int i = 0; i < 200; ++i) hit = std::max(hit, process_effect_frame(runtime, {0.9f, 0.9f}).left);
  EXPECT_GT(hit, 0.9 * std::pow(10.0, -6.0 / 20.0) * 1.5);
}

// Links the kinds in one chain: node i + 1 takes its input from node i, and the last id, equal to
// the size of the list, is the output. Each frame thus passes through every kind.
TEST(DynamicsKinds, FramesAndResetsAllocateNothing) {
  std::string nodes = R"({"id":0,"kind":"input"})";
  for (std::size_t i = 0; i < kinds().size(); ++i) {
    nodes += fmt::format(R"(,{{"id":{},"kind":{},"inputs":[{{"source":{},"gain":1}}]}})", i + 1, kinds()[i], i);
  }
  EffectRuntime runtime = run(fmt::format(R"({{"schema_version":18,"nodes":[{}],"output":{}}})", nodes, kinds().size()));
  const std::vector<StereoFrame> input = noise(5000, 12);
  // Opened only after the runtime and the noise are built, because their own allocations would be
  // counted too. The second pass shows that a reset leaves nothing to be allocated later.
  test::AllocationScope scope;
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  reset_effect_runtime(runtime, true);
  for (const StereoFrame& in : input) process_effect_frame(runtime, in);
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace velloran::fx

namespace velloran::fx {
namespace {

// Compares the allocation count planned by the compiler with the one measured while a runtime is
// built. A kind that gains or loses a buffer must change both. The suite's instantiation above
// covers this test as well, so it runs at all three rates.
TEST_P(DynamicsKindsAtRates, EachBuildsExactlyTheAllocationsItsStorageCounts) {
  for (const std::string& kind : kinds()) {
    auto compiled = compile_effect_graph(parse(single_kind_node(kind)), GetParam().rate);
    ASSERT_TRUE(compiled.has_value()) << kind;
    const std::uint64_t planned = compiled->storage.allocations;
    const std::int64_t runtime_blocks = effect_runs::runtime_allocations(*compiled);
    EXPECT_EQ(runtime_blocks, static_cast<std::int64_t>(planned)) << kind;
  }
}

}  // namespace
}  // namespace velloran::fx
