// The voice hands every asset node its prepared bank (by the node's asset
// index) and a granular node the instrument's window slot, so such nodes
// sound through a voice built from a Program.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/compile/asset_plan.hpp"
#include "synth-core/synth/modular/nodes/node_resources.hpp"
#include "synth-core/synth/modular/nodes/wide_dispatch.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/sample/stereo_sample.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

// Plays single asset nodes through a voice and checks that each node holds the prepared bank its
// asset index selects and sounds accordingly. two_of_each() prepares a silent entry 0 and a
// sounding entry 1, AssetVoice wires the node to an output and points the program at those
// sources, and play() renders one note and measures it. Further tests cover the shared grain
// window, an index past the end, and the wide node constructor called without a voice.
constexpr double kTwoPi = 6.283185307179586;

std::shared_ptr<const WavetableBank> wavetable_bank(WavetableId id, float amplitude) {
  std::vector<std::vector<float>> frames(1, std::vector<float>(256));
  for (std::size_t i = 0; i < 256; ++i) {
    frames[0][i] = amplitude * static_cast<float>(std::sin(kTwoPi * static_cast<double>(i) / 256.0));
  }
  return std::make_shared<const WavetableBank>(build_wavetable_bank(WavetableSpec{id, frames}));
}

// The second partial has half the level of the first: 0.8 gives 0.8 and 0.4, and 0 silences both.
std::shared_ptr<const PreparedSpectrum> spectrum(SpectrumId id, float level) {
  SpectrumSpec spec;
  spec.id = id;
  spec.frames = {{SpectralPartial{1.0f, level, 0.0f}, SpectralPartial{2.0f, 0.5f * level, 0.0f}}};
  return prepare_spectrum(spec);
}

// The two channels hold different waves, a sine and a slower cosine, so they can be told apart.
PreparedSampleBank sample_bank(SampleId id, float amplitude) {
  constexpr std::size_t kFrames = 4096;
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    left[i] = amplitude * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    right[i] = amplitude * static_cast<float>(std::cos(0.03 * static_cast<double>(i)));
  }
  // The channel vectors are moved away here and must not be read afterwards.
  auto source = prepare_sample_channels(std::move(left), std::move(right), 48000).value();
  auto sample = validate_sample_source(std::move(source), SampleEdge::Clamp, SampleReduction::OrderedF64).value();
  return PreparedSampleBank{std::move(sample), 440.0f, id};
}

// Two banks of every form: a silent one at index 0 and a sounding one at
// index 1, so a node handed the wrong entry stays silent.
PreparedSources two_of_each() {
  PreparedSources s;
  // The ids are 1 and 2 but the positions are 0 and 1, so an id used as an index would pick the
  // wrong entry or run past the end.
  s.wavetables = {wavetable_bank(1, 0.0f), wavetable_bank(2, 0.8f)};
  s.spectra = {spectrum(1, 0.0f), spectrum(2, 0.8f)};
  s.samples = {sample_bank(1, 0.0f), sample_bank(2, 0.8f)};
  return s;
}

// asset node -> output, with the node reading its bank at `asset_index`.
struct AssetVoice {
  std::shared_ptr<test::VoiceProgramBuilder> b = test::make_voice_program_builder();
  // The program keeps a plain pointer to this member, so the AssetVoice must stay alive and in
  // place while a program made from it is in use.
  PreparedSources sources = two_of_each();
  std::uint32_t source = 0;
  std::uint32_t output = 0;

  AssetVoice(NodeKind kind, std::uint32_t asset_index) {
    source = b->add(kind);
    b->nodes[source].has_asset = true;
    b->nodes[source].laws.asset_index = asset_index;
    output = b->add(NodeKind::unit(NodeKindCode::Output));
    // Only the node's first output is wired, to the output's first input. This is why play() takes
    // its peak over both sides.
    b->connect(source, 0, output, 0);
  }

  VoiceProgram program(std::shared_ptr<const PreparedNodeResources> resources = nullptr) {
    VoiceProgram p = test::finish(b, output);
    p.sources = &sources;
    p.node_resources = std::move(resources);
    return p;
  }
};

struct Played {
  float peak = 0.0f;
  bool finite = true;
};

Played play(ModularVoice& v, std::size_t frames) {
  start_pool_modular_voice(v, 69, 0.0f, 1.0f);
  std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
  render_modular_voice_block(v, left, right);
  Played p;
  for (std::size_t i = 0; i < frames; ++i) {
    // Finiteness is tracked apart from the peak, because comparisons with NaN are false and
    // std::max can lose one. Once false, the flag stays false.
    p.finite = p.finite && std::isfinite(left[i]) && std::isfinite(right[i]);
    p.peak = std::max({p.peak, std::abs(left[i]), std::abs(right[i])});
  }
  return p;
}

struct AssetCase {
  std::string name;
  NodeKind kind;
  // Whether the node's state holds exactly the entry `index` of the sources.
  std::function<bool(const NodeRuntime&, const PreparedSources&, std::size_t index)> holds;
};

// A node with another state type gives false instead of throwing. The comparison is by pointer, so
// an equal copy of the bank does not count as the same entry.
bool holds_wavetable(const NodeRuntime& n, const PreparedSources& s, std::size_t i) {
  const auto* state = std::get_if<WavetableNodeState>(&n.state);
  return state != nullptr && state->bank == s.wavetables[i];
}
bool holds_spectrum(const NodeRuntime& n, const PreparedSources& s, std::size_t i) {
  // The state is boxed, so get_if yields a pointer to the box and a second dereference reaches the
  // state.
  const auto* state = std::get_if<Boxed<SpectralMorphState>>(&n.state);
  return state != nullptr && (*state)->spectrum == s.spectra[i];
}
bool holds_player_sample(const NodeRuntime& n, const PreparedSources& s, std::size_t i) {
  const auto* state = std::get_if<Boxed<SamplePlayerNodeState>>(&n.state);
  return state != nullptr && (*state)->player.sample == s.samples[i].sample;
}
bool holds_granular(const NodeRuntime& n, const PreparedSources& s, std::size_t i) {
  const auto* state = std::get_if<Boxed<GranularNodeState>>(&n.state);
  return state != nullptr && (*state)->cloud.sample == s.samples[i].sample;
}

