#pragma once

// The multi-segment function engine behind the function generator node:
// timed, curved segments started by a gate or trigger, with a hold, a loop,
// a release jump and a completion that keeps its final value. Zero-time
// loops stop as blocked within one sample instead of spinning. The engine
// comes in two precisions that behave alike: binary32 settings with the
// compensated curved ramp, and binary64 settings with the precise ramp.

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

#include "synth-core/synth/envelope/contour.hpp"
#include "synth-core/synth/envelope/precise_curve.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxFunctionSegments = 64;

template <class Real>
struct BasicFunctionSegment {
  Real duration_ms = 100;
  Real target = 0;
  Real curvature = 0;

  friend bool operator==(const BasicFunctionSegment&, const BasicFunctionSegment&) = default;
};

template <class Real>
struct BasicFunctionSpec {
  Real initial_value = 0;
  Real time_multiplier = 1;
  std::uint8_t loop_first = 0;
  std::uint8_t loop_last = 0;
  std::uint8_t release_segment = 0;
  std::uint8_t loop_mode = 0;  // 0 off, 1 while the gate is high, 2 always
  bool hold_enabled = false;
  std::uint8_t hold_segment = 0;
  bool restart_at_initial = true;
};

using FunctionSegment = BasicFunctionSegment<float>;
using FunctionSpec = BasicFunctionSpec<float>;
using FunctionSegment64 = BasicFunctionSegment<double>;
using FunctionSpec64 = BasicFunctionSpec<double>;

enum class FunctionPhase : std::uint8_t { Idle = 0, Running = 1, Holding = 2, BlockedLoop = 3, Complete = 4 };

template <class Real>
struct BasicFunctionState {
  std::array<BasicFunctionSegment<Real>, kMaxFunctionSegments> segments{};
  std::size_t count = 1;
  double sample_rate = 48000.0;
  double value = 0.0;
  std::uint64_t elapsed = 0;
  std::uint64_t length = 0;
  std::conditional_t<std::is_same_v<Real, float>, CurvedRamp, MsegCurveState> ramp;
  BasicFunctionSpec<Real> spec;
  FunctionPhase phase = FunctionPhase::Idle;
  std::uint8_t index = 0;
  bool gated = false;
  bool gate = false;
  bool trigger_high = false;
  bool reset_high = false;
  bool released = false;
};

using FunctionState = BasicFunctionState<float>;
using FunctionState64 = BasicFunctionState<double>;

struct FunctionStep {
  double value = 0.0;
  double fraction = 0.0;
  bool active_segment = false;
  std::uint8_t segment = 0;
  bool active = false;
  bool segment_end = false;
  bool cycle = false;
  bool complete = false;
  bool blocked_loop = false;
};

// Input bits of a step, each set when its input is at least 0.5.
inline constexpr std::uint32_t kFunctionGateBit = 1u << 0;
inline constexpr std::uint32_t kFunctionTriggerBit = 1u << 8;
inline constexpr std::uint32_t kFunctionResetBit = 1u << 16;
inline constexpr std::uint32_t kFunctionHoldBit = 1u << 24;

// Floats as values; the hold segment counts only when both enable the hold.
bool same_function_spec(const FunctionSpec& a, const FunctionSpec& b);
bool same_function_spec(const FunctionSpec64& a, const FunctionSpec64& b);

FunctionSegment sanitize_function_segment(const FunctionSegment& raw);
FunctionSegment64 sanitize_function_segment(const FunctionSegment64& raw);
FunctionSpec sanitize_function_spec(const FunctionSpec& raw, std::size_t count);
FunctionSpec64 sanitize_function_spec(const FunctionSpec64& raw, std::size_t count);

// ceil(multiplier * duration * rate / 1000), saturated to 64 bits.
std::uint64_t function_segment_length(double time_multiplier, double duration_ms, double sample_rate);

// 1..=64 segments (an invariant of the node kind); settings are sanitised.
FunctionState new_segment_function(std::span<const FunctionSegment> segments, const FunctionSpec& spec,
                                   bool gated, float sample_rate);

void start_segment_function(FunctionState& state);
FunctionStep step_segment_function(FunctionState& state, std::uint32_t gate_bits);
void release_segment_function(FunctionState& state);
// True when the stored spec changed.
bool refresh_function_spec(FunctionState& state, const FunctionSpec& spec);
void enter_function_segment(FunctionState& state);
// Replaces one segment's settings while the engine runs; true when the
// index names one of its segments (false, and nothing changes, otherwise).
bool refresh_function_segment(FunctionState& state, std::size_t index, const FunctionSegment& segment);
void copy_segment_function_state(FunctionState& destination, const FunctionState& source);


// The binary64 engine.
FunctionState64 new_segment_function(std::span<const FunctionSegment64> segments, const FunctionSpec64& spec,
                                   bool gated, float sample_rate);

void start_segment_function(FunctionState64& state);
FunctionStep step_segment_function(FunctionState64& state, std::uint32_t gate_bits);
void release_segment_function(FunctionState64& state);
bool refresh_function_spec(FunctionState64& state, const FunctionSpec64& spec);
void enter_function_segment(FunctionState64& state);
bool refresh_function_segment(FunctionState64& state, std::size_t index, const FunctionSegment64& segment);
void copy_segment_function_state(FunctionState64& destination, const FunctionState64& source);


}  // namespace velloran::synth
