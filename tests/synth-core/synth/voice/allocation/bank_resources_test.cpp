// The voice bank builds the instrument's node resources from the Program
// and every voice's nodes take their planned parts: granular nodes their
// window, combs their history layout, granular clouds their grain slots.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/nodes/node_resources.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/storage/voice_storage.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "synth/modular/compile/compile_fixture.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// Checks that resources prepared once per instrument, grain windows and comb layouts, reach the
// nodes of the bank's voices, and that granular storage matches its plan to the byte. The bank
// tests compile a small patch, build a bank and look up a node by its position, which indexes the
// Program's nodes, the resource lists and each voice's node_runtimes alike. The storage tests skip
// the bank and build a granular node or cloud directly, so that allocations can be counted around
// one step.
constexpr std::size_t kGranular = 1;  // node 2's position
// These are positions in the granular kind's parameter list, which set_control turns into
// identities. Reordering that list or inserting ahead of them means updating both.
constexpr std::size_t kGrainWindowShape = 18;
constexpr std::size_t kGrainWindowWidth = 19;

// The index is not checked, so it must lie inside the parameter list of the node's kind.
void set_control(NodeSpec& node, std::size_t index, float value) {
  write_parameter_value(node.parameters, list_node_parameters(node.kind)[index].identity,
                        MappingValue::binary32(value));
}

// A granular node (16 grains, window of the given shape) reading a mono
// sample, into the output.
Patch granular_patch(float shape, float width = 0.5f) {
  // The output node takes position 0 here, which puts the granular node pushed below at position
  // 1, the value of kGranular.
  Patch patch = test::output_only_patch();
  SampleSpec sample;
  sample.id = 9;
  sample.sample_rate = 48000;
  sample.root_frequency = 440.0f;
  sample.channels = 1;
  sample.pcm.resize(9600);
  for (std::size_t i = 0; i < sample.pcm.size(); ++i) {
    sample.pcm[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  }
  patch.samples = {sample};
  // The 9 must match the sample's id above, and 16 is the grain count that the storage test plans
  // for.
  NodeSpec granular = test::node_spec(2, NodeKind::granular(9, 16));
  set_control(granular, kGrainWindowShape, shape);
  set_control(granular, kGrainWindowWidth, width);
  patch.nodes.push_back(granular);
  patch.cables = {test::cable(2, 0, 1, 0), test::cable(2, 1, 1, 1)};
  return patch;
}

// Works for polyphonic banks only, as std::get throws on the other alternative. The reference
// lives no longer than the bank.
const ModularVoice& first_voice(const VoiceBank& bank) {
  return std::get<VoicePool<ModularVoice>>(bank.voices).voices.front();
}

const GranularNodeState& granular_state(const ModularVoice& voice) {
  return *std::get<Boxed<GranularNodeState>>(voice.node_runtimes[kGranular].state);
}

// A failure returns an empty buffer after recording it, which avoids reading a missing program or
// bank. Only the left channel is returned, 4800 frames or 100 ms.
std::vector<float> render_note(const Patch& patch) {
  const auto program = compile_patch(patch);
  EXPECT_TRUE(program.has_value()) << program.error().display();
  if (!program) return {};
  auto bank = build_voice_bank(PlayMode::polyphonic(), 2, VoiceBankContext{voice_program(*program), 48000.0f});
  EXPECT_TRUE(bank.has_value());
  if (!bank) return {};
  note_on_voice_bank(*bank, 69, 0.0f, 1.0f);
  std::vector<float> left(4800), right(4800);
  render_voice_bank(*bank, left, right);
  return left;
}

TEST(BankResources, EveryVoiceOfTheBankSharesItsGranularNodesPlannedWindow) {
  const auto program = compile_patch(granular_patch(3.0f, 0.3f));  // Tukey
  ASSERT_TRUE(program.has_value()) << program.error().display();
  const auto bank = build_voice_bank(PlayMode::polyphonic(), 2, VoiceBankContext{voice_program(*program), 48000.0f});
  ASSERT_TRUE(bank.has_value()) << bank.error().display();
  const ModularVoice& voice = first_voice(*bank);
  ASSERT_NE(voice.program.node_resources, nullptr);
  const GrainWindowSlot& slot = voice.program.node_resources->windows[kGranular];
  ASSERT_NE(slot.window, nullptr);
  EXPECT_EQ(slot.form, PreparedWindowSelector::Shared);  // built without a budget
  EXPECT_EQ(slot.window->spec.kind, 3u);
  EXPECT_EQ(slot.window->spec.width_f32, 0.3f);
  // 100 ms grains at 48 kHz.
  EXPECT_EQ(slot.window->table.size(), 4800u);
  const GrainWindowMemo& memo = granular_state(voice).cloud.window_memo;
  // Comparing pointers, not contents, shows that the voice uses the instrument's table and not an
  // equal copy. The second voice is held to the same pointer below.
  EXPECT_EQ(memo.prepared, slot.window);
  EXPECT_EQ(memo.selector, PreparedWindowSelector::Shared);
  const ModularVoice& second = std::get<VoicePool<ModularVoice>>(bank->voices).voices[1];
  EXPECT_EQ(granular_state(second).cloud.window_memo.prepared, slot.window);
}

TEST(BankResources, ANonDefaultWindowKindChangesTheOutput) {
  const std::vector<float> hann = render_note(granular_patch(0.0f));
  const std::vector<float> tukey = render_note(granular_patch(3.0f, 0.3f));
  ASSERT_EQ(hann.size(), tukey.size());
  float peak = 0.0f;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < hann.size(); ++i) {
    peak = std::max(peak, std::fabs(tukey[i]));
    differing += hann[i] != tukey[i] ? 1 : 0;
  }
  // The peak rules out a silent Tukey render, which would also differ from the Hann one. More than
  // a quarter of the samples, 1200 of 4800, must then differ, so a few stray differences are not
  // enough.
  EXPECT_GT(peak, 0.01f);
  EXPECT_GT(differing, hann.size() / 4);
}

