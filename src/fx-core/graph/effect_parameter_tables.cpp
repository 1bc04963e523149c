/*
 * Supplies the fixed data behind the effect parameters: a spelling for each key, and rows of
 * range, default and smoothing time for each effect kind. Keys index the name list and kind tags
 * index the table list directly, so both lists must follow the order of their enums. A second copy
 * of the names, sorted during compilation, serves lookups from text by binary search. Everything
 * is constant, and callers receive views into it instead of copies.
 */
#include "fx-core/graph/effect_parameter.hpp"

#include <algorithm>
#include <array>
#include <utility>

// The parameter vocabulary and every kind's descriptor list, as data.

namespace velloran::fx {

namespace {

using K = EffectParameterKey;

// The position is the key's numeric value, so a name inserted in the middle shifts the meaning of
// all that follow. The same spellings are written as JSON keys and matched exactly on reading, so
// changing one changes which documents can be read. Too many names fail to compile, but too few
// would compile and leave empty names at the end.
constexpr std::string_view kKeyNames[kEffectParameterKeyCount] = {
    "level", "pan", "frequency", "gain_db", "q", "delay_ms", "feedback", "mix", "damping_hz", "slew_ms",
    "ping_pong", "decay", "damping", "predelay_ms", "width", "compressor_enabled", "threshold_db", "ratio",
    "attack_ms", "release_ms", "knee_db", "makeup_db", "ceiling", "peak_release_ms", "drive_db",
    "lfo_rate_hz", "depth", "spread", "voices", "base_delay_ms", "max_depth_ms", "left_delay_ms",
    "right_delay_ms", "crossfeed", "low_cut_hz", "high_cut_hz", "mod_depth_ms", "stereo_phase", "duck_db",
    "duck_release_ms", "decay_seconds", "room_size", "diffusion", "late_mix", "high_decay_ratio", "range_db",
    "detector_ms", "stereo_link", "listen_key", "split_mix", "attack_gain_db", "sustain_gain_db",
    "wave_shape", "pulse_width", "invert_wet", "bias", "saturation_shape", "drive_compensation", "left_beats",
    "right_beats", "cycle_beats", "stereo_offset_ms", "tank_diffusion", "rms_blend", "hold_ms",
    "program_release", "tap_spread_ms", "drift", "input_trim_db", "ceiling_dbtp", "release_link",
    "gain_contour", "low_crossover_hz", "high_crossover_hz", "listen_band", "low_threshold_db", "low_ratio",
    "low_attack_ms", "low_release_ms", "low_knee_db", "low_range_db", "low_makeup_db", "low_rms_blend",
    "low_detector_ms", "mid_threshold_db", "mid_ratio", "mid_attack_ms", "mid_release_ms", "mid_knee_db",
    "mid_range_db", "mid_makeup_db", "mid_rms_blend", "mid_detector_ms", "high_threshold_db", "high_ratio",
    "high_attack_ms", "high_release_ms", "high_knee_db", "high_range_db", "high_makeup_db", "high_rms_blend",
    "high_detector_ms", "hysteresis_db", "rotary_mode", "rotor_balance", "rotary_doppler", "horn_slow_hz",
    "horn_fast_hz", "horn_acceleration_ms", "horn_deceleration_ms", "drum_slow_hz", "drum_fast_hz",
    "drum_acceleration_ms", "drum_deceleration_ms", "mic_distance_m", "mic_angle_degrees",
    "rotary_directivity", "phaser_stages", "phaser_spread", "phaser_stereo_offset", "phaser_envelope",
    "early_width", "low_decay_ratio", "pattern_division", "pattern_feedback_tap", "pattern_feedback_low_hz",
    "tap_a_time", "tap_a_level", "tap_a_pan", "tap_b_time", "tap_b_level", "tap_b_pan", "tap_c_time",
    "tap_c_level", "tap_c_pan", "tap_d_time", "tap_d_level", "tap_d_pan", "tap_e_time", "tap_e_level",
    "tap_e_pan", "tap_f_time", "tap_f_level", "tap_f_pan", "tap_g_time", "tap_g_level", "tap_g_pan",
    "tap_h_time", "tap_h_level", "tap_h_pan", "drive_monitor", "low_drive_db", "low_drive_curve",
    "low_drive_mix", "low_drive_level_db", "low_transient_protect", "mid_drive_db", "mid_drive_curve",
    "mid_drive_mix", "mid_drive_level_db", "mid_transient_protect", "high_drive_db", "high_drive_curve",
    "high_drive_mix", "high_drive_level_db", "high_transient_protect", "resonance_low_hz",
    "resonance_high_hz", "resonance_prominence_db", "resonance_persistence_ms", "resonance_difference",
    "octave_dry", "octave_down_one", "octave_down_two", "octave_up", "octave_sub_color", "octave_upper_color",
    "octave_sub_cut_hz", "octave_wet_cutoff_hz", "tracking_low_hz", "tracking_high_hz", "tracking_confidence",
    "tracking_floor_db", "octave_glide_ms", "detune_dry", "detune_wet", "voice_a_detune", "voice_b_detune",
    "voice_a_delay_ms", "voice_a_level", "voice_a_pan", "voice_b_delay_ms", "voice_b_level", "voice_b_pan",
    "detune_drift_cents", "detune_protection", "detune_source", "tremolo_low_depth", "tremolo_high_depth",
    "tremolo_division", "tremolo_lamp_ms", "tremolo_band_phase", "tremolo_low_trim_db",
    "tremolo_high_trim_db", "tremolo_protection", "envelope_span", "envelope_morph", "envelope_direction",
    "envelope_body_hz", "envelope_contour", "image_bass_hz", "image_bass_slope", "mid_trim_db",
    "side_shelf_hz", "side_shelf_db", "image_monitor",
};

// Lets the rows begin with their key, although the descriptor holds it near its end. The braces
// fill the descriptor by position, so this order must track its members; minimum, maximum, default
// and smoothing are all doubles, and a swap among them would compile without complaint. The range
// is the one that holds before the resolver fits it to a sample rate.
constexpr EffectParameterDescriptor row(EffectParameterKey key, std::string_view label, std::string_view unit,
                                        double minimum, double maximum, double default_value, double smoothing_ms,
                                        bool whole_number) {
  return {label, unit, minimum, maximum, default_value, smoothing_ms, key, whole_number};
}

// One row per line: key, label, unit, minimum, maximum, default, smoothing ms, whole number.
constexpr EffectParameterDescriptor kGainParameters[] = {
    row(K::Level, "Level", "linear", 0, 4, 1, 10, false),
    row(K::Pan, "Stereo balance", "linear", -1, 1, 0, 10, false),
};
// One row serves the whole node, not one for each input, so a mixer's value list holds a single
// level. The unit is linear: 1 leaves the signal as it is and 4 is about +12 dB.
constexpr EffectParameterDescriptor kMixerParameters[] = {
    row(K::Level, "Level", "linear", 0, 4, 1, 10, false),
};
// The order is a contract with equalizer_settings, which reads frequency, gain and Q by position.
// For low-pass and high-pass modes describe_effect_parameters drops the gain row, so Q moves from
// index 2 to index 1. The 172800 Hz end is 0.45 times 384000, the highest accepted sample rate, so
// at lower rates it is the rate that sets the real end.
constexpr EffectParameterDescriptor kEqualizerParameters[] = {
    row(K::Frequency, "Frequency", "Hz", 20, 172800, 1000, 5, false),
    row(K::GainDb, "Gain", "dB", -24, 24, 0, 5, false),
    row(K::Q, "Q", "Q", 0.1, 24, 0.707, 5, false),
};
// The delay row is a template: describe_effect_parameters replaces its maximum with the node's
// maximum_delay_ms and caps the default to match, and the resolver raises its minimum from 0 to
// one sample. That minimum is tied to the DelayMs key, so other delay keys do not get it. Feedback
// ends at 0.98, short of the 1 at which a plain loop would no longer die away. Ping pong is a
// switch held as a number: 0.4 rounds to 0 and 0.5 to 1.
constexpr EffectParameterDescriptor kEchoParameters[] = {
    row(K::DelayMs, "Delay", "ms", 0, 5000, 350, 0, false),
    row(K::Feedback, "Feedback", "linear", 0, 0.98, 0.35, 15, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.25, 15, false),
    row(K::DampingHz, "Feedback lowpass", "Hz", 200, 172800, 4500, 5, false),
    row(K::SlewMs, "Delay time constant", "ms", 0, 5000, 80, 0, false),
    row(K::PingPong, "Ping pong", "boolean", 0, 1, 0, 0, true),
    row(K::StereoOffsetMs, "L/R offset", "ms", -100, 100, 0, 0, false),
    row(K::LowCutHz, "Wet low cut", "Hz", 0, 2400, 0, 0, false),
    row(K::HighCutHz, "Wet high cut", "Hz", 0, 20000, 0, 0, false),
    row(K::Width, "Wet stereo width", "linear", 0, 2, 1, 0, false),
};
// Decay here is a feedback factor, not a time, and it stops at 0.999 so that it stays below 1. The
// wet high cut ends at 20000 Hz, which holds at a 48000 Hz rate, where the limit is 21600, but
// drops to 19845 at 44100. The low cut's 2400 Hz lies under the limit at every accepted rate, the
// smallest being 3600.
constexpr EffectParameterDescriptor kReverbParameters[] = {
    row(K::Decay, "Feedback decay", "linear", 0, 0.999, 0.8, 10, false),
    row(K::Damping, "Damping", "linear", 0, 0.999, 0.4, 10, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.3, 10, false),
    row(K::PredelayMs, "Predelay", "ms", 0, 200, 20, 10, false),
    row(K::Diffusion, "Input diffusion", "linear", 0, 1, 1, 0, false),
    row(K::TankDiffusion, "Tank diffusion", "linear", 0, 1, 1, 0, false),
    row(K::LowCutHz, "Wet low cut", "Hz", 0, 2400, 0, 0, false),
    row(K::HighCutHz, "Wet high cut", "Hz", 0, 20000, 0, 0, false),
    row(K::Width, "Wet stereo width", "linear", 0, 2, 1, 0, false),
};
// The slope and monitor rows are choices kept as whole numbers with no smoothing, so a request of
// 1.5 for the monitor is stored as 2. The bass cutoff has no rate-dependent end, since 600 Hz is
// below Nyquist even at a rate of 8000. The side shelf does have one: at that rate its end falls
// from 12000 to 3600 Hz, which still leaves room for the default of 3500.
constexpr EffectParameterDescriptor kStereoWidthParameters[] = {
    row(K::Width, "Stereo width", "linear", 0, 2, 1, 10, false),
    row(K::ImageBassHz, "Bass mono cutoff", "Hz", 0, 600, 0, 14, false),
    row(K::ImageBassSlope, "Bass mono slope", "", 0, 1, 0, 0, true),
    row(K::MidTrimDb, "Mid trim", "dB", -24, 12, 0, 12, false),
    row(K::SideShelfHz, "Side shelf frequency", "Hz", 500, 12000, 3500, 14, false),
    row(K::SideShelfDb, "Side shelf gain", "dB", -12, 12, 0, 12, false),
    row(K::ImageMonitor, "Image monitor", "", 0, 2, 0, 0, true),
    row(K::GainDb, "Output trim", "dB", -24, 12, 0, 12, false),
};
// Units differ between rows: the threshold is in dBFS, but the ceiling is a linear amplitude,
// where the default 0.95 is about -0.45 dBFS and the minimum 0.01 is -40 dBFS. The two release
// times need two keys, ReleaseMs and PeakReleaseMs, because a key is what tells the rows of one
// kind apart.
constexpr EffectParameterDescriptor kLinkedBusDynamicsParameters[] = {
    row(K::CompressorEnabled, "Compressor", "boolean", 0, 1, 0, 0, true),
    row(K::ThresholdDb, "Threshold", "dBFS", -120, 0, -20, 0, false),
    row(K::Ratio, "Ratio", "ratio", 1, 100, 4, 0, false),
    row(K::AttackMs, "Attack", "ms", 0.01, 1000, 10, 0, false),
    row(K::ReleaseMs, "Compressor release", "ms", 1, 5000, 120, 0, false),
    row(K::KneeDb, "Knee", "dB", 0, 48, 6, 0, false),
    row(K::MakeupDb, "Makeup", "dB", -24, 48, 0, 0, false),
    row(K::Ceiling, "Sample ceiling", "linear", 0.01, 1, 0.95, 0, false),
    row(K::PeakReleaseMs, "Peak-guard release", "ms", 1, 5000, 60, 0, false),
};
// Threshold to makeup repeat the numbers of the linked bus table, but they are separate rows, so
// an edit in one does not reach the other. A range of 0 switches the reduction limit off instead
// of forbidding reduction; a request of -1 is clamped to 0 and so also means off. Mix is the one
// row with a smoothing time, and the rest carry 0.
constexpr EffectParameterDescriptor kCompressorParameters[] = {
    row(K::ThresholdDb, "Threshold", "dBFS", -120, 0, -20, 0, false),
    row(K::Ratio, "Ratio", "ratio", 1, 100, 4, 0, false),
    row(K::AttackMs, "Attack", "ms", 0.01, 1000, 10, 0, false),
    row(K::ReleaseMs, "Compressor release", "ms", 1, 5000, 120, 0, false),
    row(K::KneeDb, "Knee", "dB", 0, 48, 6, 0, false),
    row(K::MakeupDb, "Makeup", "dB", -24, 48, 0, 0, false),
    row(K::Mix, "Parallel dry/wet", "linear", 0, 1, 1, 10, false),
    row(K::LowCutHz, "Sidechain low cut", "Hz", 0, 3000, 0, 0, false),
    row(K::HighCutHz, "Sidechain high cut", "Hz", 0, 20000, 0, 0, false),
    row(K::DetectorMs, "RMS average", "ms", 1, 80, 12, 0, false),
    row(K::RmsBlend, "Peak/RMS blend", "linear", 0, 1, 0, 0, false),
    row(K::RangeDb, "Reduction limit (0 = off)", "dB", 0, 72, 0, 0, false),
    row(K::HoldMs, "Gain hold", "ms", 0, 500, 0, 0, false),
    row(K::ProgramRelease, "Program release", "linear", 0, 1, 0, 0, false),
    row(K::StereoLink, "Stereo link", "linear", 0, 1, 1, 0, false),
    row(K::ListenKey, "Listen to sidechain", "boolean", 0, 1, 0, 0, true),
};
// The input side is in decibels and the output side is linear, so equal numbers do not cancel: a
// drive of 60 dB is a gain of 1000, while the level can go no lower than 0 and no higher than 4,
// about +12 dB. To undo a drive of 6 dB the level has to be about 0.5.
constexpr EffectParameterDescriptor kSoftClipperParameters[] = {
    row(K::DriveDb, "Drive", "dB", -24, 60, 0, 0, false),
    row(K::Level, "Output gain", "linear", 0, 4, 1, 0, false),
};
// Voices is a count, so its whole-number flag matters: 2.5 becomes 3, and 0 is clamped to 1. Rows
// are clamped one by one and nothing here ties them together, so a base delay of 1 ms beside an
// excursion of 12 ms passes both ranges. Depth is a share from 0 to 1, while MaxDepthMs is a time.
constexpr EffectParameterDescriptor kChorusParameters[] = {
    row(K::Voices, "Voices", "voices", 1, 4, 3, 0, true),
    row(K::LfoRateHz, "LFO rate", "Hz", 0.01, 16, 0.8, 0, false),
    row(K::Depth, "Depth", "linear", 0, 1, 0.5, 0, false),
    row(K::Spread, "Voice phase spread", "linear", 0, 1, 0.7, 0, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.35, 0, false),
    row(K::BaseDelayMs, "Base delay", "ms", 1, 30, 14, 0, false),
    row(K::MaxDepthMs, "Maximum excursion", "ms", 0, 12, 6, 0, false),
};
// Feedback may be negative, and its size stays below 1 at both ends: a request of -1 is stored as
// -0.95. No row has a smoothing time or a rate-dependent end, so this range is the same at every
// accepted sample rate.
constexpr EffectParameterDescriptor kPhaserParameters[] = {
    row(K::LfoRateHz, "LFO rate", "Hz", 0.01, 16, 0.3, 0, false),
    row(K::Depth, "Depth", "linear", 0, 1, 0.8, 0, false),
    row(K::Feedback, "Feedback", "linear", -0.95, 0.95, 0.5, 0, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.6, 0, false),
};
// For the two beat rows 0 is a mode, not a zero-length delay: it hands the timing back to the
// millisecond rows, as the labels say. Those use LeftDelayMs and RightDelayMs, not DelayMs, so the
// resolver leaves their minimum at 1 ms, which is 8 samples at the lowest accepted rate. The
// feedback high cut follows the rate, and at 8000 Hz its default of 6500 is pulled down to 3600.
constexpr EffectParameterDescriptor kStereoDelayParameters[] = {
    row(K::LeftDelayMs, "Left delay", "ms", 1, 2000, 340, 0, false),
    row(K::RightDelayMs, "Right delay", "ms", 1, 2000, 435, 0, false),
    row(K::Feedback, "Feedback", "linear", 0, 0.97, 0.38, 15, false),
    row(K::Crossfeed, "Feedback crossfeed", "linear", 0, 1, 0.35, 15, false),
    row(K::LowCutHz, "Feedback low cut", "Hz", 0, 3000, 95, 15, false),
    row(K::HighCutHz, "Feedback high cut", "Hz", 200, 172800, 6500, 15, false),
    row(K::LfoRateHz, "Modulation rate", "Hz", 0.02, 8, 0.4, 25, false),
    row(K::ModDepthMs, "Modulation depth", "ms", 0, 6, 0.22, 25, false),
    row(K::StereoPhase, "Right modulation phase", "°", 0, 180, 90, 25, false),
    row(K::DuckDb, "Ducking depth", "dB", 0, 30, 0, 15, false),
    row(K::DuckReleaseMs, "Ducking recovery", "ms", 20, 2000, 250, 15, false),
    row(K::Width, "Wet stereo width", "linear", 0, 2, 1, 15, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.25, 15, false),
    row(K::LeftBeats, "Left time in beats (0 = ms)", "beats", 0, 4, 0, 0, false),
    row(K::RightBeats, "Right time in beats (0 = ms)", "beats", 0, 4, 0, 0, false),
};
// Decay is given in seconds and so uses DecaySeconds, not the 0 to 0.999 factor that
// kReverbParameters keeps under Decay; the two values cannot be exchanged. The high-band ratio
// ends at 1 here, while the acoustic room lets the same key reach 2. Both 172800 Hz ends are
// placeholders for the rate limit, 21600 Hz at a rate of 48000.
constexpr EffectParameterDescriptor kRoomReverbParameters[] = {
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.25, 15, false),
    row(K::PredelayMs, "Predelay", "ms", 0, 250, 16, 45, false),
    row(K::DecaySeconds, "Decay time (RT60)", "s", 0.15, 20, 2.1, 45, false),
    row(K::RoomSize, "Room size", "ratio", 0.5, 2, 1, 90, false),
    row(K::Diffusion, "Diffusion", "linear", 0, 1, 0.78, 30, false),
    row(K::LateMix, "Early/late balance", "linear", 0, 1, 0.76, 25, false),
    row(K::HighDecayRatio, "High-band decay ratio", "ratio", 0.1, 1, 0.48, 45, false),
    row(K::DampingHz, "Decay crossover", "Hz", 200, 172800, 3900, 45, false),
    row(K::LowCutHz, "Wet low cut", "Hz", 0, 3000, 80, 25, false),
    row(K::HighCutHz, "Wet high cut", "Hz", 200, 172800, 10500, 25, false),
    row(K::Width, "Wet stereo width", "linear", 0, 2, 1, 15, false),
    row(K::LfoRateHz, "Modulation rate", "Hz", 0.02, 4, 0.62, 25, false),
    row(K::ModDepthMs, "Modulation depth", "ms", 0, 2, 0.15, 30, false),
};
// The frequency starts at 650 Hz, well under 3600, the smallest end the resolver can produce, so
// the fitted range is never inverted. Its default of 7000 holds from a rate of 16000 up, where the
// limit is 7200, and is lowered at 8000. The listen switch has a 5 ms smoothing time although it
// is whole; in the compressor the same key has 0.
constexpr EffectParameterDescriptor kDeEsserParameters[] = {
    row(K::Frequency, "Sibilance frequency", "Hz", 650, 172800, 7000, 18, false),
    row(K::Q, "Sibilance Q", "Q", 0.25, 10, 1.8, 18, false),
    row(K::ThresholdDb, "Threshold", "dBFS", -90, 0, -25, 12, false),
    row(K::Ratio, "Ratio", "ratio", 1, 40, 5, 12, false),
    row(K::RangeDb, "Maximum reduction", "dB", 0, 36, 10, 12, false),
    row(K::AttackMs, "Attack", "ms", 0.1, 100, 1.5, 12, false),
    row(K::ReleaseMs, "Release", "ms", 5, 1000, 60, 15, false),
    row(K::KneeDb, "Knee", "dB", 0, 24, 6, 12, false),
    row(K::DetectorMs, "RMS detector time", "ms", 0.3, 40, 3, 12, false),
    row(K::StereoLink, "Stereo link", "linear", 0, 1, 1, 12, false),
    row(K::SplitMix, "Split-band blend", "linear", 0, 1, 1, 12, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 1, 12, false),
    row(K::ListenKey, "Listen to sidechain", "boolean", 0, 1, 0, 5, true),
};
// Two keys are reused under other labels: AttackMs holds the fast detector time and ReleaseMs the
// slow one, so their numbers should not be compared with those of a compressor. The fast range
// ends at 15 ms and the slow one starts at 20, which keeps the fast detector the quicker of the
// two for every pair of settings.
constexpr EffectParameterDescriptor kTransientShaperParameters[] = {
    row(K::AttackGainDb, "Attack gain", "dB", -18, 18, 4, 15, false),
    row(K::SustainGainDb, "Sustain gain", "dB", -18, 18, 0, 15, false),
    row(K::AttackMs, "Fast detector time", "ms", 0.15, 15, 1.8, 15, false),
    row(K::ReleaseMs, "Slow detector time", "ms", 20, 350, 45, 15, false),
    row(K::StereoLink, "Stereo link", "linear", 0, 1, 1, 15, false),
    row(K::LowCutHz, "Detector low cut", "Hz", 0, 3000, 0, 15, false),
    row(K::GainDb, "Output gain", "dB", -24, 12, 0, 15, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 1, 15, false),
};
// CycleBeats at 0 leaves the speed to the rate in Hz, so 0 must stay inside its range and be its
// default for the Hz row to count. Symmetry runs from 0.1 to 0.9, because at 0 or 1 one part of
// the cycle would have no length left.
constexpr EffectParameterDescriptor kStereoTremoloParameters[] = {
    row(K::LfoRateHz, "Modulation rate", "Hz", 0.02, 30, 3.8, 20, false),
    row(K::Depth, "Depth", "linear", 0, 1, 0.55, 20, false),
    row(K::WaveShape, "Waveform shape", "linear", 0, 1, 0, 20, false),
    row(K::PulseWidth, "Waveform symmetry", "ratio", 0.1, 0.9, 0.5, 20, false),
    row(K::StereoPhase, "Right modulation phase", "°", 0, 180, 0, 20, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 1, 15, false),
    row(K::CycleBeats, "Cycle in beats (0 = Hz)", "beats", 0, 8, 0, 0, false),
};
// Matches the tremolo table row for row except in two places: the default rate is 0.8 Hz instead
// of 3.8, and index 4 holds the stereo balance where the tremolo has its right-channel phase. Code
// that reads values by position can therefore share every index but that one.
constexpr EffectParameterDescriptor kAutoPanParameters[] = {
    row(K::LfoRateHz, "Modulation rate", "Hz", 0.02, 30, 0.8, 20, false),
    row(K::Depth, "Depth", "linear", 0, 1, 0.55, 20, false),
    row(K::WaveShape, "Waveform shape", "linear", 0, 1, 0, 20, false),
    row(K::PulseWidth, "Waveform symmetry", "ratio", 0.1, 0.9, 0.5, 20, false),
    row(K::Pan, "Stereo balance", "linear", -1, 1, 0, 10, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 1, 15, false),
    row(K::CycleBeats, "Cycle in beats (0 = Hz)", "beats", 0, 8, 0, 0, false),
};
// Feedback goes to 0.95 in both directions, so either sign stays short of 1. Base delay and
// modulation depth are clamped separately, and a base of 0.4 ms with a depth of 8 ms is within
// range. The invert switch is rounded to 0 or 1 when the value is accepted, before its 15 ms of
// smoothing comes into play.
constexpr EffectParameterDescriptor kFlangerParameters[] = {
    row(K::LfoRateHz, "Modulation rate", "Hz", 0.02, 8, 0.24, 25, false),
    row(K::BaseDelayMs, "Base delay", "ms", 0.4, 12, 3.8, 50, false),
    row(K::ModDepthMs, "Modulation depth", "ms", 0, 8, 2.9, 50, false),
    row(K::Feedback, "Feedback", "linear", -0.95, 0.95, 0.5, 25, false),
    row(K::DampingHz, "Feedback lowpass", "Hz", 200, 172800, 7000, 25, false),
    row(K::StereoPhase, "Right modulation phase", "°", 0, 180, 90, 25, false),
    row(K::InvertWet, "Invert wet signal", "boolean", 0, 1, 0, 15, true),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.5, 15, false),
};
// The low cut can go up to 3000 Hz and the high cut down to 1000, so the ranges overlap and this
// table does not keep the two in order. At a rate of 32000 the high cut's default of 18000 drops
// to 14400. The 42 frames of latency of this kind are fixed by its tag, and no row here changes
// them.
constexpr EffectParameterDescriptor kSaturationParameters[] = {
    row(K::DriveDb, "Drive", "dB", -12, 36, 7, 12, false),
    row(K::Bias, "Bias", "linear", -0.65, 0.65, 0, 15, false),
    row(K::SaturationShape, "Saturation curve", "linear", 0, 1, 0.25, 15, false),
    row(K::LowCutHz, "Wet low cut", "Hz", 0, 3000, 15, 20, false),
    row(K::HighCutHz, "Wet high cut", "Hz", 1000, 172800, 18000, 20, false),
    row(K::DriveCompensation, "Drive compensation", "linear", 0, 1, 0.45, 12, false),
    row(K::GainDb, "Output gain", "dB", -30, 18, 0, 12, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 1, 15, false),
};
// GainDb is the gain of the wet signal here, while the saturation table uses the same key for the
// output, so its meaning has to be taken from the kind. The ends of base delay, tap spread and
// excursion are 48, 18 and 12 ms; a line that must hold all three added together needs 78 ms. No
// row has a smoothing time.
constexpr EffectParameterDescriptor kStereoChorusParameters[] = {
    row(K::Voices, "Voices", "voices", 1, 4, 3, 0, true),
    row(K::LfoRateHz, "Modulation rate", "Hz", 0.02, 12, 0.65, 0, false),
    row(K::ModDepthMs, "Modulation excursion", "ms", 0, 12, 3.2, 0, false),
    row(K::BaseDelayMs, "Base delay", "ms", 2, 48, 9, 0, false),
    row(K::TapSpreadMs, "Tap spread", "ms", 0, 18, 7, 0, false),
    row(K::Spread, "Voice phase spread", "linear", 0, 1, 0.9, 0, false),
    row(K::StereoPhase, "Right modulation phase", "°", 0, 180, 110, 0, false),
    row(K::WaveShape, "Sine/triangle blend", "linear", 0, 1, 0, 0, false),
    row(K::Drift, "Modulation drift", "linear", 0, 1, 0.18, 0, false),
    row(K::LowCutHz, "Wet low cut", "Hz", 0, 2400, 120, 0, false),
    row(K::HighCutHz, "Wet high cut", "Hz", 0, 20000, 9600, 0, false),
    row(K::Width, "Wet stereo width", "linear", 0, 2, 1, 0, false),
    row(K::GainDb, "Wet gain", "dB", -18, 12, 0, 0, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.36, 0, false),
    row(K::CycleBeats, "Cycle in beats (0 = Hz)", "beats", 0, 16, 0, 0, false),
};
// The ceiling is in decibels, unlike the linear ceiling of the linked bus table: the default of -1
// is about 0.891 in amplitude. There is no row for lookahead, because effect_kind_latency gives
// this kind a constant 384 frames, 8 ms at 48000 Hz. Changing a parameter therefore never calls
// for a new latency plan.
constexpr EffectParameterDescriptor kTruePeakLimiterParameters[] = {
    row(K::InputTrimDb, "Input trim", "dB", -24, 24, 0, 0, false),
    row(K::CeilingDbtp, "True-peak ceiling", "dBTP", -24, 0, -1, 0, false),
    row(K::ReleaseMs, "Limiter release", "ms", 5, 500, 75, 15, false),
    row(K::HoldMs, "Gain hold", "ms", 0, 200, 0, 0, false),
    row(K::ProgramRelease, "Program release", "linear", 0, 1, 0.35, 15, false),
    row(K::GainContour, "Gain contour", "linear", 0, 1, 0.65, 15, false),
    row(K::StereoLink, "Transient link", "linear", 0, 1, 1, 15, false),
    row(K::ReleaseLink, "Release link", "linear", 0, 1, 1, 15, false),
};
// RangeDb carries a sign here, from -18 to 18 with a default of -6, while the compressor, de-esser
// and expander use the same key for an amount that starts at 0. Code shared between the kinds must
// not assume that it is positive. The frequency end of 20000 Hz falls to 19845 at a rate of 44100.
constexpr EffectParameterDescriptor kDynamicEqualizerParameters[] = {
    row(K::Frequency, "Frequency", "Hz", 20, 20000, 2800, 12, false),
    row(K::Q, "Q", "Q", 0.35, 24, 2, 12, false),
    row(K::GainDb, "Static gain", "dB", -18, 18, 0, 12, false),
    row(K::RangeDb, "Dynamic range", "dB", -18, 18, -6, 12, false),
    row(K::ThresholdDb, "Threshold", "dBFS", -84, 0, -24, 12, false),
    row(K::Ratio, "Ratio", "ratio", 1, 20, 2.5, 12, false),
    row(K::KneeDb, "Knee", "dB", 0, 24, 6, 12, false),
    row(K::AttackMs, "Attack time", "ms", 0.1, 200, 8, 12, false),
    row(K::ReleaseMs, "Release time", "ms", 5, 2000, 110, 12, false),
    row(K::RmsBlend, "Peak/RMS blend", "linear", 0, 1, 1, 12, false),
    row(K::DetectorMs, "RMS detector time", "ms", 0.5, 100, 12, 12, false),
    row(K::StereoLink, "Stereo link", "linear", 0, 1, 1, 12, false),
    row(K::ListenKey, "Listen to sidechain", "boolean", 0, 1, 0, 5, true),
};
// Five shared rows come first, then nine for each band in one fixed order, from threshold to RMS
// time. The low band starts at index 5, mid at 14 and high at 23, so a row added to one band alone
// would break the stride of 9. The crossover ranges overlap from 80 to 18000 Hz and are clamped
// one by one, so a low crossover above the high one passes this table.
constexpr EffectParameterDescriptor kMultibandCompressorParameters[] = {
    row(K::LowCrossoverHz, "Low crossover", "Hz", 30, 18000, 180, 24, false),
    row(K::HighCrossoverHz, "High crossover", "Hz", 80, 20000, 2800, 24, false),
    row(K::Mix, "Parallel mix", "linear", 0, 1, 1, 12, false),
    row(K::StereoLink, "Stereo link", "linear", 0, 1, 1, 12, false),
    row(K::ListenBand, "Solo band", "band", 0, 3, 0, 0, true),
    row(K::LowThresholdDb, "Low threshold", "dBFS", -80, 0, -24, 12, false),
    row(K::LowRatio, "Low ratio", "ratio", 1, 20, 2.5, 12, false),
    row(K::LowAttackMs, "Low attack", "ms", 0.1, 250, 24, 12, false),
    row(K::LowReleaseMs, "Low release", "ms", 5, 2500, 160, 12, false),
    row(K::LowKneeDb, "Low knee", "dB", 0, 24, 6, 12, false),
    row(K::LowRangeDb, "Low reduction cap", "dB", 0, 36, 12, 12, false),
    row(K::LowMakeupDb, "Low makeup", "dB", -18, 18, 0, 12, false),
    row(K::LowRmsBlend, "Low RMS blend", "linear", 0, 1, 0.8, 12, false),
    row(K::LowDetectorMs, "Low RMS time", "ms", 0.5, 100, 18, 12, false),
    row(K::MidThresholdDb, "Mid threshold", "dBFS", -80, 0, -22, 12, false),
    row(K::MidRatio, "Mid ratio", "ratio", 1, 20, 2, 12, false),
    row(K::MidAttackMs, "Mid attack", "ms", 0.1, 250, 12, 12, false),
    row(K::MidReleaseMs, "Mid release", "ms", 5, 2500, 110, 12, false),
    row(K::MidKneeDb, "Mid knee", "dB", 0, 24, 6, 12, false),
    row(K::MidRangeDb, "Mid reduction cap", "dB", 0, 36, 12, 12, false),
    row(K::MidMakeupDb, "Mid makeup", "dB", -18, 18, 0, 12, false),
    row(K::MidRmsBlend, "Mid RMS blend", "linear", 0, 1, 0.8, 12, false),
    row(K::MidDetectorMs, "Mid RMS time", "ms", 0.5, 100, 12, 12, false),
    row(K::HighThresholdDb, "High threshold", "dBFS", -80, 0, -26, 12, false),
    row(K::HighRatio, "High ratio", "ratio", 1, 20, 2.5, 12, false),
    row(K::HighAttackMs, "High attack", "ms", 0.1, 250, 4, 12, false),
    row(K::HighReleaseMs, "High release", "ms", 5, 2500, 75, 12, false),
    row(K::HighKneeDb, "High knee", "dB", 0, 24, 6, 12, false),
    row(K::HighRangeDb, "High reduction cap", "dB", 0, 36, 12, 12, false),
    row(K::HighMakeupDb, "High makeup", "dB", -18, 18, 0, 12, false),
    row(K::HighRmsBlend, "High RMS blend", "linear", 0, 1, 0.65, 12, false),
    row(K::HighDetectorMs, "High RMS time", "ms", 0.5, 100, 6, 12, false),
};
// This is the one AttackMs row that reaches 0, so a time of zero has to be expected;
// time_constant_coefficients would turn it into a coefficient of 1. Lookahead is a property of the
// kind and not a row, since the latency plan depends on it. The sidechain low cut ends at 18000
// Hz, but at a rate of 8000 the resolver brings it down to 3600.
constexpr EffectParameterDescriptor kExpanderParameters[] = {
    row(K::ThresholdDb, "Threshold", "dBFS", -96, 0, -40, 12, false),
    row(K::Ratio, "Expansion ratio", "ratio", 1, 20, 3, 12, false),
    row(K::KneeDb, "Knee", "dB", 0, 24, 6, 12, false),
    row(K::RangeDb, "Max attenuation", "dB", 0, 96, 30, 12, false),
    row(K::HysteresisDb, "Hysteresis", "dB", 0, 24, 4, 12, false),
    row(K::AttackMs, "Attack time", "ms", 0, 120, 0.8, 12, false),
    row(K::HoldMs, "Hold", "ms", 0, 1000, 25, 0, false),
    row(K::ReleaseMs, "Release time", "ms", 5, 2000, 90, 12, false),
    row(K::PeakReleaseMs, "Peak decay", "ms", 0.5, 180, 12, 12, false),
    row(K::RmsBlend, "Peak/RMS blend", "linear", 0, 1, 0.25, 12, false),
    row(K::DetectorMs, "RMS detector time", "ms", 0.5, 150, 10, 12, false),
    row(K::LowCutHz, "Sidechain low cut", "Hz", 0, 18000, 80, 0, false),
    row(K::HighCutHz, "Sidechain high cut", "Hz", 0, 20000, 0, 0, false),
    row(K::StereoLink, "Stereo link", "linear", 0, 1, 1, 12, false),
    row(K::ListenKey, "Listen to sidechain", "boolean", 0, 1, 0, 0, true),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 1, 12, false),
};
// For both rotors the slow range ends at 2.5 Hz, exactly where the fast range begins, so slow can
// equal fast but never pass it. Acceleration and deceleration are separate rows, and by default
// slowing down takes longer: 480 against 270 ms for the horn, 1900 against 1250 for the drum. The
// mic distance starts at 0.28 m, which keeps it away from zero.
constexpr EffectParameterDescriptor kRotarySpeakerParameters[] = {
    row(K::RotaryMode, "Rotor speed", "mode", 0, 2, 0, 0, true),
    row(K::RotorBalance, "Drum / horn balance", "linear", -1, 1, 0, 16, false),
    row(K::RotaryDoppler, "Doppler", "linear", 0, 1, 1, 25, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 1, 18, false),
    row(K::HornSlowHz, "Horn slow speed", "Hz", 0.1, 2.5, 0.88, 0, false),
    row(K::HornFastHz, "Horn fast speed", "Hz", 2.5, 12, 6.65, 0, false),
    row(K::HornAccelerationMs, "Horn acceleration", "ms", 30, 6000, 270, 0, false),
    row(K::HornDecelerationMs, "Horn deceleration", "ms", 30, 6000, 480, 0, false),
    row(K::DrumSlowHz, "Drum slow speed", "Hz", 0.1, 2.5, 0.68, 0, false),
    row(K::DrumFastHz, "Drum fast speed", "Hz", 2.5, 12, 5.95, 0, false),
    row(K::DrumAccelerationMs, "Drum acceleration", "ms", 30, 8000, 1250, 0, false),
    row(K::DrumDecelerationMs, "Drum deceleration", "ms", 30, 8000, 1900, 0, false),
    row(K::LowCrossoverHz, "Cabinet crossover", "Hz", 250, 2400, 800, 18, false),
    row(K::MicDistanceM, "Mic distance", "m", 0.28, 2.4, 0.62, 38, false),
    row(K::MicAngleDegrees, "Mic angle", "degrees", 0, 180, 100, 24, false),
    row(K::RotaryDirectivity, "Directivity", "linear", 0, 1, 0.82, 20, false),
    row(K::HighCutHz, "Cabinet high cut", "Hz", 1600, 20000, 14000, 18, false),
    row(K::GainDb, "Wet trim", "dB", -18, 12, 0, 16, false),
};
// Pitch-like rows use different units: the stage spread is in octaves, where 0.45 is a frequency
// factor of about 1.37 and 3 a factor of 8, while the stereo offset is in semitones, where 12 is a
// factor of 2. Regeneration ends at 0.88 in both directions, tighter than the 0.95 of
// kPhaserParameters. At a rate of 8000 the sweep center can reach 3600 Hz instead of 6000.
constexpr EffectParameterDescriptor kStereoPhaserParameters[] = {
    row(K::LfoRateHz, "Modulation rate", "Hz", 0.05, 12, 0.45, 24, false),
    row(K::Depth, "Sweep depth", "linear", 0, 1, 0.65, 24, false),
    row(K::Feedback, "Regeneration", "linear", -0.88, 0.88, 0.35, 16, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.5, 16, false),
    row(K::PhaserStages, "Stages", "count", 0, 3, 1, 0, true),
    row(K::Frequency, "Sweep center", "Hz", 80, 6000, 870, 22, false),
    row(K::WaveShape, "Sine–triangle", "linear", 0, 1, 0.18, 22, false),
    row(K::CycleBeats, "Cycle in beats", "beats", 0, 16, 0, 0, false),
    row(K::PhaserSpread, "Stage spread", "octaves", 0, 3, 0.45, 24, false),
    row(K::StereoPhase, "Stereo phase", "degrees", 0, 180, 78, 24, false),
    row(K::PhaserStereoOffset, "Stereo offset", "semitones", -12, 12, 0, 24, false),
    row(K::DampingHz, "Feedback damping", "Hz", 180, 18000, 6400, 20, false),
    row(K::LowCutHz, "Bass protection", "Hz", 0, 800, 0, 18, false),
    row(K::GainDb, "Wet trim", "dB", -12, 12, 0, 18, false),
    row(K::PhaserEnvelope, "Envelope blend", "linear", -1, 1, 0, 24, false),
    row(K::ReleaseMs, "Envelope release", "ms", 25, 900, 165, 24, false),
};
// The bass crossover ends at 700 Hz and the treble crossover starts at 1100, so the two can never
// swap places, even when a rate of 8000 lowers the treble end to 3600. Both decay ratios may go
// above 1, up to 2. Predelay and room size carry no smoothing time, whereas the same keys in the
// room reverb have 45 and 90 ms.
constexpr EffectParameterDescriptor kAcousticRoomParameters[] = {
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.25, 18, false),
    row(K::DecaySeconds, "Mid decay (RT60)", "s", 0.15, 16, 1.5, 38, false),
    row(K::PredelayMs, "Predelay", "ms", 0, 250, 18, 0, false),
    row(K::RoomSize, "Room size", "linear", 0.5, 2, 0.92, 0, false),
    row(K::EarlyWidth, "Reflection width", "linear", 0, 2, 0.72, 22, false),
    row(K::LateMix, "Early/late balance", "linear", 0, 1, 0.68, 22, false),
    row(K::Diffusion, "Diffusion", "linear", 0, 1, 0.75, 24, false),
    row(K::Width, "Tail width", "linear", 0, 2, 1.18, 22, false),
    row(K::LfoRateHz, "Modulation rate", "Hz", 0.02, 4, 0.46, 24, false),
    row(K::ModDepthMs, "Modulation depth", "ms", 0, 2, 0.2, 24, false),
    row(K::LowDecayRatio, "Bass decay ratio", "linear", 0.2, 2, 0.82, 38, false),
    row(K::LowCrossoverHz, "Bass crossover", "Hz", 60, 700, 225, 32, false),
    row(K::HighDecayRatio, "Treble decay ratio", "linear", 0.2, 2, 0.55, 38, false),
    row(K::HighCrossoverHz, "Treble crossover", "Hz", 1100, 14000, 4100, 32, false),
    row(K::LowCutHz, "Wet low cut", "Hz", 0, 1800, 95, 22, false),
    row(K::HighCutHz, "Wet high cut", "Hz", 900, 20000, 9800, 22, false),
    row(K::DuckDb, "Ducking depth", "dB", 0, 24, 4, 22, false),
    row(K::DuckReleaseMs, "Ducking recovery", "ms", 30, 1800, 230, 24, false),
};
// Fourteen shared rows are followed by three for each tap, in the order time, level, pan, so tap A
// starts at index 14 and tap H at 35. A tap's time is a factor: against the default base of 360
// ms, 0.5 means 180 ms, and the two ends together make 1500 * 4 = 6000 ms. Taps E to H default to
// level 0, so they add nothing until raised. The feedback tap's 0 to 7 covers the eight taps.
constexpr EffectParameterDescriptor kPatternDelayParameters[] = {
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.3, 18, false),
    row(K::BaseDelayMs, "Base time", "ms", 20, 1500, 360, 0, false),
    row(K::PatternDivision, "Timing division", "count", 0, 7, 0, 0, true),
    row(K::Feedback, "Feedback", "linear", 0, 0.94, 0.28, 22, false),
    row(K::PatternFeedbackTap, "Feedback tap", "count", 0, 7, 2, 0, true),
    row(K::Crossfeed, "Crossfeed", "linear", 0, 1, 0.25, 22, false),
    row(K::PatternFeedbackLowHz, "Feedback low cut", "Hz", 0, 1500, 90, 0, false),
    row(K::DampingHz, "Feedback high cut", "Hz", 0, 20000, 6600, 0, false),
    row(K::LowCutHz, "Wet low cut", "Hz", 0, 1800, 70, 0, false),
    row(K::HighCutHz, "Wet high cut", "Hz", 0, 20000, 0, 0, false),
    row(K::DuckDb, "Ducking depth", "dB", 0, 24, 3, 22, false),
    row(K::DuckReleaseMs, "Ducking recovery", "ms", 30, 1800, 190, 24, false),
    row(K::Width, "Stereo width", "linear", 0, 2, 1, 0, false),
    row(K::GainDb, "Wet trim", "dB", -18, 6, -1.5, 18, false),
    row(K::TapATime, "A time factor", "×", 0.125, 4, 0.5, 0, false),
    row(K::TapALevel, "A level", "linear", 0, 1, 0.84, 18, false),
    row(K::TapAPan, "A pan", "linear", -1, 1, -0.6, 18, false),
    row(K::TapBTime, "B time factor", "×", 0.125, 4, 0.75, 0, false),
    row(K::TapBLevel, "B level", "linear", 0, 1, 0.39, 18, false),
    row(K::TapBPan, "B pan", "linear", -1, 1, 0.65, 18, false),
    row(K::TapCTime, "C time factor", "×", 0.125, 4, 1, 0, false),
    row(K::TapCLevel, "C level", "linear", 0, 1, 0.53, 18, false),
    row(K::TapCPan, "C pan", "linear", -1, 1, 0, 18, false),
    row(K::TapDTime, "D time factor", "×", 0.125, 4, 1.5, 0, false),
    row(K::TapDLevel, "D level", "linear", 0, 1, 0.26, 18, false),
    row(K::TapDPan, "D pan", "linear", -1, 1, 0.8, 18, false),
    row(K::TapETime, "E time factor", "×", 0.125, 4, 2, 0, false),
    row(K::TapELevel, "E level", "linear", 0, 1, 0, 18, false),
    row(K::TapEPan, "E pan", "linear", -1, 1, -0.7, 18, false),
    row(K::TapFTime, "F time factor", "×", 0.125, 4, 2.5, 0, false),
    row(K::TapFLevel, "F level", "linear", 0, 1, 0, 18, false),
    row(K::TapFPan, "F pan", "linear", -1, 1, 0.65, 18, false),
    row(K::TapGTime, "G time factor", "×", 0.125, 4, 3, 0, false),
    row(K::TapGLevel, "G level", "linear", 0, 1, 0, 18, false),
    row(K::TapGPan, "G pan", "linear", -1, 1, -0.45, 18, false),
    row(K::TapHTime, "H time factor", "×", 0.125, 4, 4, 0, false),
    row(K::TapHLevel, "H level", "linear", 0, 1, 0, 18, false),
    row(K::TapHPan, "H pan", "linear", -1, 1, 0.35, 18, false),
};
// Six shared rows come first, then five for each band: drive, curve, mix, level and protection,
// starting at index 6, 11 and 16. The curves are whole-number choices without smoothing, since a
// value between two curves has no meaning, and their defaults differ: 0, 1 and 2 from low to high.
// The crossover rows repeat those of the multiband compressor, overlap included.
constexpr EffectParameterDescriptor kHarmonicDriveParameters[] = {
    row(K::LowCrossoverHz, "Low crossover", "Hz", 30, 18000, 180, 24, false),
    row(K::HighCrossoverHz, "High crossover", "Hz", 80, 20000, 2800, 24, false),
    row(K::Mix, "Parallel mix", "linear", 0, 1, 1, 12, false),
    row(K::GainDb, "Output gain", "dB", -18, 18, 0, 12, false),
    row(K::DriveCompensation, "Drive compensation", "linear", 0, 1, 0.55, 18, false),
    row(K::DriveMonitor, "Drive monitor", "choice", 0, 4, 0, 0, true),
    row(K::LowDriveDb, "Low drive", "dB", 0, 36, 3, 14, false),
    row(K::LowDriveCurve, "Low drive curve", "choice", 0, 2, 0, 0, true),
    row(K::LowDriveMix, "Low drive mix", "linear", 0, 1, 0.22, 12, false),
    row(K::LowDriveLevelDb, "Low band level", "dB", -18, 18, 0, 12, false),
    row(K::LowTransientProtect, "Low transient protection", "linear", 0, 1, 0.3, 16, false),
    row(K::MidDriveDb, "Mid drive", "dB", 0, 36, 8, 14, false),
    row(K::MidDriveCurve, "Mid drive curve", "choice", 0, 2, 1, 0, true),
    row(K::MidDriveMix, "Mid drive mix", "linear", 0, 1, 0.45, 12, false),
    row(K::MidDriveLevelDb, "Mid band level", "dB", -18, 18, 0, 12, false),
    row(K::MidTransientProtect, "Mid transient protection", "linear", 0, 1, 0.4, 16, false),
    row(K::HighDriveDb, "High drive", "dB", 0, 36, 4, 14, false),
    row(K::HighDriveCurve, "High drive curve", "choice", 0, 2, 2, 0, true),
    row(K::HighDriveMix, "High drive mix", "linear", 0, 1, 0.2, 12, false),
    row(K::HighDriveLevelDb, "High band level", "dB", -18, 18, 0, 12, false),
    row(K::HighTransientProtect, "High transient protection", "linear", 0, 1, 0.2, 16, false),
};
// The two detection keys use the smaller rate factor of 0.42. At 48000 Hz that allows 20160, so
// the written ends of 10000 and 12500 hold; at 8000 it allows 3360, and the upper default of 5800
// drops to that. The ranges overlap between 300 and 10000 Hz, so this table does not keep the
// lower bound under the upper one.
constexpr EffectParameterDescriptor kResonanceSuppressorParameters[] = {
    row(K::ResonanceLowHz, "Detection low", "Hz", 90, 10000, 1400, 24, false),
    row(K::ResonanceHighHz, "Detection high", "Hz", 300, 12500, 5800, 24, false),
    row(K::RangeDb, "Maximum cut", "dB", 0, 18, 10, 10, false),
    row(K::ResonanceProminenceDb, "Peak prominence", "dB", 3, 30, 9, 14, false),
    row(K::ThresholdDb, "Detector floor", "dBFS", -75, -12, -48, 14, false),
    row(K::Q, "Notch Q", "Q", 3, 26, 14, 18, false),
    row(K::ResonancePersistenceMs, "Peak persistence", "ms", 0, 100, 18, 14, false),
    row(K::AttackMs, "Attack", "ms", 1, 120, 7, 18, false),
    row(K::ReleaseMs, "Release", "ms", 8, 1200, 100, 18, false),
    row(K::Mix, "Parallel mix", "linear", 0, 1, 1, 12, false),
    row(K::ResonanceDifference, "Difference listen", "boolean", 0, 1, 0, 0, true),
};
// Four independent levels take the place of a dry/wet mix, so nothing here keeps their sum near 1:
// with all of them at 1.5 it is 6. The tracking bounds have no rate-dependent end, as 440 Hz is
// far below Nyquist at every accepted rate, but the voice cutoff does and falls from 8000 to 3600
// at a rate of 8000. The tracking ranges overlap from 65 to 210 Hz.
constexpr EffectParameterDescriptor kOctaveSynthParameters[] = {
    row(K::OctaveDry, "Dry level", "linear", 0, 1.5, 1, 8, false),
    row(K::OctaveDownOne, "One octave down", "linear", 0, 1.5, 0.55, 8, false),
    row(K::OctaveDownTwo, "Two octaves down", "linear", 0, 1.5, 0.2, 8, false),
    row(K::OctaveUp, "One octave up", "linear", 0, 1.5, 0, 8, false),
    row(K::OctaveSubColor, "Sub color", "linear", 0, 1, 0.28, 12, false),
    row(K::OctaveUpperColor, "Upper color", "linear", 0, 1, 0.38, 12, false),
    row(K::OctaveSubCutHz, "Subsonic cut", "Hz", 0, 60, 18, 18, false),
    row(K::OctaveWetCutoffHz, "Voice cutoff", "Hz", 80, 8000, 2400, 18, false),
    row(K::TrackingLowHz, "Tracking low", "Hz", 24, 210, 27, 14, false),
    row(K::TrackingHighHz, "Tracking high", "Hz", 65, 440, 350, 14, false),
    row(K::TrackingConfidence, "Lock confidence", "linear", 0.6, 0.98, 0.88, 14, false),
    row(K::TrackingFloorDb, "Note floor", "dBFS", -75, -12, -48, 14, false),
    row(K::AttackMs, "Attack time", "ms", 1, 120, 8, 12, false),
    row(K::ReleaseMs, "Release time", "ms", 10, 750, 100, 12, false),
    row(K::OctaveGlideMs, "Pitch glide", "ms", 0, 140, 14, 12, false),
};
// Detune is in cents, 1200 to the octave: the default -9 is a pitch ratio of about 0.9948 and 12
// is about 1.0070. The defaults mirror in pan, -0.84 and 0.84, but differ in delay, 17 and 28 ms.
// The voice delays have keys of their own, so their minimum stays at 6 ms and is not reset to one
// sample as it is for DelayMs.
constexpr EffectParameterDescriptor kStereoDetuneParameters[] = {
    row(K::DetuneDry, "Dry level", "linear", 0, 1.5, 1, 12, false),
    row(K::DetuneWet, "Wet level", "linear", 0, 1.5, 1, 12, false),
    row(K::VoiceADetune, "Voice A detune", "cent", -50, 50, -9, 16, false),
    row(K::VoiceBDetune, "Voice B detune", "cent", -50, 50, 12, 16, false),
    row(K::VoiceADelayMs, "Voice A delay", "ms", 6, 120, 17, 0, false),
    row(K::VoiceALevel, "Voice A level", "linear", 0, 1, 0.28, 12, false),
    row(K::VoiceAPan, "Voice A pan", "linear", -1, 1, -0.84, 12, false),
    row(K::VoiceBDelayMs, "Voice B delay", "ms", 6, 120, 28, 0, false),
    row(K::VoiceBLevel, "Voice B level", "linear", 0, 1, 0.28, 12, false),
    row(K::VoiceBPan, "Voice B pan", "linear", -1, 1, 0.84, 12, false),
    row(K::LowCutHz, "Wet low cut", "Hz", 0, 900, 130, 20, false),
    row(K::HighCutHz, "Wet high cut", "Hz", 1200, 18000, 8800, 20, false),
    row(K::DetuneDriftCents, "Drift depth", "cent", 0, 12, 1.5, 18, false),
    row(K::LfoRateHz, "Drift rate", "Hz", 0.05, 2.5, 0.31, 18, false),
    row(K::DetuneProtection, "Transient protection", "linear", 0, 1, 0.45, 18, false),
    row(K::DuckReleaseMs, "Transient recovery", "ms", 12, 240, 68, 18, false),
    row(K::DetuneSource, "Voice input", "index", 0, 1, 0, 0, true),
};
constexpr EffectParameterDescriptor kHarmonicTremoloParameters[] = {
    row(K::LfoRateHz, "Rate", "Hz", 0.05, 24, 3.2, 16, false),
    row(K::TremoloLowDepth, "Low depth", "linear", 0, 1, 0.64, 14, false),
    row(K::TremoloHighDepth, "High depth", "linear", 0, 1, 0.76, 14, false),
    row(K::Mix, "Mix", "linear", 0, 1, 1, 14, false),
    row(K::TremoloDivision, "Timing division", "index", 0, 7, 0, 0, true),
    row(K::WaveShape, "Wave shape", "linear", 0, 1, 0.18, 18, false),
    row(K::PulseWidth, "Symmetry", "linear", 0.15, 0.85, 0.5, 18, false),
    row(K::TremoloLampMs, "Optical response", "ms", 0, 45, 4, 18, false),
    row(K::TremoloBandPhase, "Band phase", "°", 0, 360, 180, 18, false),
    row(K::StereoPhase, "Stereo phase", "°", -180, 180, 52, 18, false),
    row(K::LowCrossoverHz, "Crossover", "Hz", 180, 3200, 630, 22, false),
    row(K::TremoloLowTrimDb, "Low trim", "dB", -12, 6, 0, 18, false),
    row(K::TremoloHighTrimDb, "High trim", "dB", -12, 6, 0, 18, false),
    row(K::GainDb, "Wet trim", "dB", -12, 9, 0, 18, false),
    row(K::TremoloProtection, "Pick protection", "linear", 0, 1, 0.35, 18, false),
    row(K::ThresholdDb, "Pick floor", "dBFS", -60, -8, -40, 18, false),
    row(K::ReleaseMs, "Pick recovery", "ms", 12, 320, 95, 18, false),
};
// The sweep is given as a base and a span in octaves: 3.75 octaves above 115 Hz ends near 1547 Hz.
// The resolver fits the base cutoff alone, so the far end of the sweep, which depends on two rows,
// is not limited by this table. Direction is a whole-number choice, so 0.5 is stored as 1. The
// sidechain high cut defaults to 3600 Hz, exactly the limit at the lowest rate.
constexpr EffectParameterDescriptor kEnvelopeFilterParameters[] = {
    row(K::Frequency, "Base cutoff", "Hz", 45, 1800, 115, 14, false),
    row(K::EnvelopeSpan, "Sweep span", "oct", 0, 5, 3.75, 14, false),
    row(K::Q, "Resonance", "Q", 0.5, 7.5, 1.9, 12, false),
    row(K::Mix, "Dry/wet", "linear", 0, 1, 0.84, 10, false),
    row(K::EnvelopeMorph, "Filter morph", "linear", -1, 1, -0.3, 12, false),
    row(K::EnvelopeDirection, "Sweep direction", "index", 0, 1, 0, 0, true),
    row(K::EnvelopeBodyHz, "Low-end protection", "Hz", 0, 380, 145, 16, false),
    row(K::GainDb, "Wet trim", "dB", -18, 9, -1, 12, false),
    row(K::ThresholdDb, "Sensitivity", "dBFS", -54, 0, -24, 14, false),
    row(K::AttackMs, "Attack", "ms", 0.5, 100, 3.2, 14, false),
    row(K::ReleaseMs, "Release", "ms", 18, 850, 160, 14, false),
    row(K::EnvelopeContour, "Envelope shape", "linear", 0, 1, 0.6, 14, false),
    row(K::StereoLink, "Stereo link", "linear", 0, 1, 1, 10, false),
    row(K::LowCutHz, "Sidechain low cut", "Hz", 0, 1200, 45, 0, false),
    row(K::HighCutHz, "Sidechain high cut", "Hz", 0, 12000, 3600, 0, false),
    row(K::RmsBlend, "Peak/RMS blend", "linear", 0, 1, 0.26, 14, false),
    row(K::DetectorMs, "RMS average", "ms", 2, 100, 16, 14, false),
    row(K::ListenKey, "Listen to sidechain", "boolean", 0, 1, 0, 0, true),
};

