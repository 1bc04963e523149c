// The modulation overlay of binary32 controls: base + expression value
// within the clamp pair, exact restores, shared-expression slots, the hertz
// cap and bit-identical dense kernels on every level this processor has.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "synth-core/synth/modular/nodes/modulation/effective_overlay.hpp"
#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

// A term adds scale * signals[source] + offset to its expression, so term(0.5f, 0.1f, 1) with
// signals[1] = 0.25 gives 0.225. A bare term placed in a plan's expression list stands for a sum
// of one.
ModulationTerm term(float scale, float offset, std::uint64_t source) {
  return {MappingValue::binary32(scale), MappingValue::binary32(offset), source};
}

// A filter node (cutoff in hertz, resonance, key tracking).
std::span<const ParameterDescriptor> filter_descriptors() {
  // The order of these parameters fixes the control numbers used below: 0 is the cutoff, 1 the
  // resonance, 2 key tracking.
  return list_node_parameters(NodeKind::filter(FilterMode::Lowpass));
}

// The storage shape is derived from the same plan that builds the overlay, because the constructor
// stops on a shape that disagrees with the plan. The plan needs at least one target: an empty plan
// yields no overlay, and the result is dereferenced here without a test.
ControlOverlay overlay_for(const ModulationPlan& plan, std::span<const ParameterDescriptor> d,
                           float rate = 48000.0f) {
  return *new_control_overlay(plan, d, plan_modulation_storage(plan, false), rate);
}

// A zero offset must leave the base alone instead of clamping it. Resonance 7 lies above its
// maximum of 1 and would come back as 1 if the clamp ran regardless. The two zeros arise
// differently: one from a sum without terms, the other from terms that cancel, (0 + 3) + (0 - 3).
TEST(ControlOverlay, ZeroExpressionsKeepTheBaseEvenOutsideTheClamp) {
  ModulationPlan plan;
  plan.scattered = {{1, 0}, {2, 1}};
  plan.expressions = {std::vector<ModulationTerm>{},  // empty sum: -0.0
                      std::vector<ModulationTerm>{term(1, 3, 0), term(1, -3, 0)}};
  ControlOverlay o = overlay_for(plan, filter_descriptors());
  std::vector<float> controls = {1200.0f, 7.0f, -9.0f};
  const std::vector<float> signals = {0.0f};
  apply_modulation_offsets(o, controls, plan, signals);
  EXPECT_EQ(controls[1], 7.0f);
  EXPECT_EQ(controls[2], -9.0f);
  // The flag is set even though no control changed value, since it records that snapshots were
  // taken and not that something moved.
  EXPECT_TRUE(o.applied);
}

// Putting a base back has to copy the saved value. Subtracting the offset again could lose the
// last bits of 1000.1f, which the exact comparison with `before` would catch.
TEST(ControlOverlay, RestoreGivesBackTheExactBases) {
  ModulationPlan plan;
  plan.scattered = {{0, 0}, {1, 0}};
  plan.expressions = {term(0.5f, 0.0f, 0)};
  ControlOverlay o = overlay_for(plan, filter_descriptors());
  std::vector<float> controls = {1000.1f, 0.3f, 0.0f};
  const std::vector<float> before = controls;
  const std::vector<float> signals = {0.6f};
  apply_modulation_offsets(o, controls, plan, signals);
  // Halving 0.6f gives exactly 0.3f, and doubling a float is exact, so this sum has no rounding to
  // allow for.
  EXPECT_EQ(controls[1], 0.3f + 0.3f);
  // The sum is formed in double and rounded to float once at the end. Rounding the offset first
  // could land on a neighbouring float.
  EXPECT_EQ(controls[0], static_cast<float>(static_cast<double>(1000.1f) + 0.5 * static_cast<double>(0.6f)));
  apply_pending_control_writes(o, controls, plan);
  EXPECT_EQ(controls, before);
  EXPECT_FALSE(o.applied);
  // With the flag clear, the saved 0.3 is out of date. A second restore that ignored the flag
  // would overwrite this newly written 0.9.
  controls[1] = 0.9f;
  apply_pending_control_writes(o, controls, plan);  // flag clear: nothing
  EXPECT_EQ(controls[1], 0.9f);
}

