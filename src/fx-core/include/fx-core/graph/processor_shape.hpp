#pragma once

// The studio kinds (`stereo_delay` to `envelope_filter`) each build one of
// twenty-two processor shapes with a large state of its own, driven through
// build, reset, process and refresh. This names the shapes, maps the kinds
// onto them and steps a shape's parameter smoothers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "fx-core/graph/effect_kind.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"

namespace velloran::fx {

enum class ProcessorShape : std::uint8_t {
  StereoDelay = 0,
  PatternDelay = 1,
  Room = 2,
  AcousticRoom = 3,
  DeEsser = 4,
  TransientShaper = 5,
  StereoMotion = 6,
  Flanger = 7,
  StereoChorus = 8,
  Saturation = 9,
  HarmonicDrive = 10,
  Resonance = 11,
  Octave = 12,
  StereoDetune = 13,
  HarmonicTremolo = 14,
  EnvelopeFilter = 15,
  Limiter = 16,
  DynamicEqualizer = 17,
  Multiband = 18,
  Expander = 19,
  RotarySpeaker = 20,
  StereoPhaser = 21,
};
inline constexpr std::size_t kProcessorShapeCount = 22;

// The shape of a studio kind; none for the twelve kinds the runtime runs itself.
std::optional<ProcessorShape> processor_shape_of(EffectKindTag kind);
// The text a mismatched descriptor stops the program with ("stereo delay
// descriptor shape", ...).
std::string_view processor_shape_invariant(ProcessorShape shape);
// The smoothers the shape's refresh reads, in the kind's parameter order.
std::size_t processor_shape_parameter_count(ProcessorShape shape);

// Steps the first N smoothers and returns their current values in order;
// fewer than N smoothers stops the program.
template <std::size_t N>
std::array<double, N> read_shape_parameters(std::span<ParameterSmoother> smoothers) {
  std::array<double, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = step_smoother(smoothers, i);
  return values;
}

}  // namespace velloran::fx