using Rows = std::span<const EffectParameterDescriptor>;

// Indexed by the numeric kind tag, so the order must be that of EffectKindTag; two entries swapped
// would still compile and give both kinds the wrong parameters. The first slot is an empty span,
// which means a kind without parameters and not an error. A kind missing at the end would get an
// empty span as well. The spans point at the static arrays above and stay valid for the whole run
// of the program.
constexpr Rows kTables[kEffectKindCount] = {
    Rows(),
    Rows(kGainParameters),
    Rows(kMixerParameters),
    Rows(kEqualizerParameters),
    Rows(kEchoParameters),
    Rows(kReverbParameters),
    Rows(kStereoWidthParameters),
    Rows(kLinkedBusDynamicsParameters),
    Rows(kCompressorParameters),
    Rows(kSoftClipperParameters),
    Rows(kChorusParameters),
    Rows(kPhaserParameters),
    Rows(kStereoDelayParameters),
    Rows(kRoomReverbParameters),
    Rows(kDeEsserParameters),
    Rows(kTransientShaperParameters),
    Rows(kStereoTremoloParameters),
    Rows(kAutoPanParameters),
    Rows(kFlangerParameters),
    Rows(kSaturationParameters),
    Rows(kStereoChorusParameters),
    Rows(kTruePeakLimiterParameters),
    Rows(kDynamicEqualizerParameters),
    Rows(kMultibandCompressorParameters),
    Rows(kExpanderParameters),
    Rows(kRotarySpeakerParameters),
    Rows(kStereoPhaserParameters),
    Rows(kAcousticRoomParameters),
    Rows(kPatternDelayParameters),
    Rows(kHarmonicDriveParameters),
    Rows(kResonanceSuppressorParameters),
    Rows(kOctaveSynthParameters),
    Rows(kStereoDetuneParameters),
    Rows(kHarmonicTremoloParameters),
    Rows(kEnvelopeFilterParameters),
};

