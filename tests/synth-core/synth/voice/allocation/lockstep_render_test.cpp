// A polyphonic bank renders its sounding voices together, step by step; it
// must give the bits each voice gives rendered alone after the other, for
// voices that start, release, fade out and change controls at different
// times, at any block length.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "synth-core/synth/modular/runtime/instrument_values.hpp"
#include "synth-core/synth/modular/runtime/node_walk.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

VoicePool<ModularVoice>& pool_of(VoiceBank& bank) { return std::get<VoicePool<ModularVoice>>(bank.voices); }

// A program (which keeps its owner alive) whose voice envelope's release is
// short, so that released and faded voices stop sounding inside a block.
struct LockstepProgram {
  VoiceProgram program;
};

LockstepProgram with_short_release(VoiceProgram p) {
  p.voice.envelope.release_ms = 3.0f;
  return {std::move(p)};
}

LockstepProgram preset_program(Patch (*build)()) {
  auto compiled = compile_patch(build());
  if (!compiled) return {};
  return with_short_release(voice_program(*compiled));
}

// Saw and pulse (the pulse detuned by an LFO, restarting on each note
// when `lfo_restarts`) into a filter, an envelope node on a VCA, noise
// mixed in (a kind with a kernel across voices next to kinds without), a
// unit delay feeding the right side back, at `quality`.
LockstepProgram small_graph(RenderQuality quality, bool lfo_restarts = false) {
  auto b = test::make_voice_program_builder();
  using C = NodeKindCode;
  const auto lfo = lfo_restarts ? b->add(NodeKind::lfo(LfoShape::Sine), {{0, 3.0f}, {3, 1.0f}})
                                : b->add(NodeKind::lfo(LfoShape::Sine), {{0, 3.0f}});
  const auto saw = b->add(NodeKind::oscillator(Waveform::Saw));
  const auto pulse = b->add(NodeKind::oscillator(Waveform::Pulse));
  const auto noise = b->add(NodeKind::unit(C::Noise), {{0, 0.1f}});
  const auto mixer = b->add(NodeKind::unit(C::Mixer));
  const auto filter = b->add(NodeKind::filter(FilterMode::Lowpass));
  const auto env = b->add(NodeKind::unit(C::Envelope));
  const auto vca = b->add(NodeKind::unit(C::Vca));
  const auto delay = b->add(NodeKind::unit(C::UnitDelay));
  const auto output = b->add(NodeKind::unit(C::Output));
  b->connect(lfo, 0, pulse, 0, 0.02f);
  b->connect(saw, 0, mixer, 0);
  b->connect(pulse, 0, mixer, 1, 0.5f);
  b->connect(noise, 0, mixer, 2);
  b->connect(mixer, 0, filter, 0);
  b->connect(filter, 0, vca, 0);
  b->connect(env, 0, vca, 1);
  b->connect(vca, 0, output, 0);
  b->connect(vca, 0, delay, 0, 0.5f);
  b->connect(delay, 0, output, 1);
  b->program.quality = quality;
  return with_short_release(test::finish(b, output));
}

// The small graph with a slow attack and the right side clamped to a
// quarter: each voice's channels agree until its own signal first passes
// the clamp, so voices of one group unlink on different frames while the
// others still run linked.
LockstepProgram clamped_right_graph(RenderQuality quality) {
  auto b = test::make_voice_program_builder();
  using C = NodeKindCode;
  const auto saw = b->add(NodeKind::oscillator(Waveform::Saw));
  const auto pulse = b->add(NodeKind::oscillator(Waveform::Pulse));
  const auto mixer = b->add(NodeKind::unit(C::Mixer));
  const auto filter = b->add(NodeKind::filter(FilterMode::Lowpass));
  const auto env = b->add(NodeKind::unit(C::Envelope), {{0, 60.0f}});
  const auto vca = b->add(NodeKind::unit(C::Vca));
  const auto limit = b->add(NodeKind::unit(C::Constant), {{0, 0.25f}});
  const auto clamp = b->add(NodeKind::math(MathOperation::Clamp));
  const auto output = b->add(NodeKind::unit(C::Output));
  b->connect(saw, 0, mixer, 0);
  b->connect(pulse, 0, mixer, 1, 0.5f);
  b->connect(mixer, 0, filter, 0);
  b->connect(filter, 0, vca, 0);
  b->connect(env, 0, vca, 1);
  b->connect(vca, 0, clamp, 0);
  b->connect(limit, 0, clamp, 1);
  b->connect(vca, 0, output, 0);
  b->connect(clamp, 0, output, 1);
  b->program.quality = quality;
  return with_short_release(test::finish(b, output));
}

// `p` with a voice envelope that reaches its sustain within a few hundred
// frames and then holds its bits, so the voices' frame levels stop moving
// while they sound: their tails run on a level kept for the block until
// the script releases, stops or adds a voice.
LockstepProgram with_held_sustain(LockstepProgram p) {
  p.program.voice.envelope.attack_ms = 0.5f;
  p.program.voice.envelope.decay_ms = 1.0f;
  return p;
}

// The small graph three semitones and a quarter up: the voices' pitch goes
// through the transposition law every sub-sample.
LockstepProgram transposed_small_graph() {
  LockstepProgram p = small_graph(RenderQuality::X2);
  p.program.transposition = 3.25;
  return p;
}

