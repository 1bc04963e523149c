// A voice holding a moment-law wavetable node: built from the instrument's
// tables and its bank's bound mixture, rendered through the staged frame
// render, with its checked refusal coming back as the frame's fault.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/moment_fixture.hpp"
#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/compile/prepared_sources.hpp"
#include "synth-core/synth/modular/host/staging/block_render.hpp"
#include "synth-core/synth/modular/nodes/node_resources.hpp"
#include "synth-core/synth/phase_reconstruction/integration/moment_kernel_tables.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/harmonic_mixture.hpp"
#include "test-support/scoped_mxcsr.hpp"

namespace velloran::synth {
namespace {

// Each test takes its program from one fixture: a wavetable node wired to the output, together
// with the table, mixture and kernel tables that node reads. Control runs from the fixture through
// a built voice bank and a started note to the staged render, and the checks read either the
// returned fault or the work counters kept in each voice's node state. The program holds the
// address of the fixture's own sources, so the fixture must outlive every bank made from it and
// must not be copied or moved.
struct MomentVoiceFixture {
  std::shared_ptr<test::VoiceProgramBuilder> b = test::make_voice_program_builder();
  PreparedSources sources;
  std::uint32_t wavetable = 0;
  std::uint32_t output = 0;
  std::shared_ptr<PreparedNodeResources> resources = std::make_shared<PreparedNodeResources>();

  MomentVoiceFixture() {
    // 0.5 sin(2 pi x), bound at 32 x 48 kHz.
    auto mixture = velloran::test::prepare_harmonic_mixture({1}, {{{1, 0.0, -0.25}}});
    // A constructor cannot use the fatal ASSERT macros, so the failure is recorded with
    // ADD_FAILURE and the remaining setup is skipped.
    if (!mixture) {
      ADD_FAILURE() << "the mixture could not be prepared";
      return;
    }
    // One period of the same sine the mixture describes, in 256 steps: sample 64 is 0.5 sin(pi /
    // 2) = 0.5.
    std::vector<float> frame(256);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      frame[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * static_cast<double>(i) / 256.0));
    }
    sources.wavetables.push_back(std::make_shared<const WavetableBank>(build_wavetable_bank(WavetableSpec{3, {frame}})));
    // What a bank that builds its own resources binds at its rate.
    sources.mixtures.push_back(mixture->plan.mixture);
    resources->reconstruction = build_phase_source_tables();
    resources->moment = velloran::test::shared_moment_tables();
    auto slot = std::make_shared<PreparedMixtureSlot>();
    // The plan is moved out only here, after sources.mixtures has taken its copy from it. Swapping
    // the two steps would copy from a moved-from plan.
    slot->plan = std::move(mixture->plan);
    resources->mixtures.push_back(WavetableMixtureSlot{MixtureSlotForm::Shared, slot, 0});

    wavetable = b->add(NodeKind::wavetable(3), {{3, 1.0f}});
    output = b->add(NodeKind::unit(NodeKindCode::Output));
    b->connect(wavetable, 0, output, 0);
    // The index returned by add addresses the builder's nodes here and the voices' node_runtimes
    // in the tests below.
    CompiledNode& node = b->nodes[wavetable];
    node.phase_source_law = 2;
    node.has_asset = true;
    // Index 0 is the single entry pushed above into the wavetables and into both mixture lists, so
    // those pushes must stay in step with this index.
    node.laws.asset_index = 0;
    b->program.sources = &sources;
    b->program.node_resources = resources;
  }

  // Builds a two-voice polyphonic bank at 48 kHz. The program is finished anew on each call, so
  // changes to the builder have to come before it, and two calls give two separate banks of the
  // same program.
  VoiceBank bank(bool wide) {
    b->program.wide = wide;
    auto built = build_voice_bank(PlayMode::polyphonic(), 2,
                                  VoiceBankContext{test::finish(b, output), 48000.0f, true});
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }
};

// The parameter is the program's wide flag: false runs the tests in binary32, true in binary64.
class MomentVoice : public ::testing::TestWithParam<bool> {};

