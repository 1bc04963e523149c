// Node input gathering: cable sums, the sanitising clamp and the fallbacks.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/runtime/input_gathering.hpp"

namespace velloran::synth {
namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

// By default a cable passes its source through unchanged. The argument order differs from the
// binding, which stores scale, offset, source.
CableBinding cable(std::uint64_t source, MappingValue scale = MappingValue::binary32(1.0f),
                   MappingValue offset = MappingValue::binary32(0.0f)) {
  return CableBinding{scale, offset, source};
}

// A port has either cables or a fallback kind in use. The kind matters only when the cable list is
// empty, and the index only for the kind that reads another port.
InputPort wired(std::vector<CableBinding> cables) { return InputPort{std::move(cables), 0, 0}; }
InputPort fallback(std::uint8_t kind, std::uint8_t index = 0) { return InputPort{{}, kind, index}; }

struct SumCase {
  std::string name;
  std::vector<float> signals;
  std::vector<CableBinding> cables;
  float expected;
};

class CableSums : public ::testing::TestWithParam<SumCase> {};

// The input starts at 123, so a port that is never written fails even where 0 is expected.
TEST_P(CableSums, AreZeroedWhenNotFiniteAndClampedOtherwise) {
  const std::vector<InputPort> ports{wired(GetParam().cables)};
  std::vector<float> inputs(1, 123.0f);
  gather_node_inputs(ports, GetParam().signals, VoicePerformanceContext{}, inputs);
  EXPECT_EQ(inputs[0], GetParam().expected);
  // The wide plain law agrees on these cases.
  std::vector<double> wide_signals(GetParam().signals.begin(), GetParam().signals.end());
  // The same signals widened to binary64. These cases have sums that come out the same in either
  // precision, so one expected value serves both laws.
  std::vector<double> wide_inputs(1, 123.0);
  read_wide_inputs_plain(ports, wide_signals, WideVoicePerformanceContext{}, wide_inputs);
  EXPECT_EQ(wide_inputs[0], static_cast<double>(GetParam().expected));
}

// The clamp applies to the finished sum: 700000 is within range for each cable, but the total of
// 1400000 is cut to 1000000. One NaN or infinite source zeroes the whole port, and the finite
// cable beside it does not survive, whichever comes first.
INSTANTIATE_TEST_SUITE_P(
    Cables, CableSums,
    ::testing::Values(
        SumCase{"two_700000_cables_clamp", {700000.0f, 700000.0f}, {cable(0), cable(1)}, 1000000.0f},
        SumCase{"negative_clamp", {-3e6f}, {cable(0)}, -1000000.0f},
        SumCase{"nan_source_zeroes_the_port", {kNaNf, 5.0f}, {cable(0), cable(1)}, 0.0f},
        SumCase{"infinite_source_zeroes_the_port", {kInff, 5.0f}, {cable(1), cable(0)}, 0.0f},
        SumCase{"scale_and_offset", {2.0f}, {cable(0, MappingValue::binary32(0.5f), MappingValue::binary32(3.0f))},
                4.0f},
        SumCase{"cancelling_cables", {1.0f, -1.0f}, {cable(0), cable(1)}, 0.0f}),
    [](const auto& info) { return info.param.name; });

// The plain law rounds the mapping to binary32 even when the signals are binary64. The wide result
// is therefore 0.1f widened, about 0.10000000149, and not the binary64 0.1.
TEST(InputGathering, Binary64ScaleActsAsItsNearestBinary32) {
  const std::vector<InputPort> ports{wired({cable(0, MappingValue::binary64(0.1))})};
  const std::vector<float> signals{1.0f};
  std::vector<float> inputs(1);
  gather_node_inputs(ports, signals, VoicePerformanceContext{}, inputs);
  EXPECT_EQ(inputs[0], 0.1f);
  std::vector<double> wide(1);
  read_wide_inputs_plain(ports, std::vector<double>{1.0}, WideVoicePerformanceContext{}, wide);
  EXPECT_EQ(wide[0], static_cast<double>(0.1f));
}

TEST(InputGathering, BinaryThirtyTwoSumsRoundEachStep) {
  // In binary32 1 + 2^-24 rounds back to 1 before the next term arrives.
  const std::vector<InputPort> ports{wired({cable(0), cable(1), cable(2)})};
  const std::vector<float> signals{1.0f, 0x1p-24f, 0x1p-24f};
  std::vector<float> inputs(1);
  gather_node_inputs(ports, signals, VoicePerformanceContext{}, inputs);
  // Both small terms are lost, one after the other, each as a tie that rounds to the even value 1.
  // Added together first they would give 1 + 2^-23, which binary32 can hold.
  EXPECT_EQ(inputs[0], 1.0f);
}

// Kind 1 reads the frequency, kind 2 the gate and kind 4 the input of an earlier port by index.
// Kind 3 gives 1 here, and kind 0 and the unlisted kind 9 give 0.
TEST(InputGathering, FallbacksReadTheContextAndEarlierPorts) {
  const std::vector<InputPort> ports{wired({cable(0)}), fallback(4, 0), fallback(1), fallback(2),
                                     fallback(3), fallback(0), fallback(9)};
  const std::vector<float> signals{5e6f};
  VoicePerformanceContext context;
  context.frequency = 261.5f;
  context.gate = 1.0f;
  std::vector<float> inputs(ports.size(), 77.0f);
  gather_node_inputs(ports, signals, context, inputs);
  // Port 1 copies 1e6, the clamped input of port 0, and not the raw 5e6. Ports must therefore be
  // gathered in order.
  EXPECT_EQ(inputs, (std::vector<float>{1e6f, 1e6f, 261.5f, 1.0f, 1.0f, 0.0f, 0.0f}));
  // A second gather into the same buffer must pick up the new context and keep nothing from the
  // first.
  context.frequency = 100.0f;
  context.gate = 0.0f;
  gather_node_inputs(ports, signals, context, inputs);
  EXPECT_EQ(inputs[2], 100.0f);
  EXPECT_EQ(inputs[3], 0.0f);
}

// Source 3 does not exist among one signal. In the second case port 0 refers to itself, which is
// not an earlier port, so its value would be read before it is written.
TEST(InputGatheringDeath, BrokenCompiledIndicesStop) {
  const std::vector<InputPort> ports{wired({cable(3)})};
  std::vector<float> inputs(1);
  EXPECT_DEATH(gather_node_inputs(ports, std::vector<float>{1.0f}, VoicePerformanceContext{}, inputs),
               "cable source");
  const std::vector<InputPort> forward{fallback(4, 0)};
  EXPECT_DEATH(gather_node_inputs(forward, std::vector<float>{}, VoicePerformanceContext{}, inputs),
               "earlier port");
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// The same signals and cables gathered under both wide laws, with one expected value for each.
struct WideLawCase {
  std::string name;
  std::vector<double> signals;
  std::vector<CableBinding> cables;
  double plain;
  double precise;
};

class WideGatherLaws : public ::testing::TestWithParam<WideLawCase> {};

TEST_P(WideGatherLaws, PlainRoundsTheMappingAndPreciseSumsExactly) {
  const WideLawCase& c = GetParam();
  const std::vector<InputPort> ports{InputPort{c.cables, 0, 0}};
  std::vector<double> inputs(1);
  // The last argument chooses the law: false is the plain one, true the precise one. Both calls
  // use the same buffer, so each must overwrite it.
  read_wide_inputs(ports, c.signals, WideVoicePerformanceContext{}, inputs, false);
  EXPECT_EQ(inputs[0], c.plain);
  read_wide_inputs(ports, c.signals, WideVoicePerformanceContext{}, inputs, true);
  EXPECT_EQ(inputs[0], c.precise);
}

CableBinding wide_cable(std::uint64_t source, MappingValue scale, MappingValue offset = MappingValue::binary64(0.0)) {
  return CableBinding{scale, offset, source};
}

// The first and third cases differ through the mapping alone: plain uses 0.1 and 0.3 rounded to
// binary32, precise uses them whole. The last two show that zeroing a sum that is not finite and
// clamping at 1e6 are common to both laws.
INSTANTIATE_TEST_SUITE_P(
    Laws, WideGatherLaws,
    ::testing::Values(
        WideLawCase{"binary64_scale_a_tenth", {1.0}, {wide_cable(0, MappingValue::binary64(0.1))},
                    0.10000000149011612, 0.1},
        // 1e16 + 1 rounds back to 1e16 in binary64; the exact sum keeps it.
        WideLawCase{"cancelling_terms",
                    {1e16, 1.0, -1e16},
                    {wide_cable(0, MappingValue::binary64(1.0)), wide_cable(1, MappingValue::binary64(1.0)),
                     wide_cable(2, MappingValue::binary64(1.0))},
                    0.0,
                    1.0},
        WideLawCase{"binary64_offset", {0.0}, {wide_cable(0, MappingValue::binary64(1.0), MappingValue::binary64(0.3))},
                    static_cast<double>(0.3f), 0.3},
        WideLawCase{"infinite_source_zeroes_both", {std::numeric_limits<double>::infinity()},
                    {wide_cable(0, MappingValue::binary64(1.0))}, 0.0, 0.0},
        WideLawCase{"both_clamp", {3e6}, {wide_cable(0, MappingValue::binary64(1.0))}, 1e6, 1e6}),
    [](const auto& info) { return info.param.name; });

// Two rings of 4 slots share the 8 values: the signal at base 0 and the gate at base 4. The
// position is 1, so the cable with delay 1 reads slot 0, which holds 0.5.
TEST(WideTimedGather, DelayedTapsAndTheGateReadTheBinary64Ring) {
  WideSignalHistory h;
  h.values.assign(8, 0.0);
  h.mask = 3;
  h.position = 1;
  for (std::size_t k = 0; k < 4; ++k) h.values[k] = 0.5 + static_cast<double>(k);
  h.values[4 + 3] = 1.0;  // the gate two sub-samples back: slot (1 - 2) & 3
  const std::vector<InputPort> ports{
      InputPort{{CableBinding{MappingValue::binary64(0.1), MappingValue::binary64(0.0), 0}}, 0, 0},
      InputPort{{}, kFallbackGate, 0}};
  const std::vector<PortTiming> timings{PortTiming{{TimedCableTap{0, 1}}, 0}, PortTiming{{}, 2}};
  // The live value is 42, so a delayed tap that read it by mistake would stand out.
  const std::vector<double> live{42.0};
  std::vector<double> inputs(2, -1.0);
  // The view carries the ring, the timing of each port and the base of the gate ring. The precise
  // law is on, so 0.1 keeps its binary64 value in the product.
  read_wide_inputs_timed(ports, live, WideVoicePerformanceContext{}, inputs,
                         WideHistoryView{&h, timings, std::uint64_t{4}}, true);
  EXPECT_EQ(inputs[0], 0.1 * 0.5);
  EXPECT_EQ(inputs[1], 1.0);
}

// The tap has delay 0, yet a timed gather of a cabled port still demands a history and stops on
// the null pointer before producing a value.
TEST(WideTimedGatherDeath, ACabledPortWithoutAHistoryStops) {
  const std::vector<InputPort> ports{
      InputPort{{CableBinding{MappingValue::binary64(1.0), MappingValue::binary64(0.0), 0}}, 0, 0}};
  const std::vector<PortTiming> timings{PortTiming{{TimedCableTap{0, 0}}, 0}};
  std::vector<double> inputs(1);
  EXPECT_DEATH(read_wide_inputs_timed(ports, std::vector<double>{1.0}, WideVoicePerformanceContext{}, inputs,
                                      WideHistoryView{nullptr, timings, std::nullopt}, false),
               "compiled wide transport");
}

}  // namespace
}  // namespace velloran::synth