// One sample rate and the upper cutoff limit it must produce. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores.
struct CapCase {
  const char* name;
  float rate;
  float want;
};

class HertzCap : public ::testing::TestWithParam<CapCase> {};

// The upper limit of a control in hertz is the smaller of its own maximum and 0.45 times the
// sample rate. The limit is settled when the overlay is built, so no signals or controls are
// needed here. Target i names control i in this plan, so clamps[0] is the cutoff and clamps[1] the
// resonance.
TEST_P(HertzCap, LimitsTheCutoffsMaximum) {
  ModulationPlan plan;
  plan.scattered = {{0, 0}, {1, 0}};
  plan.expressions = {term(1, 0, 0)};
  const ControlOverlay o = overlay_for(plan, filter_descriptors(), GetParam().rate);
  EXPECT_EQ(o.clamps[0].min, 20.0f);
  EXPECT_EQ(o.clamps[0].max, GetParam().want);
  EXPECT_EQ(o.clamps[1].max, 1.0f);  // resonance is not in hertz
}

// At 44100 the cap is 19845, below the catalogue's 20000, so it wins. At 96000 it would be 43200,
// so 20000 stands. A rate of 4000 is raised to 8000 first, giving 3600 instead of 1800. NaN counts
// as 48000, whose cap of 21600 is again above 20000.
INSTANTIATE_TEST_SUITE_P(Rates, HertzCap,
                         ::testing::Values(CapCase{"rate_44100", 44100.0f, 0.45f * 44100.0f},
                                           CapCase{"rate_4000_uses_8000", 4000.0f, 3600.0f},
                                           CapCase{"rate_nan_under_the_catalogue_maximum", NAN, 20000.0f},
                                           CapCase{"rate_96000", 96000.0f, 20000.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

// These descriptors reach past 20000 so that the cap for a NaN rate becomes visible: 0.45 * 48000
// = 21600. A NaN maximum must not survive the choice of the smaller value, or the control would
// have no usable upper limit.
TEST(ControlOverlay, NonFiniteRateCapsAt21600AndANaNMaximumTakesTheCap) {
  const ParameterDescriptor wide[] = {{"wide", 0.0f, 30000.0f, 0.0f, 0.0f, FixedParameter::Cutoff, ParameterUnit::Hertz},
                                      {"nan", 0.0f, NAN, 0.0f, 0.0f, FixedParameter::Cutoff, ParameterUnit::Hertz}};
  ModulationPlan plan;
  plan.scattered = {{0, 0}, {1, 0}};
  plan.expressions = {term(1, 0, 0)};
  const ControlOverlay o = overlay_for(plan, wide, NAN);
  EXPECT_EQ(o.clamps[0].max, 21600.0f);
  EXPECT_EQ(o.clamps[1].max, 21600.0f);
  // The cap at this rate is 0.45 * 384000 = 172800, far above 30000, so the descriptor's own
  // maximum stands.
  EXPECT_EQ(overlay_for(plan, wide, 1e6f).clamps[0].max, 30000.0f);  // rate capped at 384000
}

// A scale given in double is rounded to float before use, so that it acts the same as one given in
// float, even when the signals are doubles.
TEST(ControlOverlay, Binary64ScaleActsAsItsNearestBinary32) {
  ModulationPlan plan;
  plan.scattered = {{2, 0}};
  plan.expressions = {ModulationTerm{MappingValue::binary64(0.1), MappingValue::binary64(0.0), 0}};
  ControlOverlay o = overlay_for(plan, filter_descriptors());
  std::vector<float> controls = {1200.0f, 0.2f, 0.0f};
  const std::vector<double> signals = {1.0};
  apply_modulation_offsets_wide_signals(o, controls, plan, signals);
  EXPECT_EQ(controls[2], static_cast<float>(0.10000000149011612));
  // This is the check that tells the two scales apart: a scale kept in double would give 0.1 here,
  // while the control above rounds to 0.1f either way.
  EXPECT_EQ(evaluate_expression_wide_signals(plan.expressions[0], signals), 0.10000000149011612);
}

// An expression read by more than one target is evaluated once and kept in a slot as a double.
// When each expression has a single target, the slot storage stays empty and each target evaluates
// its own. Both ways must give the same cutoff.
TEST(ControlOverlay, SharedExpressionsGetSlotsAndUnsharedOnesDoNot) {
  ModulationPlan shared;
  shared.scattered = {{0, 0}, {1, 0}};
  shared.expressions = {term(1, 0, 0)};
  ModulationPlan own;
  own.scattered = {{0, 0}, {1, 1}};
  own.expressions = {term(1, 0, 0), term(2, 0, 0)};
  EXPECT_EQ(plan_modulation_storage(shared, false).expression_slot_count, 1u);
  EXPECT_EQ(plan_modulation_storage(own, false).expression_slot_count, 0u);
  ControlOverlay a = overlay_for(shared, filter_descriptors());
  ControlOverlay b = overlay_for(own, filter_descriptors());
  EXPECT_TRUE(std::holds_alternative<std::vector<double>>(a.slots));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(b.slots));
  std::vector<float> ca = {1000.0f, 0.1f, 0.0f};
  std::vector<float> cb = ca;
  const std::vector<float> signals = {0.25f};
  apply_modulation_offsets(a, ca, shared, signals);
  apply_modulation_offsets(b, cb, own, signals);
  // The slot holds the offset alone, 1 * 0.25, before any base is added or clamped, which is what
  // lets targets with different bases and limits share it.
  EXPECT_EQ(std::get<std::vector<double>>(a.slots)[0], 0.25);
  EXPECT_EQ(ca[1], static_cast<float>(static_cast<double>(0.1f) + 0.25));
  // The second plan's resonance has its own expression with scale 2, hence 2 * 0.25 = 0.5 where
  // the shared plan adds 0.25.
  EXPECT_EQ(cb[1], static_cast<float>(static_cast<double>(0.1f) + 0.5));
  EXPECT_EQ(ca[0], 1000.25f);
  EXPECT_EQ(cb[0], 1000.25f);
}

// The clamp acts on base plus offset: 0.5 + 5 = 5.5 becomes 1. A NaN signal must come through as
// NaN and not turn into one of the limits, which a clamp written with its comparisons the other
// way round could do.
TEST(ControlOverlay, ClampsTheEffectiveValueAndKeepsNaN) {
  ModulationPlan plan;
  plan.scattered = {{1, 0}, {2, 1}};
  plan.expressions = {term(1, 5, 0), term(1, 0, 1)};
  ControlOverlay o = overlay_for(plan, filter_descriptors());
  std::vector<float> controls = {1200.0f, 0.5f, 0.0f};
  const std::vector<float> signals = {0.0f, NAN};
  apply_modulation_offsets(o, controls, plan, signals);
  EXPECT_EQ(controls[1], 1.0f);
  EXPECT_TRUE(std::isnan(controls[2]));
}

// A spectral morph has hundreds of consecutive partial controls: a run of
// twelve targets selects the widest kernel the processor has.
struct LevelCase {
  const char* name;
  dsp::KernelLevel level;
  // Written into the overlay's kernel_level to force a kernel. 0 is the portable one that the
  // others are measured against.
  std::uint8_t kernel;
};

class DenseLevels : public ::testing::TestWithParam<LevelCase> {};

// Two overlays of the same plan run on the same values, one with the kernel under test and one
// with kernel 0. Controls and snapshots must agree bit for bit, and restoring must then bring back
// the starting values.
TEST_P(DenseLevels, GiveBitIdenticalControls) {
  // The test must skip before the kernel is forced, since running instructions the processor does
  // not have would end the whole test program.
  if (!dsp::cpu_supports(GetParam().level)) {
    GTEST_SKIP() << "this processor has no " << dsp::kernel_level_name(GetParam().level);
  }
  const NodeKind kind = NodeKind::spectral_morph(16, 0, SpectralInterpolation::Polar);
  const auto descriptors = list_node_parameters(kind);
  ModulationPlan plan;
  DenseTargetRun run;
  run.first = 20;
  // Twelve targets, controls 20 to 31, take expressions 0, 1, 2 in turn. The sharing is what gives
  // this overlay slots. Twelve also makes three full groups of four, or one group of eight with
  // four left over.
  for (std::uint64_t i = 0; i < 12; ++i) run.expression_indices.push_back(i % 3);
  plan.runs = {run};
  // With the signals below, the offsets are 0.5 * 0.3 + 0.1 = 0.25, then -2 * 1e5 = -200000 to
  // drive a control into its lower limit, and an empty sum that must keep the base. Neighbouring
  // targets therefore take different paths within one group.
  plan.expressions = {term(0.5f, 0.1f, 0), term(-2.0f, 0.0f, 1), std::vector<ModulationTerm>{}};
  ControlOverlay o = overlay_for(plan, descriptors);
  ASSERT_TRUE(std::holds_alternative<std::vector<double>>(o.slots));
  o.kernel_level = GetParam().kernel;
  ControlOverlay reference = overlay_for(plan, descriptors);
  reference.kernel_level = 0;
  std::vector<float> controls(descriptors.size());
  // Each control gets a base slightly off its default and, within the run, a different addition,
  // so that values swapped between lanes show up.
  for (std::size_t i = 0; i < controls.size(); ++i) controls[i] = descriptors[i].default_value + 0.01f * i;
  std::vector<float> want = controls;
  const std::vector<float> signals = {0.3f, 1e5f};
  apply_modulation_offsets(o, controls, plan, signals);
  apply_modulation_offsets(reference, want, plan, signals);
  // Compared as bits because == would accept -0.0 for 0.0 and reject two equal NaNs.
  for (std::size_t i = 0; i < controls.size(); ++i) ASSERT_TRUE(base::same_bits(controls[i], want[i])) << i;
  EXPECT_EQ(o.snapshot, reference.snapshot);
  apply_pending_control_writes(o, controls, plan);
  for (std::size_t i = 0; i < controls.size(); ++i) {
    ASSERT_EQ(controls[i], descriptors[i].default_value + 0.01f * i) << i;
  }
}

// The portable case asks for SSE2, which is part of the x86-64 baseline, so it is not skipped
// there.
INSTANTIATE_TEST_SUITE_P(Kernels, DenseLevels,
                         ::testing::Values(LevelCase{"portable", dsp::KernelLevel::Sse2, 0},
                                           LevelCase{"four_lanes", dsp::KernelLevel::Avx2, 1},
                                           LevelCase{"eight_lanes", dsp::KernelLevel::Avx512f, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControlOverlay, InlineDenseRunsMatchTheSlotPath) {
  // Two expressions for two targets: no slots, every target evaluates its
  // own expression over the run.
  const NodeKind kind = NodeKind::spectral_morph(16, 0, SpectralInterpolation::Polar);
  ModulationPlan plan;
  // Expressions 0 and 1 go to controls 30 and 31, counted from the run's first control.
  plan.runs = {DenseTargetRun{{0, 1}, 30}};
  plan.expressions = {term(1.0f, 0.0f, 0), term(0.0f, 0.25f, 0)};
  ControlOverlay o = overlay_for(plan, list_node_parameters(kind));
  ASSERT_TRUE(std::holds_alternative<std::monostate>(o.slots));
  std::vector<float> controls(list_node_parameters(kind).size(), 0.5f);
  const std::vector<float> signals = {0.125f};
  apply_modulation_offsets(o, controls, plan, signals);
  EXPECT_EQ(controls[30], 0.625f);
  EXPECT_EQ(controls[31], 0.75f);
  // Control 32 is the first one past the run and must stay at its base, which catches a kernel
  // that writes a whole group regardless of the run's length.
  EXPECT_EQ(controls[32], 0.5f);
  apply_pending_control_writes(o, controls, plan);
  EXPECT_EQ(controls[30], 0.5f);
  EXPECT_EQ(controls[31], 0.5f);
}

// Both overlays come from one plan, so their storage has the same shape. The plan shares its
// expression on purpose: without slots there would be one field less to compare.
TEST(ControlOverlay, CheckpointCopyTakesEveryRunTimeField) {
  ModulationPlan plan;
  plan.scattered = {{0, 0}, {1, 0}};
  plan.expressions = {term(1, 0, 0)};
  ControlOverlay a = overlay_for(plan, filter_descriptors());
  ControlOverlay b = overlay_for(plan, filter_descriptors());
  std::vector<float> controls = {500.0f, 0.1f, 0.0f};
  const std::vector<float> signals = {0.5f};
  apply_modulation_offsets(a, controls, plan, signals);
  copy_control_overlay(b, a);
  // A copy that left this flag clear would make a later restore on b do nothing, and the offsets
  // would stay in the controls.
  EXPECT_TRUE(b.applied);
  EXPECT_EQ(b.snapshot, a.snapshot);
  EXPECT_EQ(std::get<std::vector<double>>(b.slots), std::get<std::vector<double>>(a.slots));
}

// Each refresh takes the offset off, moves the smoother, saves the new base and adds the offset
// again. The base goes 0, 5, 7.5 toward 10, and the output is 100 above it. Were the smoother to
// run on the modulated value, the second step would start from 105 and reach 57.5 instead of 7.5.
TEST(ModulatedNode, SmoothersMoveTheBaseBetweenRestoreAndApply) {
  test::NodeFixture f(NodeKind::unit(NodeKindCode::Constant), {}, 48000.0f, 1, {}, ControlStorageShape{false, 0, 1});
  f.compiled.modulation.scattered = {{0, 0}};
  f.compiled.modulation.expressions = {term(1.0f, 0.0f, 0)};
  f.node.modulation = overlay_for(f.compiled.modulation, list_node_parameters(f.compiled.kind));
  set_smoother_target(f.node.controls, 0, 10.0, 0.5);
  const std::vector<float> signals = {100.0f};
  EXPECT_TRUE(refresh_node_controls_binary32(f.node, f.compiled.modulation, signals));
  EXPECT_EQ(f.render(true), 105.0f);
  EXPECT_TRUE(refresh_node_controls_binary32(f.node, f.compiled.modulation, signals));
  EXPECT_EQ(f.render(true), 107.5f);
  // The snapshot follows the smoothed base, not the value from when the overlay was built, so a
  // restore now would keep the glide's progress.
  EXPECT_EQ(f.node.modulation->snapshot[0], 7.5f);
}

// The overlays of one node in several voices refreshed together against
// each voice refreshed alone, bit for bit: controls, snapshots and flags.
struct AcrossCase {
  const char* name;
  // A function and not a stored plan, so that a script, being a lambda without captures, can build
  // the same plan again when it restores an overlay.
  ModulationPlan (*plan)();
  // Moves voice v's signals and controls before sample i; `alone` is the
  // twin refreshed by itself, `together` the one refreshed with the group.
  void (*script)(int i, std::size_t v, std::vector<float>& signals, NodeRuntime& together, NodeRuntime& alone);
};

class OverlayAcrossVoices : public ::testing::TestWithParam<AcrossCase> {};

// Every voice exists twice, as a twin refreshed in the group call and one refreshed by itself,
// both fed the same signals and events. State carries over through all 400 samples, so a
// difference in snapshots or flags is also caught by what it does later.
TEST_P(OverlayAcrossVoices, EachVoiceAsRefreshedAlone) {
  constexpr std::size_t kVoices = 5;
  const AcrossCase& c = GetParam();
  const NodeKind kind = NodeKind::filter(FilterMode::Lowpass);
  const std::size_t controls = list_node_parameters(kind).size();
  const ControlStorageShape shape{false, 0, controls};
  std::vector<test::NodeFixture> together, alone;
  for (std::size_t v = 0; v < kVoices; ++v) {
    together.emplace_back(kind, NodeLaws{}, 48000.0f, 1, std::vector<std::pair<std::size_t, float>>{}, shape);
    alone.emplace_back(kind, NodeLaws{}, 48000.0f, 1, std::vector<std::pair<std::size_t, float>>{}, shape);
  }
  const ModulationPlan plan = c.plan();
  for (std::size_t v = 0; v < kVoices; ++v) {
    together[v].node.modulation = overlay_for(plan, list_node_parameters(kind));
    alone[v].node.modulation = overlay_for(plan, list_node_parameters(kind));
  }
  // Four sources, because the dense plan reads up to source 3. A source the script does not write
  // stays at 0.25.
  std::vector<std::vector<float>> signals(kVoices, std::vector<float>(4, 0.25f));
  for (int i = 0; i < 400; ++i) {
    std::array<NodeRuntime*, kVoices> nodes;
    std::array<LockstepWalkVoice, kVoices> walk;
    for (std::size_t v = 0; v < kVoices; ++v) {
      // The script runs before either refresh and once per voice and sample. It gets both twins,
      // and whatever it does to one it must do to the other, or the comparison below fails for
      // that reason alone.
      c.script(i, v, signals[v], together[v].node, alone[v].node);
      // These pointers hold only because the fixture vectors have stopped growing; adding a voice
      // after this point could move the nodes.
      nodes[v] = &together[v].node;
      walk[v].signals = signals[v];
    }
    // Not initialised, so the group call has to write an entry for every voice.
    std::array<bool, kVoices> changed;
    refresh_modulated_controls_across_voices(nodes, plan, walk, changed.data());
    for (std::size_t v = 0; v < kVoices; ++v) {
      const bool want = refresh_node_controls_binary32(alone[v].node, plan, signals[v]);
      // A wrong flag is reported and the run goes on, whereas a difference in state ends the test,
      // since it would carry into the samples that follow.
      EXPECT_EQ(changed[v], want) << "voice " << v << " sample " << i;
      const NodeRuntime& a = together[v].node;
      const NodeRuntime& b = alone[v].node;
      for (std::size_t k = 0; k < controls; ++k) {
        ASSERT_TRUE(base::same_bits(a.controls.controls[k], b.controls.controls[k]))
            << "voice " << v << " control " << k << " sample " << i;
      }
      for (std::size_t k = 0; k < a.modulation->snapshot.size(); ++k) {
        ASSERT_TRUE(base::same_bits(a.modulation->snapshot[k], b.modulation->snapshot[k]))
            << "voice " << v << " snapshot " << k << " sample " << i;
      }
      ASSERT_EQ(a.modulation->applied, b.modulation->applied) << "voice " << v << " sample " << i;
      ASSERT_EQ(a.controls.smoothed, b.controls.smoothed) << "voice " << v << " sample " << i;
    }
  }
}

// Cutoff from source 0, resonance from a sum of two terms.
ModulationPlan scattered_plan() {
  ModulationPlan plan;
  plan.scattered = {{0, 0}, {1, 1}};
  // With all sources at 0.25 the cutoff moves by 600 * 0.25 = 150 and the resonance by (0.125 +
  // 0.1) - 0.0625 = 0.1625.
  plan.expressions = {term(600.0f, 0.0f, 0), std::vector<ModulationTerm>{term(0.5f, 0.1f, 1), term(-0.25f, 0.0f, 2)}};
  return plan;
}

// Both controls through one dense run.
ModulationPlan dense_plan() {
  ModulationPlan plan;
  // The run starts at control 0, so the cutoff takes 900 * source 3 + 50 and the resonance 0.75 *
  // source 0. No expression is shared, so this plan has no slots.
  plan.runs = {DenseTargetRun{{0, 1}, 0}};
  plan.expressions = {term(900.0f, 50.0f, 3), term(0.75f, 0.0f, 0)};
  return plan;
}

// One expression feeding both targets, through the shared slots.
ModulationPlan shared_plan() {
  ModulationPlan plan;
  // Both targets name expression 0, so one slot serves the cutoff and the resonance.
  plan.scattered = {{0, 0}, {1, 0}};
  plan.expressions = {term(0.5f, 0.0f, 1)};
  return plan;
}

// Two terms on the cutoff, each a target of its own.
ModulationPlan twice_plan() {
  ModulationPlan plan;
  // Both targets name control 0, and each has its own snapshot. From a base of 1000 with sources 1
  // and 0, the first saves 1000 and makes 1600, the second saves 1600 and makes 1620. Taking both
  // from the same base, or in the other order, would change the snapshots.
  plan.scattered = {{0, 0}, {0, 1}};
  plan.expressions = {term(600.0f, 0.0f, 0), term(-150.0f, 20.0f, 1)};
  return plan;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverlayAcrossVoices,
    ::testing::Values(
        // Only voice 2's sources move; the others hold theirs.
        AcrossCase{"one_voice_moving_alone", scattered_plan,
                   [](int i, std::size_t v, std::vector<float>& s, NodeRuntime&, NodeRuntime&) {
                     if (v == 2) {
                       s[0] = std::sin(0.05f * static_cast<float>(i));
                       s[1] = 0.01f * static_cast<float>(i % 37);
                     }
                   }},
        // Values past both clamps, and exact zeros that keep a base set
        // outside its range; the bases are written in some voices only.
        AcrossCase{"clamps_and_zeros", scattered_plan,
                   [](int i, std::size_t v, std::vector<float>& s, NodeRuntime& t, NodeRuntime& a) {
                     // The cutoff offset is 600 times this: -120000 for voice 0 and 96000 for
                     // voice 4, past either limit. Adding v to i makes the zeros fall on different
                     // samples in different voices, so one group refresh meets both kinds.
                     s[0] = (i + static_cast<int>(v)) % 3 == 0 ? 0.0f : 90.0f * static_cast<float>(v) - 200.0f;
                     s[1] = i % 5 == 0 ? 0.2f : 3.0f * static_cast<float>(v);
                     s[2] = i % 5 == 0 ? 0.4f : -1.0f;
                     if (v == 1 && i % 50 == 7) {
                       for (NodeRuntime* n : {&t, &a}) {
                         // The control holds base plus offset at this point, and the next refresh
                         // starts from the snapshot. Writing only the control would therefore be
                         // lost, so the new base goes into both.
                         n->controls.controls[1] = 40.0f;
                         n->modulation->snapshot[1] = 40.0f;
                       }
                     }
                   }},
        // Smoothers gliding the base in some voices, and a note event that
        // puts one voice's bases back between two refreshes.
        AcrossCase{"smoothers_and_a_restore_in_some_voices", dense_plan,
                   [](int i, std::size_t v, std::vector<float>& s, NodeRuntime& t, NodeRuntime& a) {
                     // The steepest ramp, voice 4, ends near 2.0, an offset of about 1.5, so the
                     // resonance also runs into its maximum of 1.
                     s[0] = 0.001f * static_cast<float>(i * (static_cast<int>(v) + 1));
                     s[3] = std::cos(0.03f * static_cast<float>(i + static_cast<int>(v)));
                     for (NodeRuntime* n : {&t, &a}) {
                       // Voice 1 glides to 300 and voice 3 to 900 while the other voices have no
                       // smoother running, so the group holds both sorts at once.
                       if ((v == 1 || v == 3) && i % 60 == 5) set_smoother_target(n->controls, 0, 300.0 * v, 0.1);
                       // The restore leaves voice 4 with its flag clear while the other voices
                       // still have theirs set, and the group refresh must treat each voice by its
                       // own flag. The plan passed must have the targets the overlay was built
                       // for, as it says where each snapshot belongs.
                       if (v == 4 && i % 90 == 45) apply_pending_control_writes(*n->modulation, n->controls.controls, dense_plan());
                     }
                   }},
        // One voice's bases put back between two refreshes with a base
        // written under them, and now and then a smoother in another voice,
        // so that the group's refresh with no smoother active and the one
        // with smoothers take turns.
        AcrossCase{"scattered_restores_and_smoothers_now_and_then", scattered_plan,
                   [](int i, std::size_t v, std::vector<float>& s, NodeRuntime& t, NodeRuntime& a) {
                     s[0] = std::sin(0.07f * static_cast<float>(i + 3 * static_cast<int>(v)));
                     s[1] = 0.01f * static_cast<float>((i + static_cast<int>(v)) % 23);
                     for (NodeRuntime* n : {&t, &a}) {
                       if (v == 2 && i % 40 == 11) {
                         // The restore has to come before the write. In the other order the old
                         // snapshot would replace the new base; this way the flag is clear and the
                         // next refresh takes 2011, for example, as the base at sample 11.
                         apply_pending_control_writes(*n->modulation, n->controls.controls, scattered_plan());
                         n->controls.controls[0] = 2000.0f + static_cast<float>(i);
                       }
                       // Falls on samples 50, 150, 250 and 350, leaving stretches between for the
                       // glide to settle.
                       if (v == 3 && i % 100 == 50) set_smoother_target(n->controls, 1, 0.5, 0.2);
                     }
                   }},
        // A control targeted twice: the second target's base is what the
        // first made of it.
        AcrossCase{"a_control_targeted_twice", twice_plan,
                   [](int i, std::size_t v, std::vector<float>& s, NodeRuntime&, NodeRuntime&) {
                     s[0] = std::cos(0.02f * static_cast<float>(i * (static_cast<int>(v) + 1)));
                     // Runs from 0 to 0.6, so the second offset, -150 * s[1] + 20, goes from 20 to
                     // -70 and changes sign along the way.
                     s[1] = 0.1f * static_cast<float>(i % 7);
                   }},
        // Shared slots take each voice's own refresh.
        AcrossCase{"shared_slots", shared_plan,
                   [](int i, std::size_t v, std::vector<float>& s, NodeRuntime&, NodeRuntime&) {
                     // Voice 0 keeps a slot value of 0.15 while the others climb from 0, so a slot
                     // carried from one voice to the next would show.
                     s[1] = v == 0 ? 0.3f : 0.002f * static_cast<float>(i);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The constructor compares the storage shape with the plan and stops the program on a mismatch.
// Each case breaks one thing, and the text is matched against the message so that a stop for
// another reason does not pass.
TEST(ControlOverlayDeath, BrokenCompiledShapesStop) {
  ModulationPlan plan;
  plan.scattered = {{0, 0}};
  plan.expressions = {term(1, 0, 0)};
  EXPECT_DEATH(new_control_overlay(plan, filter_descriptors(), {}, 48000.0f), "modulation storage topology");
  ModulationStorageShape shape = plan_modulation_storage(plan, false);
  shape.binary32_base_count = 2;
  EXPECT_DEATH(new_control_overlay(plan, filter_descriptors(), shape, 48000.0f), "modulation target count");
  // Built afresh so that the wrong base count from the case before does not stop the program
  // first.
  shape = plan_modulation_storage(plan, false);
  // The plan's only expression has a single target and needs no slot, so a count of 1 is the
  // mismatch.
  shape.expression_slot_count = 1;
  EXPECT_DEATH(new_control_overlay(plan, filter_descriptors(), shape, 48000.0f), "modulation expression count");
  // A plan without targets is not an error: with an empty shape to match, it simply gives no
  // overlay.
  EXPECT_FALSE(new_control_overlay(ModulationPlan{}, filter_descriptors(), {}, 48000.0f).has_value());
}

}  // namespace
}  // namespace velloran::synth