// Name lookup by binary search over the names sorted by spelling.
using NameEntry = std::pair<std::string_view, EffectParameterKey>;

// Builds the reverse index from the same list that gives keys their names, so the two directions
// cannot drift apart.
constexpr std::array<NameEntry, kEffectParameterKeyCount> sorted_names() {
  std::array<NameEntry, kEffectParameterKeyCount> entries{};
  // The key is recorded before sorting, because afterwards the position no longer tells it: index
  // 2 is stored as "frequency" with key 2, wherever the name ends up.
  for (std::size_t i = 0; i < kEffectParameterKeyCount; ++i) {
    entries[i] = {kKeyNames[i], static_cast<EffectParameterKey>(i)};
  }
  // Compares spellings alone, in the same order the later search assumes; another order would make
  // lookups miss names that are present. Names have to be unique, since a spelling used twice
  // would lead to just one of its keys.
  std::sort(entries.begin(), entries.end(), [](const NameEntry& a, const NameEntry& b) { return a.first < b.first; });
  return entries;
}

// Being constexpr, the sort is done by the compiler. There is no start-up work, and lookups made
// while other static objects are being initialized already find the finished table.
constexpr std::array<NameEntry, kEffectParameterKeyCount> kSortedNames = sorted_names();

}  // namespace

