/*
 * Tests which node shapes validation accepts and the exact text shown for those it refuses. The
 * outcome helper reduces a result to a string, empty for acceptance, so one comparison covers both
 * answers. Comb minimums and counts are probed at and just beyond their limits, and a sweep
 * confirms that the valid shapes pass. Hand-made port lists then go straight to
 * check_node_port_lists to reach the catalog error.
 */
#include "synth-core/synth/modular/parameter/node_shape_validation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/node_shapes.hpp"
#include "synth-core/synth/comb/comb_history_plan.hpp"

namespace velloran::synth {
namespace {

using C = NodeKindCode;

// Empty when the shape is accepted, else the displayed error.
std::string outcome(const NodeKind& shape) {
  // The result converts to true on success, and error() is read only when it does not.
  const auto result = validate_node_shape(shape);
  return result ? std::string() : result.error().display();
}

// The error holds the complete displayed text, prefix included, so a change of wording anywhere in
// it fails the case.
struct ShapeCase {
  const char* name;
  NodeKind shape;
  const char* error;  // empty: accepted
};

class NodeShapeValidation : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(NodeShapeValidation, AcceptsOrRefusesWithItsText) {
  const ShapeCase& c = GetParam();
  // The left side is a std::string, so this compares characters, not pointers.
  EXPECT_EQ(outcome(c.shape), c.error);
}

// Shared by the refused comb cases: a minimum that is too low and one that is too high give the
// same message, which names both limits.
constexpr const char* kComb = "invalid modular patch: comb construction: comb construction minimum must be in 20..=1000 Hz";

// Both limits are inclusive: 20 and 1000 pass, 19 and 1001 are refused. The values 0 and 65535 are
// the ends of a 16-bit field.
INSTANTIATE_TEST_SUITE_P(
    Comb, NodeShapeValidation,
    ::testing::Values(ShapeCase{"minimum_19", NodeKind::comb_resonator(19, CombMode::Feedback), kComb},
                      ShapeCase{"minimum_1001", NodeKind::comb_resonator(1001, CombMode::DecayPositive), kComb},
                      ShapeCase{"minimum_0", NodeKind::comb_resonator(0, CombMode::DecayNegative), kComb},
                      ShapeCase{"minimum_65535", NodeKind::comb_resonator(65535, CombMode::Feedback), kComb},
                      ShapeCase{"minimum_20", NodeKind::comb_resonator(20, CombMode::Feedback), ""},
                      ShapeCase{"minimum_1000", NodeKind::comb_resonator(1000, CombMode::DecayNegative), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Kinds without a count pass whatever their fields hold.
INSTANTIATE_TEST_SUITE_P(
    Uncounted, NodeShapeValidation,
    ::testing::Values(ShapeCase{"wavetable_any_bank", NodeKind::wavetable(0xFFFFFFFFu), ""},
                      ShapeCase{"sample_player_any_sample", NodeKind::sample_player(0xFFFFFFFFu), ""},
                      ShapeCase{"math_clamp", NodeKind::math(MathOperation::Clamp), ""},
                      ShapeCase{"output", NodeKind::unit(C::Output), ""},
                      ShapeCase{"slew_exponential", NodeKind::slew(SlewMode::Exponential), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Ties the accepted comb range to the memory it leads to. A lower minimum needs a longer history:
// 20 Hz gives 76800 and 1000 Hz gives 1536, fifty times less, each with 4 more on top. Widening
// the accepted range downwards would raise the largest capacity.
TEST(ShapeValidation, AcceptedCombSizesItsHistoryAtTheHighestRate) {
  // The history lengths of the two ends of the accepted range.
  EXPECT_EQ(plan_comb_history(kCombMaximumSampleRate, 20)->capacity, 76800u + 4u);
  EXPECT_EQ(plan_comb_history(kCombMaximumSampleRate, 1000)->capacity, 1536u + 4u);
}

// Every counted kind at 0, 1, its maximum and one above.
struct CountCase {
  const char* name;
  C code;
  unsigned maximum;
  const char* message;
};

class CountRange : public ::testing::TestWithParam<CountCase> {};

// Zero, one above the maximum and 255 must all give the same text, so the message cannot depend on
// which side was crossed. The largest maximum is 64, so adding one still fits in the std::uint8_t.
TEST_P(CountRange, OneThroughMaximum) {
  const CountCase& c = GetParam();
  const std::string refused = std::string("invalid modular patch: ") + c.message;
  EXPECT_EQ(outcome(test::counted_shape(c.code, 0)), refused);
  EXPECT_EQ(outcome(test::counted_shape(c.code, 1)), "");
  EXPECT_EQ(outcome(test::counted_shape(c.code, static_cast<std::uint8_t>(c.maximum))), "");
  EXPECT_EQ(outcome(test::counted_shape(c.code, static_cast<std::uint8_t>(c.maximum + 1))), refused);
  EXPECT_EQ(outcome(test::counted_shape(c.code, 255)), refused);
}

// Two kinds report under another's wording: physical noise uses the colored noise text and
// spectral morph uses the additive one. Editing either message affects both kinds.
INSTANTIATE_TEST_SUITE_P(
    EveryCountedKind, CountRange,
    ::testing::Values(
        CountCase{"unison", C::Unison, 16, "unison source requires 1..=16 oscillators"},
        CountCase{"additive", C::Additive, 64, "additive source requires 1..=64 partials"},
        CountCase{"colored_noise", C::ColoredNoise, 32, "colored noise requires 1..=32 spectrum sections"},
        CountCase{"physical_noise", C::PhysicalNoise, 32, "colored noise requires 1..=32 spectrum sections"},
        CountCase{"sample_hold_bank", C::SampleHoldBank, 32, "sample/hold bank requires 1..=32 channels"},
        CountCase{"trigger_delay", C::TriggerDelay, 32, "trigger delay requires 1..=32 channels"},
        CountCase{"sequential_switch", C::SequentialSwitch, 16, "sequential switch requires 1..=16 channels"},
        CountCase{"control_sequencer", C::ControlSequencer, 32, "control sequencer requires 1..=32 steps"},
        CountCase{"function_generator", C::FunctionGenerator, 64, "function generator requires 1..=64 segments"},
        CountCase{"spectral_morph", C::SpectralMorph, 64, "additive source requires 1..=64 partials"},
        CountCase{"granular", C::Granular, 64, "granular source requires 1..=64 grains"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every shape the system accepts passes, every valid count included.
TEST(ShapeValidation, EveryValidShapePasses) {
  // Covers the counts between the limits, which CountRange does not try, and the mode variants.
  // The label names the shape that failed.
  for (const NodeKind& shape : test::every_valid_shape()) {
    EXPECT_EQ(outcome(shape), "") << debug_node_kind(shape);
  }
}

TEST(ShapeValidation, BrokenPortTablesAreRefused) {
  constexpr const char* kText =
      "invalid modular patch: node catalog has an unaddressable port or forward input fallback";
  const PortDescriptor plain{"a", "", SignalKind::Value, InputFallback::Zero, 0};
  // At index 1 this port names index 1, itself. That is already refused, since a fallback has to
  // name a strictly earlier input.
  const PortDescriptor forward{"b", "", SignalKind::Value, InputFallback::EarlierInput, 1};
  const std::vector<PortDescriptor> one{plain};
  const std::vector<PortDescriptor> forward_list{plain, forward};
  // One port over the limit, used as the output list with valid inputs, so the refusal can come
  // only from the output side.
  const std::vector<PortDescriptor> too_many(kMaxPortsPerList + 1, plain);

  const auto forward_result = check_node_port_lists(forward_list, one);
  // Asserted first because error() may be read only from a failed result.
  ASSERT_FALSE(forward_result.has_value());
  EXPECT_EQ(forward_result.error().display(), kText);
  const auto long_outputs = check_node_port_lists(one, too_many);
  ASSERT_FALSE(long_outputs.has_value());
  EXPECT_EQ(long_outputs.error().display(), kText);
  // The output node is a useful accepted case: its right input falls back to left, so a legal
  // EarlierInput reference is checked as well.
  EXPECT_TRUE(check_node_port_lists(list_input_ports(NodeKind::unit(C::Output)),
                                    list_output_ports(NodeKind::unit(C::Output)))
                  .has_value());
}

}  // namespace
}  // namespace velloran::synth
