/*
 * Translates between a parameter's numeric code with optional index and its two spellings, an
 * identity such as partial_level_03 and a variant form such as PartialLevel(2). Codes below the
 * first family code are positions in the fixed table, and higher ones, less that offset, are
 * positions in the family table, so row order is part of the mapping. Naming and rendering look a
 * row up by code, while parsing searches the rows by text and rebuilds the code from the position
 * found. Naming does not test the index against the family's bound, so callers that need names
 * which parse back check that first.
 */
#include "synth-core/synth/modular/parameter/parameter_id.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text.hpp"

namespace velloran::synth {
namespace {

// The row's position is the parameter's code, so inserting, removing or moving a row changes the
// code of the rows after it.
struct FixedRow {
  std::string_view name;
  std::string_view variant;
};

// Fixed identities in code order.
constexpr std::array<FixedRow, kFixedParameterCount> kFixed{{
    {"ratio", "Ratio"},
    {"coarse", "Coarse"},
    {"fine", "Fine"},
    {"level", "Level"},
    {"pulse_width", "PulseWidth"},
    {"position", "Position"},
    {"phase_mod_depth", "PhaseModDepth"},
    {"phase", "Phase"},
    {"retrigger", "Retrigger"},
    {"rate", "Rate"},
    {"offset", "Offset"},
    {"attack", "Attack"},
    {"decay", "Decay"},
    {"sustain", "Sustain"},
    {"release", "Release"},
    {"cutoff", "Cutoff"},
    {"resonance", "Resonance"},
    {"feedback", "Feedback"},
    {"damping", "Damping"},
    {"resonance_decay", "ResonanceDecay"},
    {"key_tracking", "KeyTracking"},
    {"drive", "Drive"},
    {"saturation", "Saturation"},
    {"passband_compensation", "PassbandCompensation"},
    {"slope", "Slope"},
    {"output_gain", "OutputGain"},
    {"input_gain", "InputGain"},
    {"lowpass_gain", "LowpassGain"},
    {"bandpass_gain", "BandpassGain"},
    {"highpass_gain", "HighpassGain"},
    {"quality", "Quality"},
    {"spacing", "Spacing"},
    {"mix", "Mix"},
    {"low_cutoff", "LowCutoff"},
    {"high_cutoff", "HighCutoff"},
    {"band01", "Band01"},
    {"band02", "Band02"},
    {"band03", "Band03"},
    {"band04", "Band04"},
    {"band05", "Band05"},
    {"band06", "Band06"},
    {"band07", "Band07"},
    {"band08", "Band08"},
    {"band09", "Band09"},
    {"band10", "Band10"},
    {"band11", "Band11"},
    {"band12", "Band12"},
    {"band13", "Band13"},
    {"band14", "Band14"},
    {"center01", "Center01"},
    {"center02", "Center02"},
    {"center03", "Center03"},
    {"center04", "Center04"},
    {"center05", "Center05"},
    {"center06", "Center06"},
    {"center07", "Center07"},
    {"center08", "Center08"},
    {"center09", "Center09"},
    {"center10", "Center10"},
    {"center11", "Center11"},
    {"center12", "Center12"},
    {"gain1", "Gain1"},
    {"gain2", "Gain2"},
    {"gain3", "Gain3"},
    {"gain4", "Gain4"},
    {"gain", "Gain"},
    {"bias", "Bias"},
    {"curve", "Curve"},
    {"scale", "Scale"},
    {"value", "Value"},
    {"pan", "Pan"},
    {"length", "Length"},
    {"duty", "Duty"},
    {"step01", "Step01"},
    {"step02", "Step02"},
    {"step03", "Step03"},
    {"step04", "Step04"},
    {"step05", "Step05"},
    {"step06", "Step06"},
    {"step07", "Step07"},
    {"step08", "Step08"},
    {"step09", "Step09"},
    {"step10", "Step10"},
    {"step11", "Step11"},
    {"step12", "Step12"},
    {"step13", "Step13"},
    {"step14", "Step14"},
    {"step15", "Step15"},
    {"step16", "Step16"},
    {"step17", "Step17"},
    {"step18", "Step18"},
    {"step19", "Step19"},
    {"step20", "Step20"},
    {"step21", "Step21"},
    {"step22", "Step22"},
    {"step23", "Step23"},
    {"step24", "Step24"},
    {"step25", "Step25"},
    {"step26", "Step26"},
    {"step27", "Step27"},
    {"step28", "Step28"},
    {"step29", "Step29"},
    {"step30", "Step30"},
    {"step31", "Step31"},
    {"step32", "Step32"},
    {"delay", "Delay"},
    {"hold", "Hold"},
    {"attack_curve", "AttackCurve"},
    {"decay_curve", "DecayCurve"},
    {"release_curve", "ReleaseCurve"},
    {"morph_position", "MorphPosition"},
    {"morph_cv_amount", "MorphCvAmount"},
    {"morph_start", "MorphStart"},
    {"morph_end", "MorphEnd"},
    {"speed", "Speed"},
    {"sample_start", "SampleStart"},
    {"sample_end", "SampleEnd"},
    {"sample_offset", "SampleOffset"},
    {"loop_mode", "LoopMode"},
    {"crossfade", "Crossfade"},
    {"crossfade_curve", "CrossfadeCurve"},
    {"freeze", "Freeze"},
    {"position_cv_amount", "PositionCvAmount"},
    {"grain_size", "GrainSize"},
    {"grain_position_spread", "GrainPositionSpread"},
    {"grain_pitch_spread", "GrainPitchSpread"},
    {"grain_pan_spread", "GrainPanSpread"},
    {"grain_gain_spread", "GrainGainSpread"},
    {"grain_size_spread", "GrainSizeSpread"},
    {"grain_timing_spread", "GrainTimingSpread"},
    {"grain_reverse_chance", "GrainReverseChance"},
    {"grain_window_shape", "GrainWindowShape"},
    {"grain_window_width", "GrainWindowWidth"},
    {"grain_window_skew", "GrainWindowSkew"},
    {"grain_boundary_mode", "GrainBoundaryMode"},
    {"random_seed", "RandomSeed"},
    {"scan_rate", "ScanRate"},
    {"unison_detune", "UnisonDetune"},
    {"unison_spread", "UnisonSpread"},
    {"unison_phase_spread", "UnisonPhaseSpread"},
    {"unison_normalization", "UnisonNormalization"},
    {"rise_time", "RiseTime"},
    {"fall_time", "FallTime"},
    {"rise_rate", "RiseRate"},
    {"fall_rate", "FallRate"},
    {"initial_value", "InitialValue"},
    {"reference_frequency", "ReferenceFrequency"},
    {"time_scale", "TimeScale"},
    {"loop_start", "LoopStart"},
    {"loop_end", "LoopEnd"},
    {"sustain_point", "SustainPoint"},
    {"release_start", "ReleaseStart"},
    {"initial_step", "InitialStep"},
    {"direction", "Direction"},
    {"threshold", "Threshold"},
    {"hysteresis", "Hysteresis"},
    {"offset1", "Offset1"},
    {"offset2", "Offset2"},
    {"offset3", "Offset3"},
    {"coupling", "Coupling"},
    {"follower_ratio", "FollowerRatio"},
    {"follower_coarse", "FollowerCoarse"},
    {"follower_fine", "FollowerFine"},
    {"follower_phase", "FollowerPhase"},
    {"sync_clock_ratio", "SyncClockRatio"},
    {"sync_clock_coarse", "SyncClockCoarse"},
    {"sync_clock_fine", "SyncClockFine"},
    {"sync_clock_phase", "SyncClockPhase"},
    {"sync_mode", "SyncMode"},
    {"sync_phase", "SyncPhase"},
    {"sync_strength", "SyncStrength"},
}};

// One row stands for a whole run of parameters that share a code and differ only in their index.
struct FamilyRow {
  // Ends in an underscore, and the two-digit number follows it directly.
  std::string_view prefix;
  // Stored rather than derived from the prefix, because the two can differ: trigger_delay_ goes
  // with TriggerDelayMs.
  std::string_view variant;
  // Count of members, so valid indices run from 0 to bound - 1 and the numbers in names from 1 to
  // bound. It must stay below 100, since parsing reads exactly two digits.
  std::uint8_t bound;
};

// Indexed families in code order, from code 171.
constexpr std::array<FamilyRow, kParameterCodeCount - kFirstParameterFamily> kFamilies{{
    {"partial_ratio_", "PartialRatio", 64},
    {"partial_level_", "PartialLevel", 64},
    {"partial_phase_", "PartialPhase", 64},
    {"partial_envelope_amount_", "PartialEnvelopeAmount", 64},
    {"partial_delay_", "PartialDelay", 64},
    {"partial_attack_", "PartialAttack", 64},
    {"partial_hold_", "PartialHold", 64},
    {"partial_decay_", "PartialDecay", 64},
    {"partial_sustain_", "PartialSustain", 64},
    {"partial_release_", "PartialRelease", 64},
    {"partial_attack_curve_", "PartialAttackCurve", 64},
    {"partial_decay_curve_", "PartialDecayCurve", 64},
    {"partial_release_curve_", "PartialReleaseCurve", 64},
    {"partial_envelope_retrigger_", "PartialEnvelopeRetrigger", 64},
    {"unison_ratio_", "UnisonRatio", 16},
    {"unison_fine_", "UnisonFine", 16},
    {"unison_level_", "UnisonLevel", 16},
    {"unison_pan_", "UnisonPan", 16},
    {"unison_phase_", "UnisonPhase", 16},
    {"unison_pulse_width_", "UnisonPulseWidth", 16},
    {"segment_time_", "SegmentTime", 64},
    {"segment_value_", "SegmentValue", 64},
    {"segment_curve_", "SegmentCurve", 64},
    {"channel_gain_", "ChannelGain", 16},
    {"stage_value1_", "StageValue1", 32},
    {"stage_value2_", "StageValue2", 32},
    {"stage_value3_", "StageValue3", 32},
    {"stage_time_scale_", "StageTimeScale", 32},
    {"stage_duty_", "StageDuty", 32},
    {"stage_mode_", "StageMode", 32},
    {"trigger_delay_", "TriggerDelayMs", 32},
    {"trigger_width_", "TriggerWidthMs", 32},
    {"trigger_threshold_", "TriggerThreshold", 32},
    {"trigger_hysteresis_", "TriggerHysteresis", 32},
    {"trigger_policy_", "TriggerPolicy", 32},
    {"trigger_level_", "TriggerLevel", 32},
    {"capture_mode_", "CaptureMode", 32},
    {"capture_threshold_", "CaptureThreshold", 32},
    {"capture_hysteresis_", "CaptureHysteresis", 32},
    {"capture_gain_", "CaptureGain", 32},
    {"capture_offset_", "CaptureOffset", 32},
    {"capture_reset_value_", "CaptureResetValue", 32},
}};

// Doubles as the test for an indexed code: null means a fixed parameter or a code past the end of
// both tables. A non-null result points into a constant table and stays valid for the whole run.
const FamilyRow* family_of(std::uint8_t code) {
  if (code < kFirstParameterFamily || code >= kParameterCodeCount) return nullptr;
  // Code 172 gives 172 - 171 = 1, the partial_level_ row.
  return &kFamilies[code - kFirstParameterFamily];
}

// The first count Unicode scalar values of a text (a byte that is not UTF-8
// counts as one character).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  // Each step advances by the byte length of one character, so the cut never falls inside a
  // multi-byte sequence. A text shorter than count comes back whole.
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += base::decode_utf8(text, at).length;
  return text.substr(0, at);
}

// A plain range test is defined for any char, whereas std::isdigit must not be given the negative
// values that non-ASCII bytes take where char is signed.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A result of 0 means the code has no index, whether it is fixed or unknown.
std::uint8_t parameter_identity_bound(std::uint8_t code) {
  const FamilyRow* family = family_of(code);
  return family == nullptr ? 0 : family->bound;
}

bool is_within_bound(ParameterId id) {
  // Fixed parameters have to pass before the comparison, because their bound of 0 would reject any
  // index. For a unison family with bound 16, index 15 passes and index 16 fails.
  return !id.is_indexed() || id.index() < parameter_identity_bound(id.code());
}

// Gives the spelling that parse_parameter_identity reads back, provided the index is within its
// bound. Index 16 of unison_ratio_ would still yield unison_ratio_17, which parsing refuses.
std::string parameter_identity_name(ParameterId id) {
  if (const FamilyRow* family = family_of(id.code())) {
    // Indices count from 0 but names count from 1, padded to two digits: index 2 of partial_level_
    // becomes partial_level_03.
    return fmt::format("{}{:02}", family->prefix, static_cast<unsigned>(id.index()) + 1);
  }
  // Array indexing is unchecked here, so this relies on the id holding a code from one of the two
  // tables.
  return std::string(kFixed[id.code()].name);
}

// Matching is exact: case, padding and length all count, so partial_level_3 and partial_level_003
// are both refused.
base::Result<ParameterId, std::string> parse_parameter_identity(std::string_view text) {
  // Fixed names go first and are compared whole, so names with digits of their own, such as
  // band01, need no number parsing.
  for (std::size_t code = 0; code < kFixed.size(); ++code) {
    // The dereference relies on from_code accepting every fixed code without an index.
    if (kFixed[code].name == text) return *ParameterId::from_code(static_cast<std::uint8_t>(code));
  }
  for (std::size_t i = 0; i < kFamilies.size(); ++i) {
    const FamilyRow& family = kFamilies[i];
    // The length test keeps overlapping prefixes apart: partial_attack_curve_01 also starts with
    // partial_attack_, but is too long for that family. It also guarantees the two characters read
    // below exist.
    if (text.size() != family.prefix.size() + 2 || !text.starts_with(family.prefix)) continue;
    char tens = text[text.size() - 2];
    char ones = text[text.size() - 1];
    if (!is_digit(tens) || !is_digit(ones)) continue;
    int number = (tens - '0') * 10 + (ones - '0');
    // Prefixes are distinct, so no later family of the same length could match either, and the
    // search ends in the error. For unison_pan_, 00 and 17 are refused while 01 to 16 are
    // accepted.
    if (number == 0 || number > family.bound) break;
    // Undoes the offset of one used in names: segment_time_64 gives index 63.
    return *ParameterId::from_code(static_cast<std::uint8_t>(kFirstParameterFamily + i),
                                   static_cast<std::uint8_t>(number - 1));
  }
  // Quotes at most 64 characters of the input, so the message stays short however long the text
  // is.
  return base::unexpected(fmt::format("unknown parameter identity {}", first_characters(text, 64)));
}

// Accepts any code value, and one outside both tables gives an empty view. The views refer to
// string literals and never dangle.
std::string_view parameter_variant_name(std::uint8_t code) {
  if (const FamilyRow* family = family_of(code)) return family->variant;
  if (code < kFixed.size()) return kFixed[code].variant;
  return {};
}

// The index is printed from 0 and unpadded, unlike in the identity name, so partial_level_03
// renders as PartialLevel(2). The bound is not checked, which lets an out-of-range id still be
// displayed.
std::string render_parameter_identity(ParameterId id) {
  if (id.is_indexed()) {
    return fmt::format("{}({})", parameter_variant_name(id.code()), static_cast<unsigned>(id.index()));
  }
  return std::string(parameter_variant_name(id.code()));
}

}  // namespace velloran::synth
