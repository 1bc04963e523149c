#pragma once

// Parameter identities: the names of every value a modular node holds that may
// move while a patch plays. An identity is a code (0..=212) and, for the
// indexed families (codes 171..=212), the member's 0-based index.
//
// Three forms: the JSON name ("cutoff", "partial_level_05"), the variant name
// shown in diagnostics ("Cutoff", "PartialLevel(4)") and the code.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velloran::synth {

// Codes of the fixed identities.
enum class FixedParameter : std::uint8_t {
  Ratio = 0,
  Coarse = 1,
  Fine = 2,
  Level = 3,
  PulseWidth = 4,
  Position = 5,
  PhaseModDepth = 6,
  Phase = 7,
  Retrigger = 8,
  Rate = 9,
  Offset = 10,
  Attack = 11,
  Decay = 12,
  Sustain = 13,
  Release = 14,
  Cutoff = 15,
  Resonance = 16,
  Feedback = 17,
  Damping = 18,
  ResonanceDecay = 19,
  KeyTracking = 20,
  Drive = 21,
  Saturation = 22,
  PassbandCompensation = 23,
  Slope = 24,
  OutputGain = 25,
  InputGain = 26,
  LowpassGain = 27,
  BandpassGain = 28,
  HighpassGain = 29,
  Quality = 30,
  Spacing = 31,
  Mix = 32,
  LowCutoff = 33,
  HighCutoff = 34,
  Band01 = 35,
  Band02 = 36,
  Band03 = 37,
  Band04 = 38,
  Band05 = 39,
  Band06 = 40,
  Band07 = 41,
  Band08 = 42,
  Band09 = 43,
  Band10 = 44,
  Band11 = 45,
  Band12 = 46,
  Band13 = 47,
  Band14 = 48,
  Center01 = 49,
  Center02 = 50,
  Center03 = 51,
  Center04 = 52,
  Center05 = 53,
  Center06 = 54,
  Center07 = 55,
  Center08 = 56,
  Center09 = 57,
  Center10 = 58,
  Center11 = 59,
  Center12 = 60,
  Gain1 = 61,
  Gain2 = 62,
  Gain3 = 63,
  Gain4 = 64,
  Gain = 65,
  Bias = 66,
  Curve = 67,
  Scale = 68,
  Value = 69,
  Pan = 70,
  Length = 71,
  Duty = 72,
  Step01 = 73,
  Step02 = 74,
  Step03 = 75,
  Step04 = 76,
  Step05 = 77,
  Step06 = 78,
  Step07 = 79,
  Step08 = 80,
  Step09 = 81,
  Step10 = 82,
  Step11 = 83,
  Step12 = 84,
  Step13 = 85,
  Step14 = 86,
  Step15 = 87,
  Step16 = 88,
  Step17 = 89,
  Step18 = 90,
  Step19 = 91,
  Step20 = 92,
  Step21 = 93,
  Step22 = 94,
  Step23 = 95,
  Step24 = 96,
  Step25 = 97,
  Step26 = 98,
  Step27 = 99,
  Step28 = 100,
  Step29 = 101,
  Step30 = 102,
  Step31 = 103,
  Step32 = 104,
  Delay = 105,
  Hold = 106,
  AttackCurve = 107,
  DecayCurve = 108,
  ReleaseCurve = 109,
  MorphPosition = 110,
  MorphCvAmount = 111,
  MorphStart = 112,
  MorphEnd = 113,
  Speed = 114,
  SampleStart = 115,
  SampleEnd = 116,
  SampleOffset = 117,
  LoopMode = 118,
  Crossfade = 119,
  CrossfadeCurve = 120,
  Freeze = 121,
  PositionCvAmount = 122,
  GrainSize = 123,
  GrainPositionSpread = 124,
  GrainPitchSpread = 125,
  GrainPanSpread = 126,
  GrainGainSpread = 127,
  GrainSizeSpread = 128,
  GrainTimingSpread = 129,
  GrainReverseChance = 130,
  GrainWindowShape = 131,
  GrainWindowWidth = 132,
  GrainWindowSkew = 133,
  GrainBoundaryMode = 134,
  RandomSeed = 135,
  ScanRate = 136,
  UnisonDetune = 137,
  UnisonSpread = 138,
  UnisonPhaseSpread = 139,
  UnisonNormalization = 140,
  RiseTime = 141,
  FallTime = 142,
  RiseRate = 143,
  FallRate = 144,
  InitialValue = 145,
  ReferenceFrequency = 146,
  TimeScale = 147,
  LoopStart = 148,
  LoopEnd = 149,
  SustainPoint = 150,
  ReleaseStart = 151,
  InitialStep = 152,
  Direction = 153,
  Threshold = 154,
  Hysteresis = 155,
  Offset1 = 156,
  Offset2 = 157,
  Offset3 = 158,
  Coupling = 159,
  FollowerRatio = 160,
  FollowerCoarse = 161,
  FollowerFine = 162,
  FollowerPhase = 163,
  SyncClockRatio = 164,
  SyncClockCoarse = 165,
  SyncClockFine = 166,
  SyncClockPhase = 167,
  SyncMode = 168,
  SyncPhase = 169,
  SyncStrength = 170,
};

