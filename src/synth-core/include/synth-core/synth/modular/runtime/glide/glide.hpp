#pragma once

// Pitch glide of monophonic voices, the pitch record of binary64 voices with
// their own glide, and the cache that turns a base frequency and a semitone
// offset into a frequency. Pitches are semitones; a frequency is formed only
// at the end.

#include <memory>

#include "synth-core/synth/modular/patch/voice_config.hpp"
#include "synth-core/synth/modular/runtime/glide/slew_follower.hpp"

namespace velloran::synth {

struct GlideState {
  MonoConfig config;
  SlewFollower follower;
  // Semitones relative to 440 Hz.
  double target_pitch = 0.0;
  bool has_target = false;
  bool overlap = false;
};

// The settings a monophonic voice falls back to when its glide is invalid.
MonoConfig default_mono_config();

GlideState new_glide_state(const MonoConfig& config, float sample_rate);
// An invalid glide leaves the state unchanged.
void configure_glide(GlideState& glide, const MonoConfig& config);
// False (and nothing changes) unless the frequency lies in 1e-6..=1e6 Hz and
// the offset is finite within +/-96 semitones.
bool set_glide_target_pitch(GlideState& glide, bool overlap, double frequency, double offset_semitones);
// One sub-sample toward the target; semitones relative to 440 Hz.
double evaluate_glide_pitch(GlideState& glide);
// Jump to the target and drop the movement state (silencing a voice).
void settle_glide(GlideState& glide);

struct PitchFrequencyCache {
  double base = 0.0;
  double semitones = 0.0;
  double frequency = 0.0;
  bool filled = false;
};

// base x 2^(semitones / 12) (factor 1 for non-finite semitones) clamped to
// 1e-6..=1e6; recomputed only when either argument's bits change.
double cached_pitch_frequency(PitchFrequencyCache& cache, double base, double semitones);

struct PitchGlide {
  Glide glide = GlideOff{};
  GlideApplication application = GlideApplication::OverlapOnly;
  SlewFollower follower;
  double glide_base = 440.0;
  double glide_position = 0.0;
  double glide_distance = 0.0;
  bool overlap = false;
  bool has_previous = false;
  bool settled = true;
};

struct VoicePitch {
  double base_frequency = 440.0;
  double offset = 0.0;
  double note_pitch = 69.0;
  PitchFrequencyCache cache;
  std::unique_ptr<PitchGlide> pitch_glide;
};

// A voice pitch with a glide built from the configuration (an invalid glide
// falls back to the defaults), or none.
VoicePitch new_voice_pitch(const MonoConfig* config, float sample_rate);

struct VoicePitchSet {
  double note_pitch = 0.0;
  double glide_value = 0.0;
};

VoicePitchSet set_voice_pitch(VoicePitch& pitch, unsigned key, bool overlap, double frequency,
                              double offset_semitones);
// The sounding frequency with the pitch-bend and modulation offsets
// (semitones; non-finite count as 0); advances the glide one sub-sample.
double apply_pitch_offsets(VoicePitch& pitch, double bend_semitones, double modulation_semitones);
void configure_voice_pitch_glide(VoicePitch& pitch, const MonoConfig& config);

}  // namespace velloran::synth