// Four stages share one bank, and their order matters: clean frames that must be audible, frames
// that must not allocate, one refused frame, then a clean frame again.
TEST_P(MomentVoice, AStagedFramePlaysTheMixtureAndReturnsARefusalAsItsFault) {
  MomentVoiceFixture f;
  VoiceBank bank = f.bank(GetParam());
  note_on_voice_bank(bank, 69, 0.0f, 1.0f);
  StagedFrame frame;
  double peak = 0.0;
  // A 440 Hz tone (note 69) has a period of about 109 frames at 48 kHz, so 160 frames span more
  // than one period and the peak cannot be missed by stopping near a zero crossing.
  for (int i = 0; i < 160; ++i) {
    const auto fault = render_voice_bank_staged_frame(bank, frame);
    ASSERT_FALSE(fault.has_value()) << i << ": " << debug_text(fault->fault.cause);
    peak = std::max(peak, static_cast<double>(std::abs(frame.left)));
  }
  EXPECT_GT(peak, 0.01);
  {
    // Counting starts after 160 rendered frames, so whatever the first frames may allocate stays
    // outside the measurement.
    velloran::test::AllocationScope scope;
    for (int i = 0; i < 4; ++i) ASSERT_FALSE(render_voice_bank_staged_frame(bank, frame).has_value());
    EXPECT_EQ(scope.allocations(), 0u);
  }
  {
    // Flush-to-zero replaces subnormal results with zero, which is not the arithmetic the node
    // accepts. The inner scope limits this mode to a single frame.
    velloran::test::ScopedMxcsr ftz(velloran::test::kFlushToZero);
    const auto fault = render_voice_bank_staged_frame(bank, frame);
    ASSERT_TRUE(fault.has_value());
    // The fault names the node by its identity, which is read from the node and not assumed equal
    // to its index.
    EXPECT_EQ(fault->fault.node, f.b->nodes[f.wavetable].identity);
    EXPECT_EQ(debug_text(fault->fault.cause), "Phase(UnsupportedArithmetic)");
  }
  // With the mode gone the same bank renders again, so a refusal does not stick to it. This checks
  // only that no fault comes back, not that the note still sounds.
  EXPECT_FALSE(render_voice_bank_staged_frame(bank, frame).has_value());
}

// Resources handed in without the kernel tables are refused when the bank
// is built, before a voice's construction would meet them missing.
TEST(MomentVoiceResources, WithoutTheKernelTablesTheBankIsRefused) {
  MomentVoiceFixture f;
  // The program shares this resources object through a shared pointer, so clearing the handle here
  // still reaches the program set up in the constructor.
  f.resources->moment.kernels.reset();
  const auto refused = build_voice_bank(PlayMode::polyphonic(), 2,
                                        VoiceBankContext{test::finish(f.b, f.output), 48000.0f, true});
  ASSERT_FALSE(refused.has_value());
  const CompiledNode& node = f.b->nodes[f.wavetable];
  EXPECT_EQ(refused.error().display(), "invalid modular patch: node " + std::to_string(node.identity) + " (" +
                                           debug_node_kind(node.kind) +
                                           ") has no compiled moment bank for its moment law");
}

// A bank that builds its own node resources builds one set of kernel tables
// (on their own handle: the bank has no budget) that every voice reads.
TEST(MomentVoiceResources, EveryVoiceReadsTheBanksOneSetOfKernelTables) {
  MomentVoiceFixture f;
  // Only the ready-made resources are dropped. The sources stay, so the bank still has the table
  // and the bound mixture to build from.
  f.b->program.node_resources = nullptr;
  auto bank = build_voice_bank(PlayMode::polyphonic(), 3,
                               VoiceBankContext{test::finish(f.b, f.output), 48000.0f, true});
  ASSERT_TRUE(bank.has_value()) << bank.error().display();
  const auto& voices = std::get<VoicePool<ModularVoice>>(bank->voices).voices;
  ASSERT_EQ(voices.size(), 3u);
  const PreparedNodeResources& resources = *voices.front().program.node_resources;
  ASSERT_NE(resources.moment.kernels, nullptr);
  EXPECT_EQ(resources.moment.kernels->projection.state, kTableBuilt);
  for (const ModularVoice& v : voices) {
    // Addresses are compared here and below, not contents: equal tables built once per voice would
    // fail.
    EXPECT_EQ(v.program.node_resources.get(), &resources);
    const MomentPhaseSource& source = *std::get<WavetableNodeState>(v.node_runtimes[f.wavetable].state).moment;
    EXPECT_EQ(source.kind, 0);
    EXPECT_EQ(source.data.tables.kernels, resources.moment.kernels);
    EXPECT_EQ(source.data.tables.prefilter, resources.moment.prefilter);
    EXPECT_EQ(source.data.entry.kernel_tables, resources.moment.kernels.get());
  }
  note_on_voice_bank(*bank, 69, 0.0f, 1.0f);
  StagedFrame frame;
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(render_voice_bank_staged_frame(*bank, frame).has_value()) << i;
}