// A saw through a chain of forty mixers (four inputs each, one wired, the
// rest on their fallbacks), the envelope node added at every tenth: a walk
// whose steps' inputs side by side take more floats than a bank of 64
// voices may hold together, so such a bank walks in the shared scratch.
LockstepProgram long_mixer_chain() {
  auto b = test::make_voice_program_builder();
  using C = NodeKindCode;
  const auto saw = b->add(NodeKind::oscillator(Waveform::Saw));
  const auto env = b->add(NodeKind::unit(C::Envelope));
  auto last = saw;
  for (int i = 0; i < 40; ++i) {
    const auto mixer = b->add(NodeKind::unit(C::Mixer));
    b->connect(last, 0, mixer, 0, 0.99f);
    if (i % 10 == 9) b->connect(env, 0, mixer, 2, 0.01f);
    last = mixer;
  }
  const auto output = b->add(NodeKind::unit(C::Output));
  b->connect(last, 0, output, 0);
  b->connect(last, 0, output, 1, -0.5f);
  b->program.quality = RenderQuality::X2;
  return with_short_release(test::finish(b, output));
}

// The performance node's signals in the sound: its pitch drives the saw,
// its pitch bend and velocity are mixed in and its gate opens a VCA. A
// voice whose context moves (the first voice's pitch bend glide) must see
// its performance signals move every sub-sample, while the group's other
// voices hold theirs.
LockstepProgram performance_signals_graph(RenderQuality quality) {
  auto b = test::make_voice_program_builder();
  using C = NodeKindCode;
  const auto performance = b->add(NodeKind::unit(C::Performance));
  const auto saw = b->add(NodeKind::oscillator(Waveform::Saw));
  const auto mixer = b->add(NodeKind::unit(C::Mixer));
  const auto vca = b->add(NodeKind::unit(C::Vca));
  const auto output = b->add(NodeKind::unit(C::Output));
  b->connect(performance, 0, saw, 0, 1.01f);
  b->connect(saw, 0, mixer, 0);
  b->connect(performance, 6, mixer, 1, 0.3f);
  b->connect(performance, 3, mixer, 2, 0.05f);
  b->connect(mixer, 0, vca, 0);
  b->connect(performance, 2, vca, 1);
  b->connect(vca, 0, output, 0);
  b->connect(performance, 6, output, 1, 0.5f);
  b->program.quality = quality;
  return with_short_release(test::finish(b, output));
}

// Constants first (so the script's control moves reach one): a level and
// a pitch offset, each read through a cable. A constant whose control
// settles holds its outputs for the rest of the block; one still moving
// must be stepped.
LockstepProgram constants_graph(RenderQuality quality) {
  auto b = test::make_voice_program_builder();
  using C = NodeKindCode;
  const auto level = b->add(NodeKind::unit(C::Constant), {{0, 0.6f}});
  const auto offset = b->add(NodeKind::unit(C::Constant), {{0, 2.0f}});
  const auto saw = b->add(NodeKind::oscillator(Waveform::Saw));
  const auto vca = b->add(NodeKind::unit(C::Vca));
  const auto output = b->add(NodeKind::unit(C::Output));
  b->connect(offset, 0, saw, 1);
  b->connect(saw, 0, vca, 0);
  b->connect(level, 0, vca, 1);
  b->connect(vca, 0, output, 0);
  b->connect(level, 0, output, 1, 0.25f);
  b->program.quality = quality;
  return with_short_release(test::finish(b, output));
}

struct LockstepCase {
  const char* name;
  std::function<LockstepProgram()> program;
  std::size_t voices;
  std::size_t block;
  // The script must reach a frame where some sounding voices run their
  // channels linked and others apart.
  bool mixes_links = false;
  // Whether the group keeps each step's inputs in a region of its own.
  bool regions = true;
  // Whether the group keeps a table of its steps' entries.
  bool table = true;
  // Both channels in one buffer: each voice's left then right add into it.
  bool shared_channels = false;
  // From the first block at or after kCheckpointFrame the lockstep bank is
  // a checkpoint twin of the one before it, built fresh and copied.
  bool checkpoint = false;
  friend void PrintTo(const LockstepCase& c, std::ostream* os) { *os << c.name; }
};

// The script both banks play, by frame; an event lands at the first block
// boundary at or after its frame.
constexpr std::size_t kFrames = 2400;
constexpr std::size_t kCheckpointFrame = 1000;

void play_events(VoiceBank& bank, std::size_t from, std::size_t to) {
  const auto due = [&](std::size_t at) { return at >= from && at < to; };
  VoicePool<ModularVoice>& pool = pool_of(bank);
  if (due(0)) {
    note_on_voice_bank(bank, 60, 0.0f, 0.9f);
    note_on_voice_bank(bank, 64, 25.0f, 0.5f);
    note_on_voice_bank(bank, 67, -10.0f, 0.7f);
    // One voice's control moves under its smoother while the others hold.
    const ModularVoice& v = pool.voices[1];
    for (std::size_t n = 0; n < v.node_runtimes.size(); ++n) {
      if (v.node_runtimes[n].controls.controls.empty()) continue;
      const float c = v.node_runtimes[n].controls.controls[0];
      set_voice_control_base(pool.voices[1], n, 0, MappingValue::binary32(c * 0.75f + 0.125f));
      break;
    }
  }
  if (due(300)) note_off_voice_bank(bank, 64);
  if (due(600)) {
    PoolVoiceTraits<ModularVoice>::force_stop(pool.voices[2]);
    // The first voice's pitch bend glides to half a semitone: its pitch,
    // and so its pitch fallback rows, move every sub-sample of the blocks
    // that follow while the other voices hold theirs.
    pool.voices[0].performance.channels[0].lane_d.target = 0.5f;
  }
  if (due(900)) {
    note_on_voice_bank(bank, 72, 0.0f, 0.6f);
    note_on_voice_bank(bank, 60, 0.0f, 0.4f);
  }
  if (due(1200)) {
    // A later block: a control of the first voice moves again, after every
    // voice's smoothers have settled.
    const ModularVoice& v = pool.voices[0];
    for (std::size_t n = 0; n < v.node_runtimes.size(); ++n) {
      if (v.node_runtimes[n].controls.controls.empty()) continue;
      const float c = v.node_runtimes[n].controls.controls[0];
      set_voice_control_base(pool.voices[0], n, 0, MappingValue::binary32(c * 1.5f));
      break;
    }
  }
  if (due(1500)) note_off_voice_bank(bank, 72);
}

