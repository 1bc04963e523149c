#pragma once

// The function generator node: reads the segment engine's settings from its
// controls every sample, steps the engine from its gate, trigger, reset and
// hold inputs and publishes its nine outputs.

#include <cstddef>
#include <span>

#include "synth-core/synth/envelope/function_engine.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

struct StoredValueList;

// "Initial value" .. "Function offset"; then three controls per segment.
inline constexpr std::size_t kFunctionGeneratorHeadControls = 10;
inline constexpr std::size_t kFunctionSegmentControls = 3;
// gate, trigger, reset, hold, time_scale_offset.
inline constexpr std::size_t kFunctionGeneratorInputs = 5;
// value, raw, phase, segment, active, segment_end, cycle, complete, blocked_loop.
inline constexpr std::size_t kFunctionGeneratorOutputs = 9;

// The raw (unsanitised) spec the controls ask for; `time_scale_offset` is
// added to the time multiplier.
FunctionSpec read_function_spec(std::span<const float> controls, float time_scale_offset);
FunctionSegment read_function_segment(std::span<const float> controls, std::size_t index);

FunctionState new_function_generator(std::size_t segments, FunctionMode mode, std::span<const float> controls,
                                     float sample_rate);
void process_mseg_node(FunctionState& state, std::span<const float> inputs, std::span<const float> controls,
                       std::span<float> outputs);
// Note start of a node whose gate and trigger are both unwired.
void start_function_generator_note(FunctionState& state, std::span<const float> controls);
// Back to the state a new node starts in, with the current controls.
void silence_function_generator(FunctionState& state, std::span<const float> controls);

// The binary64 node: the same adapter over binary64 inputs and outputs; its
// controls are binary64 or binary32 ones widened.
FunctionSpec64 read_function_spec_wide(std::span<const double> controls, double time_scale_offset);
FunctionSegment64 read_function_segment_wide(std::span<const double> controls, std::size_t index);
// Segment `index` of a node's stored controls at their stored width (a
// binary32 value widened exactly), for planning before any state exists.
FunctionSegment64 read_mseg_segment_wide(const StoredValueList& plan, std::size_t index);
// Built from the node's stored controls at their stored width.
FunctionState64 new_function_generator_wide(std::size_t segments, FunctionMode mode, const StoredValueList& plan,
                                            float sample_rate);
template <class Ctl>
void process_mseg_node_wide(FunctionState64& state, std::span<const double> inputs, std::span<const Ctl> controls,
                            std::span<double> outputs);
template <class Ctl>
void start_function_generator_note(FunctionState64& state, std::span<const Ctl> controls);
template <class Ctl>
void silence_function_generator(FunctionState64& state, std::span<const Ctl> controls);

}  // namespace velloran::synth
