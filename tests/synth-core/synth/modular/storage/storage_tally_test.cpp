/*
 * Checks the storage tallies from the smallest unit up to the whole program, then the planning of
 * value arrays. Node tests compare what tally_node_storage_demand adds for one node with a table
 * of counter and amount pairs. Program tests rebuild the result of tally_program_storage from the
 * node and parameter tallies and scale_storage_size, then look at the amounts that are added after
 * scaling. The array tests feed sizes to plan_value_arrays up to and past the point where a byte
 * count no longer fits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "synth-core/synth/modular/storage/node_storage_tally.hpp"
#include "synth-core/synth/modular/storage/parameter_tally.hpp"
#include "synth-core/synth/modular/storage/program_storage_tally.hpp"

namespace velloran::synth {
namespace {

// The id is fixed at 1, so a caller that puts more than one node in a patch must give the others
// their own ids.
NodeSpec node(NodeKind kind) {
  NodeSpec n;
  n.id = 1;
  n.kind = kind;
  return n;
}

using Additions = std::vector<std::pair<std::size_t, std::uint64_t>>;

struct NodeTallyCase {
  const char* name;
  NodeSpec node;
  Additions additions;  // (counter, amount); every other counter stays 0
};

class NodeStorageTally : public ::testing::TestWithParam<NodeTallyCase> {};

TEST_P(NodeStorageTally, AddsTheKindsStateSlots) {
  StorageDemand demand;
  tally_node_storage_demand(GetParam().node, demand);
  StorageDemand expected;
  // Amounts are summed, so a row that named one counter twice would expect the total of both.
  for (auto [counter, amount] : GetParam().additions) expected.counter(counter) += amount;
  EXPECT_EQ(demand.counters, expected.counters);
}

// Both laws are set together, so the expected 2 in its row covers the pair and does not show how
// much either law adds.
NodeSpec accurate_oscillator() {
  NodeSpec n = node(NodeKind::oscillator(Waveform::Saw));
  n.oscillator_phase_law = PhaseLaw::Accurate;
  n.oscillator_tuning_law = Precision::Binary64;
  return n;
}
NodeSpec with_source_law(NodeSpec n, PhaseSourceLaw law) {
  n.phase_source_law = law;
  return n;
}
NodeSpec with_sync_filter(NodeSpec n, SourceFilterLaw law) {
  n.sync_filter = law;
  return n;
}

// Some amounts follow the size passed to the kind: 32 gives 2 x 32 + 1 = 65 for physical noise and
// 32 + 1 = 33 for colored noise, 8 gives 9 x 8 = 72 for the trigger delay, and 16 gives 6 x 16 =
// 96 for the sequencer. Others follow a law on the node, as with the two sync filters, which
// differ only in that law and expect 18 and 34. An empty list means that no counter may change.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeStorageTally,
    ::testing::Values(
        NodeTallyCase{"plain_oscillator", node(NodeKind::oscillator(Waveform::Sine)), {}},
        NodeTallyCase{"accurate_binary64_oscillator", accurate_oscillator(), {{2, 2}}},
        NodeTallyCase{"moment_wavetable", with_source_law(node(NodeKind::wavetable(3)), PhaseSourceLaw::Moment20),
                      {{9, 1}, {10, 16385}, {11, 81921}}},
        NodeTallyCase{"reconstructed_wavetable",
                      with_source_law(node(NodeKind::wavetable(3)), PhaseSourceLaw::Reconstructed20), {{8, 1}}},
        NodeTallyCase{"physical_noise_32", node(NodeKind::physical_noise(32)), {{19, 65}}},
        NodeTallyCase{"colored_noise_32", node(NodeKind::colored_noise(32)), {{19, 33}}},
        NodeTallyCase{"sync_triangle_filter", with_sync_filter(node(NodeKind::sync_oscillator(Waveform::Saw)),
                                                               SourceFilterLaw::Triangle),
                      {{2, 18}}},
        NodeTallyCase{"sync_cubic_filter", with_sync_filter(node(NodeKind::sync_oscillator(Waveform::Saw)),
                                                            SourceFilterLaw::Cubic),
                      {{2, 34}}},
        NodeTallyCase{"fm_reconstructed", with_source_law(node(NodeKind::unit(NodeKindCode::FmOperator)),
                                                          PhaseSourceLaw::Reconstructed20),
                      {{7, 32}, {2, 3878}}},
        NodeTallyCase{"fm_legacy", node(NodeKind::unit(NodeKindCode::FmOperator)), {{7, 1}}},
        NodeTallyCase{"trigger_delay_8", node(NodeKind::trigger_delay(8)), {{2, 72}}},
        NodeTallyCase{"control_sequencer_16", node(NodeKind::control_sequencer(16)), {{2, 96}}},
        NodeTallyCase{"sample_hold_bank_4", node(NodeKind::sample_hold_bank(4)), {{2, 29}}},
        NodeTallyCase{"spectral_morph_12",
                      node(NodeKind::spectral_morph(12, 1, SpectralInterpolation::Polar)),
                      {{12, 12}, {13, 12}, {14, 12}}},
        NodeTallyCase{"granular_6", node(NodeKind::granular(2, 6)), {{15, 6}, {16, 6}, {13, 6}}},
        NodeTallyCase{"filter_bank", node(NodeKind::unit(NodeKindCode::FilterBank)), {{5, 28}}},
        NodeTallyCase{"comb", node(NodeKind::comb_resonator(20, CombMode::Feedback)), {{2, 32}}},
        NodeTallyCase{"mixer_adds_nothing", node(NodeKind::unit(NodeKindCode::Mixer)), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScaleStorageSize, ScalesEveryCounterAndSaturates) {
  StorageDemand demand;
  // Counters are numbered from 1 up to and including kCounterCount. Giving each its own number as
  // value shows up a scaled amount that lands in the wrong counter.
  for (std::size_t i = 1; i <= StorageDemand::kCounterCount; ++i) demand.counter(i) = i;
  // Half the maximum times 4 does not fit in 64 bits, so this counter must end at the maximum
  // rather than wrap.
  demand.counter(5) = std::numeric_limits<std::uint64_t>::max() / 2;
  const StorageDemand scaled = scale_storage_size(demand, 4);
  for (std::size_t i = 1; i <= StorageDemand::kCounterCount; ++i) {
    if (i == 5) continue;
    EXPECT_EQ(scaled.counter(i), 4 * i) << "counter " << i;
  }
  EXPECT_EQ(scaled.counter(5), std::numeric_limits<std::uint64_t>::max());
}

// Builds the smallest patch these tests need: a wavetable cabled to an output. The quality sets
// the scale factor, 2 for X2 and 4 for X4, and the law applies to the wavetable alone.
Patch wavetable_patch(RenderQuality quality, PhaseSourceLaw law) {
  Patch patch;
  patch.quality = quality;
  NodeSpec wt = with_source_law(node(NodeKind::wavetable(1)), law);
  NodeSpec out = node(NodeKind::unit(NodeKindCode::Output));
  out.id = 2;
  patch.nodes = {wt, out};
  patch.cables.push_back(Cable{{1, 0}, {2, 0}});
  return patch;
}

TEST(ProgramStorageTally, CountsNodesCablesAndStateThenScales) {
  const Patch patch = wavetable_patch(RenderQuality::X2, PhaseSourceLaw::LegacyPoint);
  StorageDemand expected;
  // Before scaling, counter 2 starts at the two nodes and counter 3 at the one cable. The tallies
  // below add to these values, so everything here is later doubled together.
  expected.counter(1) = 1;
  expected.counter(2) = 2;
  expected.counter(3) = 1;
  count_patch_parameters(patch, expected);
  for (const NodeSpec& n : patch.nodes) {
    count_node_parameters(n, expected);
    tally_node_storage_demand(n, expected);
  }
  // This guards the test itself: the legacy wavetable must have added its one slot, or the
  // comparison below would not cover node state.
  EXPECT_EQ(expected.counter(8), 1u);
  EXPECT_EQ(tally_program_storage(patch), scale_storage_size(expected, 2));
}

TEST(ProgramStorageTally, PhaseSourceWorkIsAddedOnceAfterScaling) {
  const StorageDemand moment = tally_program_storage(wavetable_patch(RenderQuality::X4, PhaseSourceLaw::Moment20));
  const StorageDemand legacy = tally_program_storage(wavetable_patch(RenderQuality::X4, PhaseSourceLaw::LegacyPoint));
  // The difference is 32 + 258 + 4 = 294 at X4. Multiplying it by the quality factor as well would
  // give 1176, so it has to be added after scaling, while counters 10 and 11 do carry the factor
  // 4.
  EXPECT_EQ(moment.counter(2) - legacy.counter(2), 294u);  // 8 x 4 + 258 + 4
  EXPECT_EQ(moment.counter(10), 4u * 16385);
  EXPECT_EQ(moment.counter(11), 4u * 81921);
  EXPECT_EQ(legacy.counter(8), 4u);

  // Both patches hold three nodes and differ only in the law of the third, so the node count
  // cancels out in the comparison.
  Patch two = wavetable_patch(RenderQuality::X2, PhaseSourceLaw::Moment20);
  two.nodes.push_back(two.nodes.front());
  two.nodes.back().id = 3;
  Patch one = wavetable_patch(RenderQuality::X2, PhaseSourceLaw::Moment20);
  one.nodes.push_back(one.nodes.front());
  one.nodes.back().id = 3;
  one.nodes.back().phase_source_law = PhaseSourceLaw::LegacyPoint;
  // Once for the whole patch: a second moment node adds nothing to counter 2.
  EXPECT_EQ(tally_program_storage(two).counter(2), tally_program_storage(one).counter(2));
  // The extra legacy node contributes 2 x 1 through the scaled node count. The phase source work
  // at X2 is 8 x 2 + 158 + 4 = 178, which makes 180 in total.
  EXPECT_EQ(tally_program_storage(one).counter(2) - tally_program_storage(wavetable_patch(RenderQuality::X2, PhaseSourceLaw::LegacyPoint)).counter(2),
            2u * 1 + 8 * 2 + 158 + 4);
}

TEST(ProgramStorageTally, AccurateVoiceEnvelopeAddsOneUnscaled) {
  Patch patch = wavetable_patch(RenderQuality::X4, PhaseSourceLaw::LegacyPoint);
  const std::uint64_t before = tally_program_storage(patch).counter(2);
  patch.voice_envelope_law = VoiceEnvelopeLaw::Accurate;
  // At X4 an addition made before scaling would show up as 4, so a difference of 1 fixes the
  // order.
  EXPECT_EQ(tally_program_storage(patch).counter(2), before + 1);
}

// The total is base plus the sum of the spans. The flag sixteen selects 16 rather than 8 bytes for
// a requested value, and wide selects 8 rather than 4 bytes for a value of the first array.
struct ValueArrayCase {
  const char* name;
  std::uint64_t base;
  std::vector<std::uint64_t> spans;
  std::uint64_t requested;
  bool sixteen;
  bool wide;
  ValueArrayPlan expected;
};

class ValueArrays : public ::testing::TestWithParam<ValueArrayCase> {};

TEST_P(ValueArrays, Plan) {
  const ValueArrayCase& c = GetParam();
  EXPECT_EQ(plan_value_arrays({c.base, c.spans, c.requested, c.sixteen}, c.wide), c.expected);
}

using Tag = ValueArrayPlan::Tag;
// At 8 bytes each, 2^60 values need 2^63 bytes, one more than a signed 64-bit size can hold, so
// 2^60 - 1 is the largest count that passes.
constexpr std::uint64_t k2p60 = std::uint64_t{1} << 60;
// In the second row 3 + 2 + 5 = 10 values take 80 bytes, and the 4 requested ones take 4 x 16 =
// 64. The narrow row needs 40 bytes for the first array but still 80 for the last, which is why a
// narrow total of 2^60 overflows too. A request equal to the total yields an empty second array,
// and a total of zero yields the default plan whatever was requested. In the last row 2^59 x 16
// again reaches 2^63 bytes.
INSTANTIATE_TEST_SUITE_P(
    Requests, ValueArrays,
    ::testing::Values(
        ValueArrayCase{"nothing", 0, {}, 5, false, true, {}},
        ValueArrayCase{"wide_with_second", 3, {2, 5}, 4, true, true, {Tag::Wide, 10, 80, 4, 64, true, 10, 80}},
        ValueArrayCase{"narrow_eight_byte_second", 3, {2, 5}, 4, false, false,
                       {Tag::Narrow, 10, 40, 4, 32, false, 10, 80}},
        ValueArrayCase{"requested_equal_to_total_gives_zero", 0, {6}, 6, true, true,
                       {Tag::Wide, 6, 48, 0, 0, true, 6, 48}},
        ValueArrayCase{"wide_total_at_limit", k2p60 - 1, {}, 0, false, true,
                       {Tag::Wide, k2p60 - 1, 8 * (k2p60 - 1), 0, 0, false, k2p60 - 1, 8 * (k2p60 - 1)}},
        ValueArrayCase{"wide_total_beyond_limit", k2p60, {}, 0, false, true, {Tag::Overflow}},
        // A narrow count may reach 2^61 - 1, but the total must still fit.
        ValueArrayCase{"narrow_total_beyond_limit", k2p60, {}, 0, false, false, {Tag::Overflow}},
        ValueArrayCase{"span_sum_wraps", 1, {std::numeric_limits<std::uint64_t>::max()}, 0, false, true,
                       {Tag::Overflow}},
        ValueArrayCase{"sixteen_byte_second_too_large", k2p60 - 1, {}, std::uint64_t{1} << 59, true, true,
                       {Tag::Overflow}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