// Returns a reference to the node's running totals inside the bank, which change with each
// rendered frame. A caller that needs a snapshot has to copy them.
const RenderWork& moment_work(VoiceBank& bank, std::size_t voice, std::uint32_t node) {
  auto& pool = std::get<VoicePool<ModularVoice>>(bank.voices);
  return std::get<WavetableNodeState>(pool.voices[voice].node_runtimes[node].state).work;
}

// Both voices' counters of one frame, as the difference of their nodes'
// running totals around it.
RenderWork frame_difference(const std::array<RenderWork, 2>& before, const std::array<RenderWork, 2>& after) {
  RenderWork d;
  for (std::size_t v = 0; v < 2; ++v) {
    d.records += after[v].records - before[v].records;
    for (std::size_t i = 0; i < kPhaseMixtureWorkCounters; ++i) {
      d.counters[i] += after[v].counters[i] - before[v].counters[i];
    }
  }
  return d;
}

// Two notes occupy both voices of the bank, so each frame must report the work of both.
TEST_P(MomentVoice, AFrameCarriesExactlyTheCountersItsSourcesAdded) {
  MomentVoiceFixture f;
  VoiceBank bank = f.bank(GetParam());
  note_on_voice_bank(bank, 69, 0.0f, 1.0f);
  note_on_voice_bank(bank, 76, 0.0f, 1.0f);
  StagedFrame frame;
  bool worked = false;
  for (int i = 0; i < 24; ++i) {
    // The arrays hold copies, which is what keeps the earlier totals intact while the frame is
    // rendered.
    const std::array<RenderWork, 2> before{moment_work(bank, 0, f.wavetable), moment_work(bank, 1, f.wavetable)};
    ASSERT_FALSE(render_voice_bank_staged_frame(bank, frame).has_value()) << i;
    const std::array<RenderWork, 2> after{moment_work(bank, 0, f.wavetable), moment_work(bank, 1, f.wavetable)};
    EXPECT_EQ(frame.work.records, 2u) << "one record per voice and sample, frame " << i;
    EXPECT_EQ(frame.work, frame_difference(before, after)) << "frame " << i;
    // Without this flag the equality above would also hold if both sides counted nothing at all.
    worked = worked || std::any_of(frame.work.counters.begin(), frame.work.counters.end(),
                                   [](std::uint64_t c) { return c != 0; });
  }
  EXPECT_TRUE(worked) << "the integration counted some work";
}

TEST_P(MomentVoice, AStagedBlockTotalsEveryFramesWork) {
  MomentVoiceFixture f;
  VoiceBank live = f.bank(GetParam());
  InstrumentTransport transport;
  // The staged side gets a second bank of the same program, and the notes are started on the live
  // bank only afterwards.
  std::unique_ptr<StagedRender> staged = new_staged_render(f.bank(GetParam()), live, transport);
  note_on_voice_bank(live, 69, 0.0f, 1.0f);
  note_on_voice_bank(live, 76, 0.0f, 1.0f);
  std::vector<float> l(40, 0.0f), r(40, 0.0f);
  StagedInstrument instrument{live, transport, *staged};
  const StagedBlockResult result = render_staged_block(instrument, l, r);
  ASSERT_FALSE(result.fault.has_value());
  // 2 voices x 40 frames = 80 records.
  EXPECT_EQ(result.work.records, 80u);
  // A copy, so adding the second voice's totals leaves the counters in the live bank alone.
  RenderWork nodes = moment_work(live, 0, f.wavetable);
  add_render_counters(nodes, moment_work(live, 1, f.wavetable));
  EXPECT_EQ(result.work, nodes) << "fresh nodes: their totals are the block's";
  // The last sample is checked because it is nonzero only if the block was filled to its end.
  EXPECT_NE(l[39], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Signals, MomentVoice, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "binary64" : "binary32"; });

}  // namespace
}  // namespace velloran::synth