struct CombCase {
  const char* name;
  RenderQuality quality;
  float output_rate;
  std::uint64_t capacity;
};

class BankCombLayout : public ::testing::TestWithParam<CombCase> {};

// The comb's history is the instrument's prepared layout at the output
// rate times the quality's factor, the rate its voices' nodes run at.
TEST_P(BankCombLayout, CombsTakeThePreparedHistoryLayout) {
  const CombCase& c = GetParam();
  Patch patch = test::output_only_patch();
  patch.quality = c.quality;
  patch.nodes.push_back(test::node_spec(2, NodeKind::comb_resonator(20, CombMode::Feedback)));
  patch.cables = {test::cable(2, 0, 1, 0)};
  const auto program = compile_patch(patch);
  ASSERT_TRUE(program.has_value()) << program.error().display();
  const auto bank =
      build_voice_bank(PlayMode::polyphonic(), 1, VoiceBankContext{voice_program(*program), c.output_rate});
  ASSERT_TRUE(bank.has_value()) << bank.error().display();
  const ModularVoice& voice = first_voice(*bank);
  // Position 1 is the comb, added after the output node. The output at position 0 has no comb
  // layout, which the last check confirms.
  const auto& layout = voice.program.node_resources->comb_layouts[1];
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->capacity, c.capacity);
  const CombNodeState& comb = std::get<CombNodeState>(voice.node_runtimes[1].state);
  EXPECT_EQ(comb.coefficients.layout.capacity, c.capacity);
  // The allocated history must have the planned length too, not merely carry a layout that states
  // it.
  EXPECT_EQ(comb.coefficients.history.samples.size(), c.capacity);
  EXPECT_FALSE(voice.program.node_resources->comb_layouts[0].has_value());
}