// The names come in key order, not alphabetical order, so index i belongs to the key with value i.
// The count is part of the returned type, and the view refers to static storage.
std::span<const std::string_view, kEffectParameterKeyCount> effect_parameter_key_names() { return kKeyNames; }

std::string_view effect_parameter_key_name(EffectParameterKey key) {
  const auto index = static_cast<std::size_t>(key);
  // An enum can hold a number outside its named values after a cast, so the range is tested before
  // indexing. The 216 in the message is plain text and does not follow kEffectParameterKeyCount by
  // itself.
  if (index >= kEffectParameterKeyCount) base::panic("an effect parameter key index is below 216");
  return kKeyNames[index];
}

// The match is exact and case-sensitive: "level" gives the first key and "Level" gives nothing. An
// unknown name is a normal outcome here, not a panic, so that callers can choose how to report it.
std::optional<EffectParameterKey> find_effect_parameter_key(std::string_view name) {
  // Finds the first name not less than the one sought, in about eight comparisons for a list of
  // this size.
  const auto it = std::lower_bound(kSortedNames.begin(), kSortedNames.end(), name,
                                   [](const NameEntry& entry, std::string_view n) { return entry.first < n; });
  // The end must be tested first, because a name that sorts after all others leaves nothing to
  // dereference. Spelling is tested next, since the search also stops at near matches: "pa" lands
  // on "pan" and is rejected.
  if (it == kSortedNames.end() || it->first != name) return std::nullopt;
  return it->second;
}

