// The binary64 modulation overlay: the compensated plain law, the exact law
// with full-width scales, restores that give back the exact bases, and the
// wide control refresh that runs them on a node with binary64 controls.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/float_bits.hpp"
#include "synth-core/synth/modular/nodes/modulation/precise_parameters/projection.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"

namespace velloran::synth {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The arguments are scale, offset and signal index, and the term is worth scale times signal plus
// offset: (-1, 0.25, 0) on a signal of 4 gives -3.75. Both numbers are held in binary64 under
// either law, so the plan's exact_mapping flag, not the term, decides whether the scale is used at
// full width.
ModulationTerm wide_term(double scale, double offset, std::uint64_t source) {
  return {MappingValue::binary64(scale), MappingValue::binary64(offset), source};
}

// One scattered target (control 0) fed by expression 0.
ModulationPlan one_target(ModulationExpression e, bool exact) {
  ModulationPlan plan;
  // Each pair is control index first, then expression index.
  plan.scattered = {{0, 0}};
  plan.expressions = {std::move(e)};
  plan.exact_mapping = exact;
  return plan;
}

// Builds storage for bases and clamps, one entry per modulated target and not per control. The
// snapshot has to be engaged before an application, which stops without it; its zeros are
// placeholders until then. The slots stay at their default, which both laws accept.
ControlOverlay wide_overlay(std::size_t targets, float min, float max) {
  ControlOverlay o;
  o.wide_snapshot = std::vector<double>(targets, 0.0);
  o.clamps.assign(targets, {min, max});
  return o;
}

TEST(CompensatedExpression, CancellationKeepsTheSmallTerm) {
  const std::vector<double> signals = {1e16, 1.0, -1e16};
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 is a tie that rounds back to 1e16 and the last term
  // then leaves 0. The compensated sum carries the lost 1 along and adds it at the end.
  const ModulationExpression e =
      std::vector<ModulationTerm>{wide_term(1, 0, 0), wide_term(1, 0, 1), wide_term(1, 0, 2)};
  // The fixture matters: a plain left-to-right sum loses the 1.
  ASSERT_EQ((signals[0] + signals[1]) + signals[2], 0.0);
  EXPECT_EQ(evaluate_expression_compensated(e, signals), 1.0);
}

// Compared by bits because an ordinary equality would also accept negative zero.
TEST(CompensatedExpression, EmptySumIsPositiveZero) {
  const std::vector<double> signals = {3.0};
  const double v = evaluate_expression_compensated(std::vector<ModulationTerm>{}, signals);
  EXPECT_TRUE(base::same_bits(v, 0.0));
}

TEST(ExactTerms, ProductResidualAndOffsetAreKept) {
  // 0.1 x 3 rounds in binary64; the pair keeps the residual exactly.
  const std::vector<double> signals = {3.0};
  const std::vector<ModulationTerm> terms = {wide_term(0.1, 0.0, 0)};
  // The result is an unevaluated pair: hi is the rounded product and lo what the rounding dropped.
  // Here hi is 0.30000000000000004 and lo about -2.8e-17, which the fma recovers because it rounds
  // just once.
  const dsp::DoubleSum v = evaluate_modulation_terms_exact(terms, signals);
  EXPECT_EQ(v.hi, 0.1 * 3.0);
  EXPECT_EQ(v.lo, std::fma(0.1, 3.0, -(0.1 * 3.0)));
  // Guards the fixture: with factors whose product is exact, lo would be 0 and the check above
  // could not tell a kept residual from a dropped one.
  EXPECT_NE(v.lo, 0.0);
  const dsp::DoubleSum none = evaluate_modulation_terms_exact({}, signals);
  EXPECT_EQ(none.hi, 0.0);
  EXPECT_EQ(none.lo, 0.0);
}

// One application to a single control: base is its value beforehand, exact picks the law, min and
// max are the binary32 clamp, and expected is matched bit for bit.
struct LawCase {
  std::string name;
  ModulationExpression expression;
  std::vector<double> signals;
  bool exact;
  double base;
  float min;
  float max;
  double expected;
};

// Runs each case through a full apply and restore cycle, so every law result is also a check that
// the base survives it.
class WideLaw : public ::testing::TestWithParam<LawCase> {};

TEST_P(WideLaw, StoresTheEffectiveValueAndTheBase) {
  const LawCase& c = GetParam();
  const ModulationPlan plan = one_target(c.expression, c.exact);
  ControlOverlay o = wide_overlay(1, c.min, c.max);
  // The second control is no target of the plan; its 5.0 shows that the application touches
  // nothing beside its targets.
  std::vector<double> controls = {c.base, 5.0};
  apply_wide_modulation_offsets(o, controls, plan, c.signals);
  // A bit comparison is needed for the NaN cases, since NaN is unequal to itself.
  EXPECT_TRUE(base::same_bits(controls[0], c.expected)) << controls[0];
  EXPECT_EQ(controls[1], 5.0);
  EXPECT_TRUE(o.applied);
  // The base has to be saved before the control is overwritten. It can't be worked out afterwards:
  // base 1 plus 50 clamps to 10, and taking 50 away again would give -40.
  EXPECT_EQ((*o.wide_snapshot)[0], c.base);
  restore_wide_modulation_bases(o, controls, plan);
  EXPECT_TRUE(base::same_bits(controls[0], c.base));
  EXPECT_FALSE(o.applied);
}

// The cases pair the two laws on the same inputs where they differ. A scale of 0.1 is first
// rounded to binary32 under the plain law, giving 0.10000000149011612, and stays 0.1 under the
// exact one. A zero offset leaves the control unwritten, so a base of 7 outside [0, 1] stays 7. In
// the collapse case 1 + 1e-17 rounds to 1. A NaN comes through as NaN instead of turning into one
// of the limits.
INSTANTIATE_TEST_SUITE_P(
    Projection, WideLaw,
    ::testing::Values(
        LawCase{"PlainScaleActsAsBinary32", wide_term(0.1, 0, 0), {1.0}, false, 0.0, -10, 10, 0.10000000149011612},
        LawCase{"ExactScaleActsAsBinary64", wide_term(0.1, 0, 0), {1.0}, true, 0.0, -10, 10, 0.1},
        LawCase{"PlainCompensatedSum",
                std::vector<ModulationTerm>{wide_term(1, 0, 0), wide_term(1, 0, 1), wide_term(1, 0, 2)},
                {1e16, 1.0, -1e16}, false, 2.0, -10, 10, 3.0},
        LawCase{"PlainEmptySumKeepsBaseOutsideClamp", std::vector<ModulationTerm>{}, {1.0}, false, 7.0, 0, 1, 7.0},
        LawCase{"ExactEmptySumKeepsBaseOutsideClamp", std::vector<ModulationTerm>{}, {1.0}, true, 7.0, 0, 1, 7.0},
        // (1e-17, 0) is not zero: the control is rewritten (and clamped),
        // where a zero would have left the out-of-range base alone.
        LawCase{"ExactTinyPairRewritesAndClamps", wide_term(1e-17, 0, 0), {1.0}, true, 1.0, -1, 0.5, 0.5},
        LawCase{"ExactTinyPairCollapsesToBase", wide_term(1e-17, 0, 0), {1.0}, true, 1.0, -1, 2, 1.0},
        LawCase{"PlainClampsToMaximum", wide_term(1, 0, 0), {50.0}, false, 1.0, -10, 10, 10.0},
        LawCase{"ExactClampsToMinimum", wide_term(1, 0, 0), {-50.0}, true, 1.0, -10, 10, -10.0},
        LawCase{"PlainNaNPassesTheClamp", wide_term(1, 0, 0), {kNaN}, false, 1.0, -10, 10, kNaN},
        LawCase{"ExactNaNPassesTheClamp", wide_term(1, 0, 0), {kNaN}, true, 1.0, -10, 10, kNaN}),
    [](const auto& info) { return info.param.name; });

// Three targets draw on two expressions, with controls 0 and 2 sharing the first. On a signal of 4
// the expressions give 2 and -3.75, so the bases 1, 2, 3 become 3, -1.75 and 5.
TEST(WideLaw, SharedSlotsFeedEveryTarget) {
  for (const bool exact : {false, true}) {
    ModulationPlan plan;
    plan.scattered = {{0, 0}, {2, 0}, {1, 1}};
    plan.expressions = {wide_term(0.5, 0, 0), wide_term(-1, 0.25, 0)};
    plan.exact_mapping = exact;
    ControlOverlay o = wide_overlay(3, -100, 100);
    // The slot element type follows the law: a pair of doubles for the exact law, a single double
    // for the plain one. There is one slot per expression, not per target, and the wrong type
    // stops the application.
    if (exact) {
      o.slots = std::vector<std::pair<double, double>>(2, {0.0, 0.0});
    } else {
      o.slots = std::vector<double>(2, 0.0);
    }
    std::vector<double> controls = {1.0, 2.0, 3.0};
    const std::vector<double> signals = {4.0};
    apply_wide_modulation_offsets(o, controls, plan, signals);
    EXPECT_EQ(controls, (std::vector<double>{3.0, 2.0 - 3.75, 5.0})) << exact;
    restore_wide_modulation_bases(o, controls, plan);
    EXPECT_EQ(controls, (std::vector<double>{1.0, 2.0, 3.0})) << exact;
  }
}

TEST(WideLaw, DenseRunsWalkTheirParametersInOrder) {
  ModulationPlan plan;
  plan.runs = {DenseTargetRun{{0, 1}, 1}};
  plan.expressions = {wide_term(1, 0, 0), wide_term(2, 0, 0)};
  ControlOverlay o = wide_overlay(2, -100, 100);
  std::vector<double> controls = {9.0, 1.0, 1.0};
  const std::vector<double> signals = {0.5};
  apply_wide_modulation_offsets(o, controls, plan, signals);
  EXPECT_EQ(controls, (std::vector<double>{9.0, 1.5, 2.0}));
  restore_wide_modulation_bases(o, controls, plan);
  EXPECT_EQ(controls, (std::vector<double>{9.0, 1.0, 1.0}));
}

// With nothing applied, the snapshot still holds its 0.0 placeholder. Restoring has to do nothing
// then, or the control would drop from 4 to 0.
TEST(WideLaw, RestoreBeforeAnyApplicationLeavesControls) {
  const ModulationPlan plan = one_target(wide_term(1, 0, 0), false);
  ControlOverlay o = wide_overlay(1, -10, 10);
  std::vector<double> controls = {4.0};
  restore_wide_modulation_bases(o, controls, plan);
  EXPECT_EQ(controls[0], 4.0);
}

// Applies under `exact` with the overlay's slots or snapshot replaced.
void apply_misbuilt(bool exact, int defect) {
  const ModulationPlan plan = one_target(wide_term(1, 0, 0), exact);
  std::vector<double> controls = {1.0};
  const std::vector<double> signals = {1.0};
  ControlOverlay o = wide_overlay(1, -1, 1);
  // Defect 0 gives pair slots, 1 gives single double slots and 2 takes the snapshot away. Whether
  // the first two are wrong depends on the law passed beside them.
  if (defect == 0) o.slots = std::vector<std::pair<double, double>>(1);
  if (defect == 1) o.slots = std::vector<double>(1);
  if (defect == 2) o.wide_snapshot.reset();
  apply_wide_modulation_offsets(o, controls, plan, signals);
}

// Each message names the storage that was expected, so the three stops can be told apart.
TEST(WideLawDeathTest, SlotKindMustMatchTheLaw) {
  EXPECT_DEATH(apply_misbuilt(false, 0), "compiled legacy offset owner");
  EXPECT_DEATH(apply_misbuilt(true, 1), "compiled native mapping scratch");
  EXPECT_DEATH(apply_misbuilt(false, 2), "compiled wide modulation bases");
}

// A lowpass filter built with binary64 controls and its cutoff modulated:
// the wide refresh restores, applies and rounds into the binary32 array.
struct WideNode {
  CompiledNode compiled;
  NodeRuntime node;

