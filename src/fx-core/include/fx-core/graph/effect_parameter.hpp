#pragma once

// The closed vocabulary of effect parameter keys and, per effect kind, the
// ordered list of parameter descriptors: label, unit, listed range, default,
// smoothing time and whether only whole numbers are allowed. A processor
// receives its values in exactly its kind's list order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/json_error.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "fx-core/graph/effect_graph_error.hpp"
#include "fx-core/graph/effect_kind.hpp"

namespace velloran::fx {

// Keys compare and sort by index, which is the order a node's map is kept
// and written in.
enum class EffectParameterKey : std::uint8_t {
  Level = 0,
  Pan = 1,
  Frequency = 2,
  GainDb = 3,
  Q = 4,
  DelayMs = 5,
  Feedback = 6,
  Mix = 7,
  DampingHz = 8,
  SlewMs = 9,
  PingPong = 10,
  Decay = 11,
  Damping = 12,
  PredelayMs = 13,
  Width = 14,
  CompressorEnabled = 15,
  ThresholdDb = 16,
  Ratio = 17,
  AttackMs = 18,
  ReleaseMs = 19,
  KneeDb = 20,
  MakeupDb = 21,
  Ceiling = 22,
  PeakReleaseMs = 23,
  DriveDb = 24,
  LfoRateHz = 25,
  Depth = 26,
  Spread = 27,
  Voices = 28,
  BaseDelayMs = 29,
  MaxDepthMs = 30,
  LeftDelayMs = 31,
  RightDelayMs = 32,
  Crossfeed = 33,
  LowCutHz = 34,
  HighCutHz = 35,
  ModDepthMs = 36,
  StereoPhase = 37,
  DuckDb = 38,
  DuckReleaseMs = 39,
  DecaySeconds = 40,
  RoomSize = 41,
  Diffusion = 42,
  LateMix = 43,
  HighDecayRatio = 44,
  RangeDb = 45,
  DetectorMs = 46,
  StereoLink = 47,
  ListenKey = 48,
  SplitMix = 49,
  AttackGainDb = 50,
  SustainGainDb = 51,
  WaveShape = 52,
  PulseWidth = 53,
  InvertWet = 54,
  Bias = 55,
  SaturationShape = 56,
  DriveCompensation = 57,
  LeftBeats = 58,
  RightBeats = 59,
  CycleBeats = 60,
  StereoOffsetMs = 61,
  TankDiffusion = 62,
  RmsBlend = 63,
  HoldMs = 64,
  ProgramRelease = 65,
  TapSpreadMs = 66,
  Drift = 67,
  InputTrimDb = 68,
  CeilingDbtp = 69,
  ReleaseLink = 70,
  GainContour = 71,
  LowCrossoverHz = 72,
  HighCrossoverHz = 73,
  ListenBand = 74,
  LowThresholdDb = 75,
  LowRatio = 76,
  LowAttackMs = 77,
  LowReleaseMs = 78,
  LowKneeDb = 79,
  LowRangeDb = 80,
  LowMakeupDb = 81,
  LowRmsBlend = 82,
  LowDetectorMs = 83,
  MidThresholdDb = 84,
  MidRatio = 85,
  MidAttackMs = 86,
  MidReleaseMs = 87,
  MidKneeDb = 88,
  MidRangeDb = 89,
  MidMakeupDb = 90,
  MidRmsBlend = 91,
  MidDetectorMs = 92,
  HighThresholdDb = 93,
  HighRatio = 94,
  HighAttackMs = 95,
  HighReleaseMs = 96,
  HighKneeDb = 97,
  HighRangeDb = 98,
  HighMakeupDb = 99,
  HighRmsBlend = 100,
  HighDetectorMs = 101,
  HysteresisDb = 102,
  RotaryMode = 103,
  RotorBalance = 104,
  RotaryDoppler = 105,
  HornSlowHz = 106,
  HornFastHz = 107,
  HornAccelerationMs = 108,
  HornDecelerationMs = 109,
  DrumSlowHz = 110,
  DrumFastHz = 111,
  DrumAccelerationMs = 112,
  DrumDecelerationMs = 113,
  MicDistanceM = 114,
  MicAngleDegrees = 115,
  RotaryDirectivity = 116,
  PhaserStages = 117,
  PhaserSpread = 118,
  PhaserStereoOffset = 119,
  PhaserEnvelope = 120,
  EarlyWidth = 121,
  LowDecayRatio = 122,
  PatternDivision = 123,
  PatternFeedbackTap = 124,
  PatternFeedbackLowHz = 125,
  TapATime = 126,
  TapALevel = 127,
  TapAPan = 128,
  TapBTime = 129,
  TapBLevel = 130,
  TapBPan = 131,
  TapCTime = 132,
  TapCLevel = 133,
  TapCPan = 134,
  TapDTime = 135,
  TapDLevel = 136,
  TapDPan = 137,
  TapETime = 138,
  TapELevel = 139,
  TapEPan = 140,
  TapFTime = 141,
  TapFLevel = 142,
  TapFPan = 143,
  TapGTime = 144,
  TapGLevel = 145,
  TapGPan = 146,
  TapHTime = 147,
  TapHLevel = 148,
  TapHPan = 149,
  DriveMonitor = 150,
  LowDriveDb = 151,
  LowDriveCurve = 152,
  LowDriveMix = 153,
  LowDriveLevelDb = 154,
  LowTransientProtect = 155,
  MidDriveDb = 156,
  MidDriveCurve = 157,
  MidDriveMix = 158,
  MidDriveLevelDb = 159,
  MidTransientProtect = 160,
  HighDriveDb = 161,
  HighDriveCurve = 162,
  HighDriveMix = 163,
  HighDriveLevelDb = 164,
  HighTransientProtect = 165,
  ResonanceLowHz = 166,
  ResonanceHighHz = 167,
  ResonanceProminenceDb = 168,
  ResonancePersistenceMs = 169,
  ResonanceDifference = 170,
  OctaveDry = 171,
  OctaveDownOne = 172,
  OctaveDownTwo = 173,
  OctaveUp = 174,
  OctaveSubColor = 175,
  OctaveUpperColor = 176,
  OctaveSubCutHz = 177,
  OctaveWetCutoffHz = 178,
  TrackingLowHz = 179,
  TrackingHighHz = 180,
  TrackingConfidence = 181,
  TrackingFloorDb = 182,
  OctaveGlideMs = 183,
  DetuneDry = 184,
  DetuneWet = 185,
  VoiceADetune = 186,
  VoiceBDetune = 187,
  VoiceADelayMs = 188,
  VoiceALevel = 189,
  VoiceAPan = 190,
  VoiceBDelayMs = 191,
  VoiceBLevel = 192,
  VoiceBPan = 193,
  DetuneDriftCents = 194,
  DetuneProtection = 195,
  DetuneSource = 196,
  TremoloLowDepth = 197,
  TremoloHighDepth = 198,
  TremoloDivision = 199,
  TremoloLampMs = 200,
  TremoloBandPhase = 201,
  TremoloLowTrimDb = 202,
  TremoloHighTrimDb = 203,
  TremoloProtection = 204,
  EnvelopeSpan = 205,
  EnvelopeMorph = 206,
  EnvelopeDirection = 207,
  EnvelopeBodyHz = 208,
  EnvelopeContour = 209,
  ImageBassHz = 210,
  ImageBassSlope = 211,
  MidTrimDb = 212,
  SideShelfHz = 213,
  SideShelfDb = 214,
  ImageMonitor = 215,
};
inline constexpr std::size_t kEffectParameterKeyCount = 216;

// The JSON names, in index order.
std::span<const std::string_view, kEffectParameterKeyCount> effect_parameter_key_names();
std::string_view effect_parameter_key_name(EffectParameterKey key);
// The key spelled exactly `name`, or nothing.
std::optional<EffectParameterKey> find_effect_parameter_key(std::string_view name);
// The key spelled exactly `name`; any other name is "unknown variant `{}`,
// expected one of ..." naming the 216 keys in index order (no position).
base::Result<EffectParameterKey, base::json::JsonError> read_effect_parameter_key(std::string_view name);
// Writes the key's name as the next member name of an object.
void write_effect_parameter_key(base::json::JsonWriter& w, EffectParameterKey key);

struct EffectParameterDescriptor {
  std::string_view label;
  std::string_view unit;  // may be empty
  double minimum = 0;
  double maximum = 0;
  // The value used when a node's map lacks the key (the listed `default`).
  double default_value = 0;
  // Time constant of the runtime's one-pole smoother; 0 changes at once.
  double smoothing_ms = 0;
  EffectParameterKey key = EffectParameterKey::Level;
  bool whole_number = false;