class VoiceAssetNode : public ::testing::TestWithParam<AssetCase> {};

// Both voices use the same kind, which names id 2, and differ only in the asset index. The silent
// voice must therefore hold entry 0 in spite of that id, which shows that the index decides.
TEST_P(VoiceAssetNode, ReadsItsOwnBankAndPlaysAFiniteNote) {
  AssetVoice silent(GetParam().kind, 0);
  AssetVoice sounding(GetParam().kind, 1);
  ModularVoice quiet = new_modular_voice(silent.program(), 0, 48000.0f, 48000.0f);
  ModularVoice loud = new_modular_voice(sounding.program(), 0, 48000.0f, 48000.0f);
  EXPECT_TRUE(GetParam().holds(quiet.node_runtimes[silent.source], silent.sources, 0));
  EXPECT_TRUE(GetParam().holds(loud.node_runtimes[sounding.source], sounding.sources, 1));
  const Played q = play(quiet, 2048);
  const Played l = play(loud, 2048);
  EXPECT_TRUE(q.finite);
  EXPECT_TRUE(l.finite);
  // Exactly zero is expected, since even a small leak from the sounding entry would raise the
  // peak.
  EXPECT_EQ(q.peak, 0.0f);
  EXPECT_GT(l.peak, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VoiceAssetNode,
    ::testing::Values(AssetCase{"Wavetable", NodeKind::wavetable(2), holds_wavetable},
                      AssetCase{"SpectralMorph", NodeKind::spectral_morph(2, 2, SpectralInterpolation::Polar), holds_spectrum},
                      AssetCase{"SamplePlayer", NodeKind::sample_player(2), holds_player_sample},
                      AssetCase{"Granular", NodeKind::granular(2, 8), holds_granular}),
    [](const auto& info) { return info.param.name; });

TEST(VoiceAssetNode, GranularNodeTakesTheInstrumentWindowAtItsPosition) {
  AssetVoice p(NodeKind::granular(2, 8), 1);
  auto window = std::make_shared<PreparedGrainWindow>();
  window->spec = GrainWindowSpec{};
  window->spec.length = 64;
  // The table is filled for the same length that the spec states; the two have to agree.
  window->table = fill_grain_window_table(64, window->spec);
  auto resources = std::make_shared<PreparedNodeResources>();
  // There is one slot for each node, looked up by the node's position. The source is node 0 and
  // the output node 1, hence two slots, with only the source's filled.
  resources->windows.assign(2, GrainWindowSlot{});
  resources->windows[p.source] = GrainWindowSlot{PreparedWindowSelector::Shared, window};
  ModularVoice v = new_modular_voice(p.program(resources), 0, 48000.0f, 48000.0f);
  const auto& granular = std::get<Boxed<GranularNodeState>>(v.node_runtimes[p.source].state);
  // Checked before anything renders, so the window must have been handed over during construction.
  // The pointer comparison shows that it is the instrument's own window and not a rebuilt one.
  EXPECT_EQ(granular->cloud.window_memo.selector, PreparedWindowSelector::Shared);
  EXPECT_EQ(granular->cloud.window_memo.prepared, window);
  const Played played = play(v, 2048);
  EXPECT_TRUE(played.finite);
  EXPECT_GT(played.peak, 0.01f);
}

TEST(VoiceAssetNodeDeathTest, AnAssetIndexPastThePreparedSourcesIsABrokenInvariant) {
  // Two entries are prepared, so index 2 is the first one past the end. The death check runs the
  // constructor in a child process and matches the message it prints.
  AssetVoice p(NodeKind::wavetable(2), 2);
  EXPECT_DEATH(new_modular_voice(p.program(), 0, 48000.0f, 48000.0f),
               "compiled asset index lies inside the prepared sources");
}

// Calls the constructor directly, so the banks arrive as arguments and no asset index is looked
// up.
TEST(WideNodeConstruction, ForwardsThePreparedBanks) {
  const PreparedSources sources = two_of_each();
  struct Case {
    NodeKind kind;
    std::size_t index;
  };
  for (const Case& c : {Case{NodeKind::wavetable(2), 1}, Case{NodeKind::spectral_morph(2, 2, SpectralInterpolation::Polar), 1},
                        Case{NodeKind::sample_player(2), 1}}) {
    CompiledNode node;
    node.kind = c.kind;
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(c.kind)) controls.push_back(d.default_value);
    node.controls.values = controls;
    // Every kind receives all three resources, and the constructor has to pick the one its kind
    // needs. All come from entry 1, matching the index in each case.
    const SampledNodeResources sampled{{sources.samples[1].sample, 440.0}, {}};
    const NodeRuntime n = construct_wide_node_state(node, controls, {}, 1, 48000.0f, sources.spectra[1], &sampled,
                                                    sources.wavetables[1]);
    switch (c.kind.code()) {
      case NodeKindCode::Wavetable:
        EXPECT_TRUE(holds_wavetable(n, sources, c.index));
        break;
      case NodeKindCode::SpectralMorph:
        EXPECT_TRUE(holds_spectrum(n, sources, c.index));
        break;
      default:
        EXPECT_TRUE(holds_player_sample(n, sources, c.index));
        break;
    }
  }
}

}  // namespace
}  // namespace velloran::synth