// Codes of the indexed families.
enum class ParameterFamily : std::uint8_t {
  PartialRatio = 171,
  PartialLevel = 172,
  PartialPhase = 173,
  PartialEnvelopeAmount = 174,
  PartialDelay = 175,
  PartialAttack = 176,
  PartialHold = 177,
  PartialDecay = 178,
  PartialSustain = 179,
  PartialRelease = 180,
  PartialAttackCurve = 181,
  PartialDecayCurve = 182,
  PartialReleaseCurve = 183,
  PartialEnvelopeRetrigger = 184,
  UnisonRatio = 185,
  UnisonFine = 186,
  UnisonLevel = 187,
  UnisonPan = 188,
  UnisonPhase = 189,
  UnisonPulseWidth = 190,
  SegmentTime = 191,
  SegmentValue = 192,
  SegmentCurve = 193,
  ChannelGain = 194,
  StageValue1 = 195,
  StageValue2 = 196,
  StageValue3 = 197,
  StageTimeScale = 198,
  StageDuty = 199,
  StageMode = 200,
  TriggerDelayMs = 201,
  TriggerWidthMs = 202,
  TriggerThreshold = 203,
  TriggerHysteresis = 204,
  TriggerPolicy = 205,
  TriggerLevel = 206,
  CaptureMode = 207,
  CaptureThreshold = 208,
  CaptureHysteresis = 209,
  CaptureGain = 210,
  CaptureOffset = 211,
  CaptureResetValue = 212,
};

inline constexpr std::uint8_t kFixedParameterCount = 171;
inline constexpr std::uint8_t kFirstParameterFamily = 171;
inline constexpr std::uint8_t kParameterCodeCount = 213;

class ParameterId {
 public:
  constexpr ParameterId(FixedParameter fixed) : code_(static_cast<std::uint8_t>(fixed)) {}
  // The index is kept as given, even at or beyond the family's bound: such an
  // identity can only be built in memory, and the writer refuses it.
  constexpr ParameterId(ParameterFamily family, std::uint8_t index)
      : code_(static_cast<std::uint8_t>(family)), index_(index) {}

  // An identity from its code; the index is ignored for fixed codes. Codes above
  // 212 give nothing.
  static constexpr std::optional<ParameterId> from_code(std::uint8_t code, std::uint8_t index = 0) {
    if (code >= kParameterCodeCount) return std::nullopt;
    ParameterId id(FixedParameter::Ratio);
    id.code_ = code;
    id.index_ = code >= kFirstParameterFamily ? index : 0;
    return id;
  }

  constexpr std::uint8_t code() const { return code_; }
  constexpr bool is_indexed() const { return code_ >= kFirstParameterFamily; }
  // 0 for fixed identities.
  constexpr std::uint8_t index() const { return index_; }

  friend constexpr bool operator==(ParameterId a, ParameterId b) {
    return a.code_ == b.code_ && a.index_ == b.index_;
  }
  friend constexpr std::strong_ordering operator<=>(ParameterId a, ParameterId b) {
    if (auto c = a.code_ <=> b.code_; c != 0) return c;
    return a.index_ <=> b.index_;
  }

 private:
  std::uint8_t code_ = 0;
  std::uint8_t index_ = 0;  // always 0 for fixed identities
};

// Less, equal or greater: by code, then (within a family) by index.
constexpr std::strong_ordering compare_parameter_identity(ParameterId a, ParameterId b) {
  return a <=> b;
}

// Number of members of a family (16, 32 or 64); 0 for a code that is no family.
std::uint8_t parameter_identity_bound(std::uint8_t code);

// True when the identity is fixed or its index is below its family's bound.
bool is_within_bound(ParameterId id);

// The JSON name. A family member is written with its 1-based number in two
// digits; an out-of-bound member still gets digits (three for index 99 and
// up), but such an identity is never written to a document.
std::string parameter_identity_name(ParameterId id);

// The exact inverse of parameter_identity_name over valid identities; any
// other text gives "unknown parameter identity {}" with the text cut to its
// first 64 characters.
base::Result<ParameterId, std::string> parse_parameter_identity(std::string_view text);

// Diagnostic rendering: "Cutoff", "PartialRatio(4)".
std::string render_parameter_identity(ParameterId id);

// Variant name of a code ("PartialRatio" for 171); empty for codes above 212.
std::string_view parameter_variant_name(std::uint8_t code);

}  // namespace velloran::synth