// Each capacity is the node rate divided by the comb's 20, rounded up, plus 4. At 48000 that gives
// 2400 + 4 = 2404, and at twice the rate 96000 / 20 + 4 = 4804.
INSTANTIATE_TEST_SUITE_P(
    Rates, BankCombLayout,
    ::testing::Values(CombCase{"AtTheOutputRate", RenderQuality::X1, 48000.0f, 2404},
                      CombCase{"OversampledTwice", RenderQuality::X2, 48000.0f, 4804},
                      // ceil(44100 / 20) + 4.
                      CombCase{"At44100", RenderQuality::X1, 44100.0f, 2209},
                      // ceil(4 x 44100 / 20) + 4.
                      CombCase{"OversampledFourTimesAt44100", RenderQuality::X4, 44100.0f, 8824}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BankResources, ABankWhoseProgramCarriesResourcesKeepsThem) {
  const auto program = compile_patch(granular_patch(0.0f));
  ASSERT_TRUE(program.has_value());
  VoiceProgram view = voice_program(*program);
  auto given = std::make_shared<PreparedNodeResources>();
  // Both lists get one entry per node so that lookups by position stay in range. The entries
  // themselves stay empty, which tells these resources apart from any the bank would prepare
  // itself.
  given->windows.resize(view.nodes.size());
  given->comb_layouts.resize(view.nodes.size());
  view.node_resources = given;
  const auto bank = build_voice_bank(PlayMode::polyphonic(), 1, VoiceBankContext{view, 48000.0f});
  ASSERT_TRUE(bank.has_value());
  const ModularVoice& voice = first_voice(*bank);
  EXPECT_EQ(voice.program.node_resources, given);
  // No window there: the node memoises its own.
  EXPECT_EQ(granular_state(voice).cloud.window_memo.prepared, nullptr);
}

// The granular state holds exactly what its storage row plans: the boxed
// state, the grain slots and the window memo's two lists.
TEST(GrainStorage, AGranularNodeHoldsExactlyItsPlannedRow) {
  const auto program = compile_patch(granular_patch(0.0f));
  ASSERT_TRUE(program.has_value());
  const auto shape = build_voice_storage(**program, 48000.0f);
  ASSERT_TRUE(shape.has_value()) << shape.error().display();
  const dsp::StorageSize owned = compiled_node_storage_row(*shape, kGranular).owned;
  const GrainBankLayout layout = plan_grain_bank_layout(16).value();
  const PreparedSampleBank& bank = (*program)->prepared_assets.samples[0];
  // The slots are built inside this scope, so their allocation counts towards the planned row
  // together with the boxed state and the memo's lists.
  velloran::test::LiveAllocationScope live;
  {
    Boxed<GranularNodeState> state(new_granular_node(layout, build_idle_grain_slots(layout),
                                                     {bank.sample, 440.0}, 5, PreparedWindowSelector::None, nullptr,
                                                     48000.0f));
    EXPECT_EQ(state->cloud.grains.size(), 16u);
    EXPECT_EQ(live.allocations(), static_cast<std::int64_t>(owned.allocations));
    EXPECT_EQ(live.bytes(), static_cast<std::int64_t>(owned.bytes));
  }
  // The box went out of scope with the block, so everything it owned must have been released.
  EXPECT_EQ(live.allocations(), 0);
}

TEST(GrainStorage, TheCloudTakesItsSlotsWithoutAllocatingThem) {
  const auto program = compile_patch(granular_patch(0.0f));
  ASSERT_TRUE(program.has_value());
  const PreparedSampleBank& bank = (*program)->prepared_assets.samples[0];
  // Two grains: the memo has no lists, so the cloud allocates nothing.
  const GrainBankLayout two = plan_grain_bank_layout(2).value();
  std::vector<GrainRecord> slots = build_idle_grain_slots(two);
  ASSERT_EQ(slots.size(), 2u);
  // One slot is marked active on purpose, so the last check can tell a cloud that resets its slots
  // from one that takes them as they come.
  slots[1].active = true;
  // Taken before the move, this address later proves that the cloud adopted the same buffer.
  const GrainRecord* storage = slots.data();
  velloran::test::AllocationScope scope;
  const GrainCloud cloud =
      build_grain_cloud(bank.sample, two, std::move(slots), 1, PreparedWindowSelector::None, nullptr, 48000.0f);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(cloud.grains.data(), storage);
  // Every slot starts idle.
  EXPECT_FALSE(cloud.grains[1].active);
}

TEST(GrainStorageDeathTest, SlotsThatAreNotTheCapacityStopTheProgram) {
  const auto program = compile_patch(granular_patch(0.0f));
  ASSERT_TRUE(program.has_value());
  const PreparedSampleBank& bank = (*program)->prepared_assets.samples[0];
  const GrainBankLayout four = plan_grain_bank_layout(4).value();
  // Three slots are handed over for a layout of four. The cloud takes over the caller's buffer, so
  // a wrong length ends the process instead of being corrected.
  EXPECT_DEATH(build_grain_cloud(bank.sample, four, std::vector<GrainRecord>(3), 1, PreparedWindowSelector::None,
                                 nullptr, 48000.0f),
               "consumed grain storage layout");
}

}  // namespace
}  // namespace velloran::synth