// Wraps the lookup for document reading, where an unknown name is an input error and not a missing
// value.
base::Result<EffectParameterKey, base::json::JsonError> read_effect_parameter_key(std::string_view name) {
  if (const auto key = find_effect_parameter_key(name)) return *key;
  // The message is built from the rejected name and the whole list in key order; the error's
  // second member is left empty.
  return base::unexpected(base::json::JsonError{base::json::unknown_variant_message(name, kKeyNames), std::nullopt});
}

// Writes the name alone, so the caller has to write the value next to complete the JSON member. A
// key out of range panics in the name lookup before anything reaches the writer.
void write_effect_parameter_key(base::json::JsonWriter& w, EffectParameterKey key) {
  w.key(effect_parameter_key_name(key));
}

// Returns the rows as written, before any change for mode, capacity or sample rate: the
// equalizer's gain row is present for pass modes too, and the echo delay still ends at 5000 ms.
// For the parameters of a particular node, describe_effect_parameters is the function to call.
std::span<const EffectParameterDescriptor> effect_parameter_table(EffectKindTag tag) {
  const auto code = static_cast<std::size_t>(tag);
  // A tag out of range panics, which keeps it distinct from a valid kind without parameters, whose
  // result is an empty span.
  if (code >= kEffectKindCount) base::panic("an effect kind code is below 35");
  return kTables[code];
}

}  // namespace velloran::fx