class LockstepRender : public ::testing::TestWithParam<LockstepCase> {};

// Whether the sounding voices' legacy returns are some linked, some apart.
bool links_mixed(VoiceBank& bank) {
  bool linked = false;
  bool apart = false;
  for (const ModularVoice& v : pool_of(bank).voices) {
    if (!is_sounding(v) || v.output_return.wide()) continue;
    (std::get<0>(v.output_return.form)->linked ? linked : apart) = true;
  }
  return linked && apart;
}

TEST_P(LockstepRender, GivesTheBitsOfEachVoiceAlone) {
  const LockstepCase& c = GetParam();
  const LockstepProgram p = c.program();
  ASSERT_FALSE(p.program.nodes.empty());
  const VoiceBankContext context{p.program, 48000.0f};
  auto together = build_voice_bank(PlayMode::polyphonic(), c.voices, context);
  auto alone = build_voice_bank(PlayMode::polyphonic(), c.voices, context);
  ASSERT_TRUE(together.has_value()) << together.error().display();
  ASSERT_TRUE(alone.has_value()) << alone.error().display();
  ASSERT_TRUE(voice_bank_renders_in_lockstep(*together));
  const NodeWalk& walk = *pool_of(*together).voices.front().program.walk;
  ASSERT_EQ(lockstep_walk_takes_regions(walk, c.voices), c.regions);
  ASSERT_EQ(lockstep_walk_takes_table(walk, c.voices), c.table);
  std::vector<float> tl(c.block), tr(c.block), al(c.block), ar(c.block);
  std::size_t differing = 0;
  std::size_t first = kFrames;
  std::size_t most_sounding = 0;
  bool mixed = false;
  bool copied = false;
  for (std::size_t at = 0; at < kFrames; at += c.block) {
    const std::size_t n = std::min(c.block, kFrames - at);
    if (c.checkpoint && !copied && at >= kCheckpointFrame) {
      auto twin = build_voice_bank(PlayMode::polyphonic(), c.voices, context);
      ASSERT_TRUE(twin.has_value());
      copy_voice_bank_checkpoint(*twin, *together);
      together = std::move(twin);
      copied = true;
    }
    play_events(*together, at, at + n);
    play_events(*alone, at, at + n);
    most_sounding = std::max(most_sounding, count_sounding_voice_bank(*together));
    mixed = mixed || links_mixed(*together);
    // Both start from the same non-zero bits: the render adds into them.
    for (std::size_t i = 0; i < n; ++i) tl[i] = tr[i] = al[i] = ar[i] = 0.25f;
    const std::span<float> tls = std::span<float>(tl).first(n);
    const std::span<float> als = std::span<float>(al).first(n);
    render_voice_bank(*together, tls, c.shared_channels ? tls : std::span<float>(tr).first(n));
    render_voice_bank_voice_by_voice(*alone, als, c.shared_channels ? als : std::span<float>(ar).first(n));
    for (std::size_t i = 0; i < n; ++i) {
      if (bits(tl[i]) != bits(al[i]) || bits(tr[i]) != bits(ar[i])) {
        if (differing++ == 0) first = at + i;
      }
    }
  }
  EXPECT_EQ(differing, 0u) << "first differing frame " << first;
  EXPECT_GE(most_sounding, 3u);
  if (c.mixes_links) {
    EXPECT_TRUE(mixed) << "no frame with linked and unlinked voices together";
  }
  const auto& tv = pool_of(*together).voices;
  const auto& av = pool_of(*alone).voices;
  for (std::size_t v = 0; v < tv.size(); ++v) {
    EXPECT_EQ(is_sounding(tv[v]), is_sounding(av[v])) << "voice " << v;
    ASSERT_EQ(tv[v].signals.size(), av[v].signals.size());
    for (std::size_t s = 0; s < tv[v].signals.size(); ++s) {
      EXPECT_EQ(bits(tv[v].signals[s]), bits(av[v].signals[s])) << "voice " << v << " signal " << s;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Banks, LockstepRender,
    ::testing::Values(
        LockstepCase{"SmallGraphBlock1", [] { return small_graph(RenderQuality::X1); }, 4, 1},
        LockstepCase{"SmallGraphBlock7", [] { return small_graph(RenderQuality::X1); }, 4, 7},
        LockstepCase{"SmallGraphBlock480", [] { return small_graph(RenderQuality::X1); }, 4, 480},
        LockstepCase{"SmallGraphBlock1000", [] { return small_graph(RenderQuality::X1); }, 4, 1000},
        LockstepCase{"SmallGraphTwiceOversampled", [] { return small_graph(RenderQuality::X2); }, 3, 480},
        LockstepCase{"SmallGraphFourTimesOversampled", [] { return small_graph(RenderQuality::X4); }, 5, 7},
        LockstepCase{"SmallGraphTransposed", transposed_small_graph, 4, 480},
        LockstepCase{"SmallGraphLfoRestartsOnNote", [] { return small_graph(RenderQuality::X2, true); }, 4, 7},
        LockstepCase{"ClampedRightTwiceOversampled", [] { return clamped_right_graph(RenderQuality::X2); }, 5, 1, true},
        LockstepCase{"ClampedRightFourTimesOversampled", [] { return clamped_right_graph(RenderQuality::X4); }, 5, 1,
                     true},
        LockstepCase{"WarmPolyBlock7", [] { return preset_program(build_modular_warm_poly); }, 4, 7},
        LockstepCase{"WarmPolyBlock1000", [] { return preset_program(build_modular_warm_poly); }, 16, 1000},
        LockstepCase{"PhaseBell", [] { return preset_program(build_modular_phase_bell); }, 4, 480},
        LockstepCase{"DrivenLadder", [] { return preset_program(build_modular_driven_ladder); }, 4, 480},
        LockstepCase{"StateVariableVoice", [] { return preset_program(build_modular_state_variable_voice); }, 4, 480},
        LockstepCase{"IndependentUnison", [] { return preset_program(build_modular_independent_unison); }, 4, 480},
        LockstepCase{"FractionalSync", [] { return preset_program(build_fractional_sync_lead); }, 4, 480},
        LockstepCase{"FractionalSyncSixteenBlock7", [] { return preset_program(build_fractional_sync_lead); }, 16, 7},
        LockstepCase{"WaveBlend", [] { return preset_program(build_shared_phase_wave_blend); }, 4, 480},
        LockstepCase{"PerformanceSignalsBlock7", [] { return performance_signals_graph(RenderQuality::X2); }, 4, 7},
        LockstepCase{"PerformanceSignalsBlock480", [] { return performance_signals_graph(RenderQuality::X4); }, 4,
                     480},
        LockstepCase{"PerformanceSignalsSixteenVoices", [] { return performance_signals_graph(RenderQuality::X1); },
                     16, 100},
        LockstepCase{"PerformanceSignalsHeldSustain",
                     [] { return with_held_sustain(performance_signals_graph(RenderQuality::X2)); }, 4, 480},
        LockstepCase{"ConstantsBlock7", [] { return constants_graph(RenderQuality::X2); }, 4, 7},
        LockstepCase{"ConstantsBlock1000", [] { return constants_graph(RenderQuality::X1); }, 4, 1000},
        LockstepCase{"ProjectSyncedBlock7", [] { return preset_program(build_project_synced_sequence); }, 4, 7},
        LockstepCase{"ProjectSyncedSixteenBlock480", [] { return preset_program(build_project_synced_sequence); }, 16,
                     480},
        LockstepCase{"LongChainInRegions", long_mixer_chain, 16, 7},
        LockstepCase{"LongChainInSharedScratch", long_mixer_chain, 64, 7, false, false, false},
        LockstepCase{"LongChainWithoutTable", long_mixer_chain, 32, 480, false, true, false},
        LockstepCase{"SmallGraphSharedChannels", [] { return small_graph(RenderQuality::X1); }, 4, 480, false, true,
                     true, true},
        LockstepCase{"WarmPolySharedChannels", [] { return preset_program(build_modular_warm_poly); }, 4, 480, false,
                     true, true, true},
        LockstepCase{"SmallGraphCheckpointTwin", [] { return small_graph(RenderQuality::X2); }, 4, 480, false, true,
                     true, false, true},
        LockstepCase{"WarmPolyCheckpointTwin", [] { return preset_program(build_modular_warm_poly); }, 8, 100, false,
                     true, true, false, true},
        LockstepCase{"WarmPolyHeldSustainBlock480",
                     [] { return with_held_sustain(preset_program(build_modular_warm_poly)); }, 16, 480},
        LockstepCase{"WarmPolyHeldSustainBlock7",
                     [] { return with_held_sustain(preset_program(build_modular_warm_poly)); }, 4, 7},
        LockstepCase{"SmallGraphHeldSustain", [] { return with_held_sustain(small_graph(RenderQuality::X1)); }, 4,
                     480},
        LockstepCase{"SmallGraphHeldSustainTwiceOversampled",
                     [] { return with_held_sustain(small_graph(RenderQuality::X2)); }, 4, 100},
        LockstepCase{"WarmPolyHeldSustainCheckpointTwin",
                     [] { return with_held_sustain(preset_program(build_modular_warm_poly)); }, 8, 100, false, true,
                     true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The walk with a step table built once per group against the walk that
// fills one step's entries at a time and against each voice walked alone,
// in the voices' shared input scratch and in input regions: the table
// outlives sub-samples, is rebuilt when a voice leaves the group, and a
// control moving in one voice must reach that voice's entry only. A group
// of more voices than a port's lanes take at once sums its ports in two
// runs, the second part filled; extreme cables make some voices' port sums
// pass the signal limit, overflow, turn NaN or stay -0 while others' do
// not, which each voice's sanitised sum must give as alone.
struct TableWalkCase {
  const char* name;
  bool regions;
  std::size_t voices = 3;
  bool extreme_cables = false;
  friend void PrintTo(const TableWalkCase& c, std::ostream* os) { *os << c.name; }
};

class LockstepTableWalk : public ::testing::TestWithParam<TableWalkCase> {};

// Every other cable takes a scale and offset that, on signals of either
// sign, give sums past +-1e6, +-infinity, NaN (infinities of both signs,
// or a NaN scale) and -0 (a -0 scale and offset); the others keep theirs,
// so the signals they carry keep moving; `turn` moves each cable on to the
// next law.
void make_cables_extreme(NodeWalk& walk, std::size_t turn) {
  constexpr float kBig = 3.0e38f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::array<WalkCable, 6> laws{{{0, kBig, kBig},
                                       {0, -kBig, 0.0f},
                                       {0, 1.0e4f, -0.0f},
                                       {0, nan, 0.0f},
                                       {0, -0.0f, -0.0f},
                                       {0, 1.0f, 2.0e6f}}};
  for (std::size_t i = 1; i < walk.cables.size(); i += 2) {
    const WalkCable& law = laws[(i / 2 + turn) % laws.size()];
    walk.cables[i].scale = law.scale;
    walk.cables[i].offset = law.offset;
  }
}

TEST_P(LockstepTableWalk, GivesTheBitsOfTheRefilledWalkAndOfEachVoiceAlone) {
  const TableWalkCase& c = GetParam();
  const LockstepProgram p = small_graph(RenderQuality::X1);
  constexpr std::size_t kMostVoices = 24;
  ASSERT_LE(c.voices, kMostVoices);
  const std::size_t voices = c.voices;
  // Voice sets: walked with a table, walked step entries refilled, alone.
  std::array<std::vector<ModularVoice>, 3> sets;
  for (auto& set : sets) {
    for (std::size_t i = 0; i < voices; ++i) {
      set.push_back(new_modular_voice(p.program, i, 48000.0f, 48000.0f));
      start_modular_note(set.back(), static_cast<std::uint8_t>(40 + 3 * i), std::nullopt, 0.0f, 0.8f);
    }
  }
  NodeWalk walk = *sets[0][0].program.walk;
  if (c.extreme_cables) {
    make_cables_extreme(walk, 0);
    ASSERT_GE(walk.cables.size(), 2u);
    ASSERT_TRUE(c.regions) << "the extreme sums are counted in the regions";
  }
  const std::span<const CompiledNode> compiled = sets[0][0].program.nodes;
  ASSERT_TRUE(lockstep_walk_takes_table(walk, voices));
  ASSERT_TRUE(lockstep_walk_takes_regions(walk, voices));
  std::array<VoicePerformanceContext, kMostVoices> contexts{};
  for (std::size_t i = 0; i < voices; ++i) {
    contexts[i] = VoicePerformanceContext{nullptr, 98.0f * static_cast<float>(i + 1), 40.0f + 3.0f * i, 1.0f, 0.8f};
  }
  std::array<std::vector<float>, 2> regions;
  for (auto& r : regions) r.assign(walk.region_size * voices, 0.0f);
  std::vector<LockstepVoiceStep> table(kLockstepTableEntries);
  std::array<LockstepVoiceStep, kMostVoices> scratch{};
  std::array<std::array<LockstepWalkVoice, kMostVoices>, 2> walkers{};
  std::size_t group = voices;
  const auto form = [&] {
    for (std::size_t set = 0; set < 2; ++set) {
      for (std::size_t j = 0; j < group; ++j) {
        ModularVoice& v = sets[set][j];
        walkers[set][j] = LockstepWalkVoice{v.node_runtimes.data(), v.signals, v.inputs.data(), &contexts[j]};
        if (c.regions) walkers[set][j].region = regions[set].data() + j * walk.region_size;
      }
    }
    build_lockstep_walk_table(walk, std::span<const LockstepWalkVoice>(walkers[0].data(), group), table);
  };
  form();
  std::array<std::array<bool, 256>, 2> quiet{};
  std::size_t differing = 0;
  std::size_t extreme_inputs = 0;
  for (int sub = 0; sub < 600; ++sub) {
    if (sub == 200) {
      // The middle voice's filter cutoff and envelope attack move (the
      // envelope reads the step's control flag); the steps' quiet flags
      // start over, as a new block's do.
      for (std::size_t set = 0; set < 3; ++set) {
        ModularVoice& v = sets[set][1];
        for (std::size_t node = 0; node < v.node_runtimes.size(); ++node) {
          const NodeStepKind kind = v.node_runtimes[node].step;
          if (kind != NodeStepKind::Filter && kind != NodeStepKind::AdsrEnvelope) continue;
          set_voice_control_base(v, node, 0, MappingValue::binary32(v.node_runtimes[node].controls.controls[0] * 0.5f));
        }
      }
      quiet = {};
    }
    if (c.extreme_cables && sub % 100 == 50) make_cables_extreme(walk, static_cast<std::size_t>(sub / 100 + 1));
    if (sub == 400) {
      // The last voice leaves; the table is built again without it.
      group = voices - 1;
      form();
    }
    for (std::size_t set = 0; set < 2; ++set) {
      for (std::size_t j = 0; j < group; ++j) {
        walkers[set][j].rows_fresh = sub == 0;
        walkers[set][j].context_held = sub != 0;
      }
    }
    const auto group_of = [&](std::size_t set) { return std::span<const LockstepWalkVoice>(walkers[set].data(), group); };
    render_node_walk_lockstep_table_binary32(walk, compiled, group_of(0), table, 48000.0f, quiet[0]);
    render_node_walk_lockstep_binary32(walk, compiled, group_of(1), scratch, 48000.0f, quiet[1]);
    for (std::size_t j = 0; j < group; ++j) {
      ModularVoice& v = sets[2][j];
      render_node_walk_binary32(walk, v.node_runtimes, compiled, v.signals, v.inputs, contexts[j], 48000.0f);
      for (std::size_t s = 0; s < v.signals.size(); ++s) {
        const std::uint32_t alone = bits(v.signals[s]);
        if (bits(sets[0][j].signals[s]) != alone || bits(sets[1][j].signals[s]) != alone) {
          if (differing++ == 0) ADD_FAILURE() << "sub-sample " << sub << " voice " << j << " signal " << s;
        }
      }
    }
    for (const float x : regions[0]) extreme_inputs += std::fabs(x) == 1.0e6f || bits(x) == bits(-0.0f);
  }
  EXPECT_EQ(differing, 0u);
  // The extreme cables reached the limit (or -0) in some voice's inputs.
  if (c.extreme_cables) {
    EXPECT_GT(extreme_inputs, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Walks, LockstepTableWalk,
                         ::testing::Values(TableWalkCase{"InSharedScratch", false}, TableWalkCase{"InRegions", true},
                                           TableWalkCase{"TwentyOneVoicesInRegions", true, 21},
                                           TableWalkCase{"TwentyOneVoicesInSharedScratch", false, 21},
                                           TableWalkCase{"ExtremeCablesInRegions", true, 5, true},
                                           TableWalkCase{"ExtremeCablesTwentyOneVoices", true, 21, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two groups of one program take turns through one step table inside one
// kept-lane scope, so the same entries' addresses name first one group's
// nodes, then the other's: each build must send every kernel back to its
// own group's kept lanes. Then one group keeps its table while a voice's
// LFO, oscillator and envelope controls move, which the kernels learn only
// from the walk. Every voice must keep the bits it has alone.
TEST(LockstepTableWalkKeptLanes, GroupsTakingTurnsInOneTableKeepTheirOwnLanes) {
  const LockstepProgram p = small_graph(RenderQuality::X1);
  constexpr std::size_t kGroup = 4;
  // Groups A and B, each walked with the shared table and alone.
  std::array<std::vector<ModularVoice>, 4> sets;
  for (std::size_t set = 0; set < sets.size(); ++set) {
    for (std::size_t i = 0; i < kGroup; ++i) {
      sets[set].push_back(new_modular_voice(p.program, i, 48000.0f, 48000.0f));
      const std::size_t key = 40 + 3 * i + (set % 2 == 1 ? 7 : 0);
      start_modular_note(sets[set].back(), static_cast<std::uint8_t>(key), std::nullopt, 0.0f, 0.8f);
    }
  }
  const NodeWalk& walk = *sets[0][0].program.walk;
  const std::span<const CompiledNode> compiled = sets[0][0].program.nodes;
  ASSERT_TRUE(lockstep_walk_takes_regions(walk, kGroup));
  std::array<std::array<VoicePerformanceContext, kGroup>, 2> contexts{};
  std::array<std::vector<float>, 2> regions;
  std::array<std::array<LockstepWalkVoice, kGroup>, 2> walkers{};
  for (std::size_t g = 0; g < 2; ++g) {
    regions[g].assign(walk.region_size * kGroup, 0.0f);
    for (std::size_t j = 0; j < kGroup; ++j) {
      ModularVoice& v = sets[g][j];
      contexts[g][j] = VoicePerformanceContext{nullptr, 110.0f * static_cast<float>(j + 1 + 2 * g),
                                               40.0f + 3.0f * j, 1.0f, 0.8f};
      walkers[g][j] = LockstepWalkVoice{v.node_runtimes.data(), v.signals, v.inputs.data(), &contexts[g][j]};
      walkers[g][j].region = regions[g].data() + j * walk.region_size;
    }
  }
  std::vector<LockstepVoiceStep> table(kLockstepTableEntries);
  std::array<std::array<bool, 256>, 2> quiet{};
  const auto group_of = [&](std::size_t g) { return std::span<const LockstepWalkVoice>(walkers[g].data(), kGroup); };
  std::size_t differing = 0;
  const lanes::KeptLaneScope scope;
  for (int sub = 0; sub < 400; ++sub) {
    const bool turns = sub < 150;
    if (sub == 250) {
      // Voice 1 of group A, and its twin alone, move their controls.
      for (std::size_t set : {std::size_t{0}, std::size_t{2}}) {
        ModularVoice& v = sets[set][1];
        for (std::size_t node = 0; node < v.node_runtimes.size(); ++node) {
          const NodeStepKind kind = v.node_runtimes[node].step;
          if (kind != NodeStepKind::Lfo && kind != NodeStepKind::Oscillator && kind != NodeStepKind::AdsrEnvelope) {
            continue;
          }
          set_voice_control_base(v, node, 0, MappingValue::binary32(v.node_runtimes[node].controls.controls[0] * 0.5f));
        }
      }
      quiet = {};
    }
    for (std::size_t g = 0; g < 2; ++g) {
      for (LockstepWalkVoice& w : walkers[g]) {
        w.rows_fresh = sub == 0;
        w.context_held = sub != 0;
      }
    }
    for (std::size_t g = 0; g < (turns ? 2u : 1u); ++g) {
      if (turns || sub == 150) build_lockstep_walk_table(walk, group_of(g), table);
      render_node_walk_lockstep_table_binary32(walk, compiled, group_of(g), table, 48000.0f, quiet[g]);
    }
    for (std::size_t g = 0; g < (turns ? 2u : 1u); ++g) {
      for (std::size_t j = 0; j < kGroup; ++j) {
        ModularVoice& v = sets[g + 2][j];
        render_node_walk_binary32(walk, v.node_runtimes, compiled, v.signals, v.inputs, contexts[g][j], 48000.0f);
        for (std::size_t s = 0; s < v.signals.size(); ++s) {
          if (bits(sets[g][j].signals[s]) == bits(v.signals[s])) continue;
          if (differing++ == 0) ADD_FAILURE() << "sub-sample " << sub << " group " << g << " voice " << j;
        }
      }
    }
  }
  EXPECT_EQ(differing, 0u);
}

// A voice stopped inside a block is silenced there, while the kept lanes
// hold its nodes' and oversamplers' states: the states it starts its next
// note from must be the silence's, as alone. Its LFO and oscillators do
// not restart on a note (nor do a filter's or a ladder's states), so a
// kept state written back over the reset would show in the next note's
// bits.
struct SilencedCase {
  const char* name;
  std::function<LockstepProgram()> program;
  friend void PrintTo(const SilencedCase& c, std::ostream* os) { *os << c.name; }
};

class LockstepSilencedInsideABlock : public ::testing::TestWithParam<SilencedCase> {};

TEST_P(LockstepSilencedInsideABlock, TheNextNoteStartsFromTheReset) {
  const LockstepProgram p = GetParam().program();
  ASSERT_FALSE(p.program.nodes.empty());
  const VoiceBankContext context{p.program, 48000.0f};
  auto together = build_voice_bank(PlayMode::polyphonic(), 4, context);
  auto alone = build_voice_bank(PlayMode::polyphonic(), 4, context);
  ASSERT_TRUE(together.has_value() && alone.has_value());
  ASSERT_TRUE(voice_bank_renders_in_lockstep(*together));
  constexpr std::size_t kBlock = 480;
  std::vector<float> tl(kBlock), tr(kBlock), al(kBlock), ar(kBlock);
  std::size_t differing = 0;
  bool silenced_inside = false;
  for (std::size_t b = 0; b < 8; ++b) {
    for (VoiceBank* bank : {&*together, &*alone}) {
      VoicePool<ModularVoice>& pool = pool_of(*bank);
      if (b == 0) {
        for (std::size_t v = 0; v < 3; ++v) start_pool_modular_voice(pool.voices[v], 60 + 4 * v, 0.0f, 0.8f);
      }
      if (b == 3) PoolVoiceTraits<ModularVoice>::force_stop(pool.voices[1]);
      if (b == 4) start_pool_modular_voice(pool.voices[1], 70, 0.0f, 0.8f);
    }
    std::fill(tl.begin(), tl.end(), 0.0f);
    std::fill(tr.begin(), tr.end(), 0.0f);
    std::fill(al.begin(), al.end(), 0.0f);
    std::fill(ar.begin(), ar.end(), 0.0f);
    render_voice_bank(*together, tl, tr);
    render_voice_bank_voice_by_voice(*alone, al, ar);
    if (b == 3) silenced_inside = !is_sounding(pool_of(*together).voices[1]);
    for (std::size_t i = 0; i < kBlock; ++i) {
      if (bits(tl[i]) != bits(al[i]) || bits(tr[i]) != bits(ar[i])) ++differing;
    }
  }
  EXPECT_TRUE(silenced_inside) << "the stopped voice still sounds at the block's end";
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LockstepSilencedInsideABlock,
    ::testing::Values(SilencedCase{"SmallGraph", [] { return small_graph(RenderQuality::X2); }},
                      SilencedCase{"WarmPoly", [] { return preset_program(build_modular_warm_poly); }},
                      SilencedCase{"StateVariableVoice", [] { return preset_program(build_modular_state_variable_voice); }},
                      SilencedCase{"DrivenLadder", [] { return preset_program(build_modular_driven_ladder); }},
                      SilencedCase{"FractionalSyncLead", [] { return preset_program(build_fractional_sync_lead); }},
                      SilencedCase{"SpectrumPad", [] { return preset_program(build_modular_spectrum_pad); }}),
    [](const ::testing::TestParamInfo<SilencedCase>& info) { return std::string(info.param.name); });

// Banks the lockstep render leaves to the voice-by-voice path.
TEST(LockstepRender, MonophonicBanksRenderVoiceByVoice) {
  const LockstepProgram p = small_graph(RenderQuality::X1);
  auto mono = build_voice_bank(PlayMode::monophonic(MonoConfig{}), 1, VoiceBankContext{p.program, 48000.0f});
  ASSERT_TRUE(mono.has_value());
  EXPECT_FALSE(voice_bank_renders_in_lockstep(*mono));
  auto poly = build_voice_bank(PlayMode::polyphonic(), 2, VoiceBankContext{p.program, 48000.0f});
  ASSERT_TRUE(poly.has_value());
  EXPECT_TRUE(voice_bank_renders_in_lockstep(*poly));
}

// The noise kernel across voices steps each voice's own generator: two
// voices with different seeds draw what each draws alone.
TEST(LockstepStep, NoiseAcrossVoicesStepsEachVoiceAsAlone) {
  const LockstepProgram p = small_graph(RenderQuality::X1);
  std::vector<ModularVoice> together;
  std::vector<ModularVoice> alone;
  for (std::size_t i = 0; i < 3; ++i) {
    together.push_back(new_modular_voice(p.program, i, 48000.0f, 48000.0f));
    alone.push_back(new_modular_voice(p.program, i, 48000.0f, 48000.0f));
  }
  std::uint32_t noise = 0;
  while (together[0].node_runtimes[noise].step != NodeStepKind::Noise) ++noise;
  std::array<float, 3> out_together{0.5f, 0.5f, 0.5f};
  std::array<float, 3> out_alone{0.5f, 0.5f, 0.5f};
  std::array<LockstepVoiceStep, 3> steps{};
  const VoicePerformanceContext context{};
  const float no_inputs = 0.0f;
  for (int s = 0; s < 50; ++s) {
    for (std::size_t i = 0; i < 3; ++i) {
      steps[i] = {&together[i].node_runtimes[noise], &no_inputs, &out_together[i], &context, false};
    }
    ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::Noise, steps, 0, 1, 48000.0f, false));
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_FALSE(render_node_binary32(alone[i].node_runtimes[noise], std::span<const float>(), false, context,
                                        48000.0f, false, std::span<float>(&out_alone[i], 1)));
      EXPECT_EQ(bits(out_together[i]), bits(out_alone[i])) << "voice " << i << " step " << s;
    }
  }
  EXPECT_NE(bits(out_together[0]), bits(out_together[1]));
}

// A kind without a kernel across voices is left untouched for the walk to
// step voice by voice.
TEST(LockstepStep, AKindWithoutAKernelTouchesNothing) {
  const LockstepProgram p = small_graph(RenderQuality::X1);
  ModularVoice v = new_modular_voice(p.program, 0, 48000.0f, 48000.0f);
  std::uint32_t delay = 0;
  while (v.node_runtimes[delay].step != NodeStepKind::UnitDelay) ++delay;
  float out = 0.5f;
  const std::array<float, 8> inputs{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
  const VoicePerformanceContext context{};
  const std::array<LockstepVoiceStep, 1> steps{LockstepVoiceStep{&v.node_runtimes[delay], inputs.data(), &out,
                                                                  &context, false}};
  if (step_nodes_across_voices_binary32(NodeStepKind::UnitDelay, steps, 8, 1, 48000.0f, false)) {
    GTEST_SKIP() << "the unit delay kind has a kernel across voices";
  }
  EXPECT_EQ(bits(out), bits(0.5f));
}

TEST(LockstepRender, RenderAndNoteEventsDoNotAllocate) {
  const LockstepProgram p = small_graph(RenderQuality::X2);
  auto bank = build_voice_bank(PlayMode::polyphonic(), 8, VoiceBankContext{p.program, 48000.0f});
  ASSERT_TRUE(bank.has_value());
  ASSERT_TRUE(voice_bank_renders_in_lockstep(*bank));
  std::vector<float> l(480), r(480);
  velloran::test::AllocationScope scope;
  for (std::uint8_t k = 0; k < 10; ++k) note_on_voice_bank(*bank, static_cast<std::uint8_t>(50 + 3 * k), 0.0f, 0.8f);
  render_voice_bank(*bank, l, r);
  note_off_voice_bank(*bank, 53);
  render_voice_bank(*bank, l, r);
  stop_all_voice_bank(*bank);
  render_voice_bank(*bank, l, r);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(count_sounding_voice_bank(*bank), 0u);
}

// Presets whose kinds step in lanes across voices, rendered with notes
// starting, releasing and stopping under the counting allocator.
struct AllocationCase {
  const char* name;
  std::function<LockstepProgram()> program;
  friend void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.name; }
};

class LockstepPresetAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(LockstepPresetAllocation, RenderAndNoteEventsDoNotAllocate) {
  const LockstepProgram p = GetParam().program();
  auto bank = build_voice_bank(PlayMode::polyphonic(), 16, VoiceBankContext{p.program, 48000.0f});
  ASSERT_TRUE(bank.has_value());
  ASSERT_TRUE(voice_bank_renders_in_lockstep(*bank));
  std::vector<float> l(480), r(480);
  velloran::test::AllocationScope scope;
  for (std::uint8_t k = 0; k < 12; ++k) note_on_voice_bank(*bank, static_cast<std::uint8_t>(48 + 2 * k), 0.0f, 0.8f);
  render_voice_bank(*bank, l, r);
  note_off_voice_bank(*bank, 50);
  render_voice_bank(*bank, l, r);
  stop_all_voice_bank(*bank);
  render_voice_bank(*bank, l, r);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(count_sounding_voice_bank(*bank), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Presets, LockstepPresetAllocation,
    ::testing::Values(AllocationCase{"FractionalSyncLead", [] { return preset_program(build_fractional_sync_lead); }},
                      AllocationCase{"StereoGrainCloud", [] { return preset_program(build_modular_stereo_grain_cloud); }},
                      AllocationCase{"DrivenLadder", [] { return preset_program(build_modular_driven_ladder); }},
                      AllocationCase{"SpectrumPad", [] { return preset_program(build_modular_spectrum_pad); }}),
    [](const ::testing::TestParamInfo<AllocationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
