// The binary32 function generator node's outputs: `value` scales the raw
// function as published (rounded to binary32 first), and `segment` counts
// from one while a segment runs, zero while idle and after completion.

#include "synth-core/synth/modular/nodes/function_generator_node.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace velloran::synth {
namespace {

constexpr float kRate = 48000.0f;

// Two segments: a curved rise to 0.7 over 2 ms, then a fall to -0.3 over 1 ms.
std::vector<float> two_segment_controls(float gain, float offset) {
  std::vector<float> c;
  for (const ParameterDescriptor& d : list_node_parameters(NodeKind::function_generator(2, FunctionMode::OneShot))) {
    c.push_back(d.default_value);
  }
  c[8] = gain;
  c[9] = offset;
  c[10] = 2.0f;
  c[11] = 0.7f;
  c[12] = 2.5f;
  c[13] = 1.0f;
  c[14] = -0.3f;
  c[15] = -1.5f;
  return c;
}

TEST(FunctionGeneratorNode, ValueIsGainTimesThePublishedRawPlusOffsetInBinary32) {
  const float gain = 3.1f;
  const float offset = 0.1f;
  const std::vector<float> controls = two_segment_controls(gain, offset);
  FunctionState state = new_function_generator(2, FunctionMode::OneShot, controls, kRate);
  std::vector<float> inputs(kFunctionGeneratorInputs, 0.0f);
  std::vector<float> outputs(kFunctionGeneratorOutputs, 0.0f);
  start_function_generator_note(state, controls);
  inputs[0] = 1.0f;
  for (int i = 0; i < 200; ++i) {
    process_mseg_node(state, inputs, controls, outputs);
    const float expected = gain * outputs[1] + offset;
    ASSERT_EQ(outputs[0], expected) << "sample " << i;
  }
}

TEST(FunctionGeneratorNode, SegmentCountsFromOneWhileRunning) {
  const std::vector<float> controls = two_segment_controls(1.0f, 0.0f);
  FunctionState state = new_function_generator(2, FunctionMode::OneShot, controls, kRate);
  std::vector<float> inputs(kFunctionGeneratorInputs, 0.0f);
  std::vector<float> outputs(kFunctionGeneratorOutputs, 0.0f);
  process_mseg_node(state, inputs, controls, outputs);
  EXPECT_EQ(outputs[3], 0.0f) << "idle";
  start_function_generator_note(state, controls);
  inputs[0] = 1.0f;
  std::vector<float> seen;
  for (int i = 0; i < 400; ++i) {
    process_mseg_node(state, inputs, controls, outputs);
    if (seen.empty() || seen.back() != outputs[3]) seen.push_back(outputs[3]);
  }
  EXPECT_EQ(seen, (std::vector<float>{1.0f, 2.0f, 0.0f})) << "segment 1, segment 2, then complete";
  EXPECT_EQ(outputs[7], 1.0f) << "complete";
  EXPECT_EQ(outputs[1], -0.3f) << "the endpoint is kept";
}

}  // namespace
}  // namespace velloran::synth
