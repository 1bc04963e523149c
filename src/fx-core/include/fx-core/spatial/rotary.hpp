#pragma once

// The rotary speaker: each channel is split into a drum (bass) and a horn
// (treble) band, each band delayed by the changing distance between its
// rotating source and a microphone (Doppler), scaled by distance and the
// source's directivity, summed, high-cut and trimmed. The rotors ramp
// exponentially between slow, fast and stopped.

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "fx-core/history/history_buffer.hpp"
#include "fx-core/spatial/band_splitter.hpp"

namespace velloran::fx {

inline constexpr std::size_t kRotarySpeakerValues = 18;
// 2.57 m of sound at 343 m/s.
inline constexpr double kRotorHistoryMs = 7.49271137026239;

struct RotaryChannel {
  HistoryBuffer drum_band;
  HistoryBuffer horn_band;
  TwoBandSplitter splitter;
  float tone_state = 0;
};

struct Rotor {
  HistoryBuffer position_cos;
  HistoryBuffer position_sin;
  double angle = 0;  // turns
  double speed = 0;  // Hz
  double target_speed = 0;
  double accelerate = 1;
  double decelerate = 1;
  double radius = 0;
  double directivity_floor = 0;
  double turn = 0;  // radians per turn
  double angle_offset = 0;
};

struct MicVector {
  double x = 1;
  double y = 0;
};

struct RotarySpeaker {
  std::array<RotaryChannel, 2> channels;
  std::array<Rotor, 2> rotors;  // drum, horn
  std::array<MicVector, 2> mics;
  // rotary_mode, rotor_balance, rotary_doppler, mix, horn_slow_hz,
  // horn_fast_hz, horn_acceleration_ms, horn_deceleration_ms, drum_slow_hz,
  // drum_fast_hz, drum_acceleration_ms, drum_deceleration_ms,
  // low_crossover_hz, mic_distance_m, mic_angle_degrees,
  // rotary_directivity, high_cut_hz, gain_db.
  std::array<double, kRotarySpeakerValues> values{};
  float rate = 0;
  float trim = 1;
  float tone_coefficient = 1;
};

struct RotorReading {
  double delay = 0;  // samples
  double gain = 0;
};

RotarySpeaker new_rotary_speaker(float sample_rate, std::span<const double> values);
void update_rotary_speaker(RotarySpeaker& rotary, std::span<const double> values);
std::pair<float, float> process_rotary_speaker(RotarySpeaker& rotary, float left, float right);
void reset_rotary_speaker(RotarySpeaker& rotary);

// The retarded source-to-microphone delay and the directivity gain.
RotorReading rotor_geometry(const Rotor& rotor, MicVector mic, double distance_m, double samples_per_metre);

struct RotaryChannelInputs {
  double mic_distance_m = 0;
  double samples_per_metre = 0;
  double rest = 0;
  double doppler = 0;
  double directivity = 0;
  double drum_weight = 0;
  double horn_weight = 0;
  // Each rotor's (cos, sin) history at the rest delay: the first read of
  // rotor_geometry, the same for both channels, so taken once a frame.
  std::array<std::pair<double, double>, 2> rest_facing{};
};

// One channel (0 or 1): split, both rotors' reads, the sum, the high cut
// and the trim.
float process_rotary_channel(RotarySpeaker& rotary, std::size_t channel, float input, const RotaryChannelInputs& in);

}  // namespace velloran::fx