  friend bool operator==(const EffectParameterDescriptor&, const EffectParameterDescriptor&) = default;
};

// The rows of a kind exactly as listed: the equalizer's three (gain included),
// the echo's `delay_ms` with maximum 5000 and default 350.
std::span<const EffectParameterDescriptor> effect_parameter_table(EffectKindTag tag);

// A kind's descriptors with its payload applied: an equalizer in mode
// lowpass or highpass has no `gain_db`; an echo's `delay_ms` has maximum
// `maximum_delay_ms` and default min(350, `maximum_delay_ms`).
std::vector<EffectParameterDescriptor> describe_effect_parameters(const EffectKind& kind);

// The descriptor fitted to `sample_rate`: frequency maxima at most 0.45 (the
// resonance band 0.42) x rate, the `delay_ms` minimum one sample, the default
// clamped into the fitted range. InvalidSampleRate outside 8000..=384000 Hz;
// Invalid "invalid physical parameter range" for an empty or unbounded range.
base::Result<EffectParameterDescriptor, EffectGraphError> resolve_effect_parameter_domain(
    const EffectParameterDescriptor& descriptor, float sample_rate);

// One parameter of one node, resolved and clamped for one sample rate.
struct EffectParameterState {
  double minimum = 0;    // resolved
  double maximum = 0;    // resolved
  double requested = 0;  // as given
  double value = 0;      // clamped, and rounded (halves away from zero) when whole
  std::uint32_t node = 0;
  EffectParameterKey key = EffectParameterKey::Level;
  EffectParameterDescriptor descriptor;  // as listed, not resolved
  float sample_rate = 0;

  friend bool operator==(const EffectParameterState&, const EffectParameterState&) = default;
};

// Invalid "non-finite physical effect parameter" for a value that is not
// finite; resolution errors as resolve_effect_parameter_domain.
base::Result<EffectParameterState, EffectGraphError> new_effect_parameter(const EffectParameterDescriptor& descriptor,
                                                                          double value, float sample_rate,
                                                                          std::uint32_t node, EffectParameterKey key);

}  // namespace velloran::fx