  // Controls start at their catalogue defaults, and control 0 gets signal 0 times 0.1. The storage
  // shape asks for binary64 controls, which is what makes wide_controls present beside the
  // binary32 array.
  explicit WideNode(bool exact) {
    compiled.kind = NodeKind::filter(FilterMode::Lowpass);
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(compiled.kind)) controls.push_back(d.default_value);
    compiled.controls.values = controls;
    compiled.modulation = one_target(wide_term(0.1, 0, 0), exact);
    node = construct_node_state(compiled, controls, ControlStorageShape{.binary64_controls = true}, 1, 48000.0f,
                                *binary32_step_kind(compiled));
  }
};

TEST(WideRefresh, ModulatedBinary64ControlsUseTheProjection) {
  for (const bool exact : {false, true}) {
    WideNode w(exact);
    ASSERT_TRUE(w.node.controls.wide_controls.has_value());
    const double base_value = (*w.node.controls.wide_controls)[0];
    // The expected value has to follow the law's own scale: on a signal of 1000 the exact law adds
    // 100, the plain one about 100.0000015, and the wide control can hold the difference.
    const double scale = exact ? 0.1 : static_cast<double>(0.1f);
    const std::vector<double> signals = {1000.0};
    EXPECT_TRUE(refresh_node_controls(w.node, w.compiled.modulation, signals));
    const double expected = base_value + scale * 1000.0;
    EXPECT_EQ((*w.node.controls.wide_controls)[0], expected) << exact;
    // The binary32 array is rounded once from the finished wide value, not summed separately in
    // binary32.
    EXPECT_EQ(w.node.controls.controls[0], static_cast<float>(expected)) << exact;
    // The next sample starts again from the base: no drift.
    EXPECT_TRUE(refresh_node_controls(w.node, w.compiled.modulation, signals));
    EXPECT_EQ((*w.node.controls.wide_controls)[0], expected) << exact;
    // A note start puts the bases back in both arrays.
    start_node_note(w.node, w.compiled);
    EXPECT_EQ((*w.node.controls.wide_controls)[0], base_value) << exact;
    EXPECT_EQ(w.node.controls.controls[0], static_cast<float>(base_value)) << exact;
    // The flag has to drop with the restore, as it tells a later restore whether the snapshot is
    // in force.
    EXPECT_FALSE(w.node.modulation->applied);
  }
}

}  // namespace
}  // namespace velloran::synth
