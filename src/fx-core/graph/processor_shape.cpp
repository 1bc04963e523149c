/*
 * Maps effect kinds to descriptor shapes and answers two questions about a shape, its label text
 * and its parameter count, from one constant table. A caller first turns a kind into a shape,
 * deals with the empty result, and passes the shape on to either lookup. Both lookups go through
 * one bounds-checked accessor that uses the enum's numeric value as the row index. Nothing here is
 * mutable.
 */
#include "fx-core/graph/processor_shape.hpp"

#include "base/result.hpp"

namespace velloran::fx {
namespace {

struct ShapeRow {
  std::string_view invariant;
  std::size_t parameters;
};

// Rows are matched to shapes by position alone, so a new or moved enumerator needs its row at the
// same index. Too many rows fail to compile, but too few leave zeroed rows at the end, with an
// empty label and a count of 0. The counts must also agree with the processors' own constants,
// such as 38 for kPatternDelayValues and 21 for kHarmonicDriveValues.
constexpr std::array<ShapeRow, kProcessorShapeCount> kShapes = {{
    {"stereo delay descriptor shape", 15},
    {"pattern delay descriptor shape", 38},
    {"room descriptor shape", 13},
    {"acoustic room descriptor shape", 18},
    {"de-esser descriptor shape", 13},
    {"transient shaper descriptor shape", 8},
    {"stereo motion descriptor shape", 7},
    {"flanger descriptor shape", 8},
    {"stereo chorus descriptor shape", 15},
    {"saturation descriptor shape", 8},
    {"harmonic drive descriptor shape", 21},
    {"resonance descriptor shape", 11},
    {"octave descriptor shape", 15},
    {"stereo detune descriptor shape", 17},
    {"harmonic tremolo descriptor shape", 17},
    {"envelope filter descriptor shape", 18},
    {"limiter descriptor shape", 8},
    {"dynamic EQ descriptor shape", 13},
    {"multiband descriptor shape", 32},
    {"expander descriptor shape", 16},
    {"rotary speaker descriptor shape", 18},
    {"stereo phaser descriptor shape", 16},
}};

const ShapeRow& row(ProcessorShape shape) {
  const auto index = static_cast<std::size_t>(shape);
  // The cast to an unsigned index lets one comparison reject everything outside the table,
  // including a value forced into the enum by a cast.
  if (index >= kProcessorShapeCount) base::panic("processor shape out of range");
  return kShapes[index];
}

}  // namespace

std::optional<ProcessorShape> processor_shape_of(EffectKindTag kind) {
  switch (kind) {
    case EffectKindTag::StereoDelay: return ProcessorShape::StereoDelay;
    case EffectKindTag::PatternDelay: return ProcessorShape::PatternDelay;
    case EffectKindTag::RoomReverb: return ProcessorShape::Room;
    case EffectKindTag::AcousticRoom: return ProcessorShape::AcousticRoom;
    case EffectKindTag::DeEsser: return ProcessorShape::DeEsser;
    case EffectKindTag::TransientShaper: return ProcessorShape::TransientShaper;
    // Two kinds share one shape, so both report 7 parameters and a shape can't be turned back into
    // a single kind.
    case EffectKindTag::StereoTremolo:
    case EffectKindTag::AutoPan: return ProcessorShape::StereoMotion;
    case EffectKindTag::Flanger: return ProcessorShape::Flanger;
    case EffectKindTag::StereoChorus: return ProcessorShape::StereoChorus;
    case EffectKindTag::Saturation: return ProcessorShape::Saturation;
    case EffectKindTag::HarmonicDrive: return ProcessorShape::HarmonicDrive;
    case EffectKindTag::ResonanceSuppressor: return ProcessorShape::Resonance;
    case EffectKindTag::OctaveSynth: return ProcessorShape::Octave;
    case EffectKindTag::StereoDetune: return ProcessorShape::StereoDetune;
    case EffectKindTag::HarmonicTremolo: return ProcessorShape::HarmonicTremolo;
    case EffectKindTag::EnvelopeFilter: return ProcessorShape::EnvelopeFilter;
    case EffectKindTag::TruePeakLimiter: return ProcessorShape::Limiter;
    case EffectKindTag::DynamicEqualizer: return ProcessorShape::DynamicEqualizer;
    case EffectKindTag::MultibandCompressor: return ProcessorShape::Multiband;
    case EffectKindTag::Expander: return ProcessorShape::Expander;
    case EffectKindTag::RotarySpeaker: return ProcessorShape::RotarySpeaker;
    case EffectKindTag::StereoPhaser: return ProcessorShape::StereoPhaser;
    // Kinds without a shape end here. A newly added kind also does, without a compiler warning,
    // until it gets its own case.
    default: return std::nullopt;
  }
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view processor_shape_invariant(ProcessorShape shape) { return row(shape).invariant; }

std::size_t processor_shape_parameter_count(ProcessorShape shape) { return row(shape).parameters; }

}  // namespace velloran::fx
