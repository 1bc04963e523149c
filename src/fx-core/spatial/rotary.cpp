/*
 * Imitates a spinning drum and horn picked up by two microphones. For each sample,
 * process_rotary_speaker first turns both rotors and records their positions; each channel then
 * splits its input into two bands and reads them through delays and gains that follow from where
 * the rotors were when the sound left them. The channels share the rotors and their position
 * histories but own their band lines, splitter and tone filter. update_rotary_speaker sets target
 * speeds and cached coefficients, while the speeds themselves ramp during processing.
 */
#include "fx-core/spatial/rotary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/result.hpp"
#include "fx-core/history/history_plan.hpp"

namespace velloran::fx {
namespace {

enum Slot : std::size_t {
  Mode,
  Balance,
  Doppler,
  Mix,
  HornSlow,
  HornFast,
  HornAccel,
  HornDecel,
  DrumSlow,
  DrumFast,
  DrumAccel,
  DrumDecel,
  Crossover,
  MicDistance,
  MicAngle,
  Directivity,
  HighCut,
  GainDb,
};

constexpr std::size_t kDrum = 0;
constexpr std::size_t kHorn = 1;

float flush(float v) { return flush_subnormal(v); }

// Closes 90 % of a speed gap in ms milliseconds, hence the logarithm of 10.
double ramp_coefficient(double ms, double rate) { return 1.0 - std::exp(-1000.0 * std::log(10.0) / (ms * rate)); }

void clear_audio(RotarySpeaker& rotary) {
  for (RotaryChannel& channel : rotary.channels) {
    clear(channel.drum_band);
    clear(channel.horn_band);
    for (filter::SvfFilter* f : {&channel.splitter.first, &channel.splitter.second}) f->ic1eq = f->ic2eq = 0.0;
    channel.tone_state = 0.0f;
  }
  for (Rotor& rotor : rotary.rotors) {
    clear(rotor.position_cos);
    clear(rotor.position_sin);
    // Speed snaps to the target, so a new or reset speaker starts at its running speed without
    // spinning up.
    rotor.speed = rotor.target_speed;
    rotor.angle = 0.0;
  }
}

// The current position is already pushed when this runs, whereas the audio lines are read before
// their push. The extra sample lines the two up, so t = 0 means now.
std::pair<double, double> facing_at(const Rotor& rotor, double t) {
  return {static_cast<double>(read_linear(rotor.position_cos, t + 1.0).value),
          static_cast<double>(read_linear(rotor.position_sin, t + 1.0).value)};
}

// `rest_facing` is facing_at the rest delay distance_m x samples_per_metre.
RotorReading geometry_from(const Rotor& rotor, MicVector mic, double distance_m, double samples_per_metre,
                           std::pair<double, double> rest_facing) {
  const double r = rotor.radius;
  const double d = distance_m;
  double t = d * samples_per_metre;
  double distance = 0.0;
  double c = 0.0;
  // The delay depends on where the rotor was, and that depends on the delay. Three passes refine
  // t, starting from the distance to the rotor's centre.
  for (int pass = 0; pass < 3; ++pass) {
    const auto [cosine, sine] = pass == 0 ? rest_facing : facing_at(rotor, t);
    // Rounding in the stored floats can push the cosine slightly past 1, so it is held to its
    // range.
    c = std::clamp(cosine * mic.x + sine * mic.y, -1.0, 1.0);
    // Law of cosines: a radius of 0.17 m and a microphone at 1 m give 0.83 m when the rotor faces
    // it and 1.17 m when it faces away.
    distance = std::sqrt(r * r + d * d - 2.0 * r * d * c);
    t = distance * samples_per_metre;
  }
  // For a microphone outside the radius, u is 1 when the rotor points at it and 0 when it points
  // away, so the gain runs from directivity_floor to 1.
  const double u = ((d * c - r) / distance + 1.0) * 0.5;
  return {distance * samples_per_metre, rotor.directivity_floor + (1.0 - rotor.directivity_floor) * u * u};
}

}  // namespace

// Looks up the first-pass facing itself, while process_rotary_speaker computes it once per rotor
// and shares it between the channels.
RotorReading rotor_geometry(const Rotor& rotor, MicVector mic, double distance_m, double samples_per_metre) {
  return geometry_from(rotor, mic, distance_m, samples_per_metre,
                       facing_at(rotor, distance_m * samples_per_metre));
}

RotarySpeaker new_rotary_speaker(float sample_rate, std::span<const double> values) {
  RotarySpeaker rotary;
  rotary.rate = sample_rate;
  const double rate = static_cast<double>(sample_rate);
  const auto plan = plan_four({kRotorHistoryMs, kRotorHistoryMs, kRotorHistoryMs, kRotorHistoryMs}, rate);
  if (!plan) base::panic("rotary speaker buffers outside their plan");
  std::array<HistoryBuffer, 4> bands = allocate_history_buffers(*plan);
  // The same plan serves twice: first for four band lines, then for a cosine and a sine history
  // per rotor.
  std::array<HistoryBuffer, 4> positions = allocate_history_buffers(*plan);
  for (std::size_t c = 0; c < 2; ++c) {
    rotary.channels[c].drum_band = std::move(bands[2 * c]);
    rotary.channels[c].horn_band = std::move(bands[2 * c + 1]);
    rotary.channels[c].splitter = new_two_band_splitter(sample_rate);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    rotary.rotors[i].position_cos = std::move(positions[2 * i]);
    rotary.rotors[i].position_sin = std::move(positions[2 * i + 1]);
  }
  Rotor& drum = rotary.rotors[kDrum];
  drum.radius = 0.14;
  drum.directivity_floor = 0.62;
  // Angles are kept in turns and turn converts them to radians; the negative sign makes the drum
  // rotate against the horn.
  drum.turn = -2.0 * std::numbers::pi;
  drum.angle_offset = 0.25;
  Rotor& horn = rotary.rotors[kHorn];
  horn.radius = 0.17;
  horn.directivity_floor = 0.24;
  horn.turn = 2.0 * std::numbers::pi;
  horn.angle_offset = 0.0;
  rotary.values.fill(std::numeric_limits<double>::quiet_NaN());
  update_rotary_speaker(rotary, values);
  // Has to follow the update, because it copies target_speed into speed.
  clear_audio(rotary);
  return rotary;
}

void update_rotary_speaker(RotarySpeaker& rotary, std::span<const double> values) {
  if (values.size() < kRotarySpeakerValues) base::panic("rotary speaker descriptor shape");
  const auto& v = rotary.values;
  const double rate = static_cast<double>(rotary.rate);
  // Drops the fraction, so 1.9 counts as 1. Mode 1 is fast and 2 stops both rotors; NaN, 0 and
  // values from 3 up select slow.
  const double mode = std::isnan(values[Mode]) ? 0.0 : std::trunc(std::clamp(values[Mode], 0.0, 255.0));
  Rotor& drum = rotary.rotors[kDrum];
  Rotor& horn = rotary.rotors[kHorn];
  if (mode == 1.0) {
    drum.target_speed = values[DrumFast];
    horn.target_speed = values[HornFast];
  } else if (mode == 2.0) {
    drum.target_speed = 0.0;
    horn.target_speed = 0.0;
  } else {
    drum.target_speed = values[DrumSlow];
    horn.target_speed = values[HornSlow];
  }
  const auto changed = [&](std::size_t i) { return !(values[i] == v[i]); };
  if (changed(DrumAccel) || changed(DrumDecel)) {
    drum.accelerate = ramp_coefficient(values[DrumAccel], rate);
    drum.decelerate = ramp_coefficient(values[DrumDecel], rate);
  }
  if (changed(HornAccel) || changed(HornDecel)) {
    horn.accelerate = ramp_coefficient(values[HornAccel], rate);
    horn.decelerate = ramp_coefficient(values[HornDecel], rate);
  }
  if (changed(Crossover)) {
    for (RotaryChannel& channel : rotary.channels) set_two_band_splitter(channel.splitter, values[Crossover]);
  }
  if (changed(MicAngle)) {
    // The microphones sit symmetrically about the x axis: 90 degrees gives (0.707, -0.707) and
    // (0.707, 0.707).
    const double half = values[MicAngle] * std::numbers::pi / 180.0 / 2.0;
    rotary.mics[0] = {std::cos(half), -std::sin(half)};
    rotary.mics[1] = {std::cos(half), std::sin(half)};
  }
  if (changed(HighCut)) {
    const double s = std::sin(std::numbers::pi * values[HighCut] / rate);
    const double k = 2.0 * s * s;
    rotary.tone_coefficient = static_cast<float>(std::sqrt((2.0 + k) * k) - k);
  }
  if (changed(GainDb)) rotary.trim = static_cast<float>(std::pow(10.0, values[GainDb] / 20.0));
  // v refers to this array, so the copy comes last; done earlier, changed() would compare the new
  // values with themselves.
  std::copy_n(values.begin(), kRotarySpeakerValues, rotary.values.begin());
}

float process_rotary_channel(RotarySpeaker& rotary, std::size_t channel, float input, const RotaryChannelInputs& in) {
  if (channel > 1) base::panic("rotary channel outside the pair");
  RotaryChannel& state = rotary.channels[channel];
  const MicVector mic = rotary.mics[channel];
  const TwoBands bands = split_two_bands(state.splitter, static_cast<double>(input));
  const RotorReading drum =
      geometry_from(rotary.rotors[kDrum], mic, in.mic_distance_m, in.samples_per_metre, in.rest_facing[kDrum]);
  // Doppler scales only the departure from the rest delay: 0 keeps the delay fixed and 1 follows
  // the rotor fully.
  const double drum_read =
      static_cast<double>(read_cubic(state.drum_band, in.rest + in.doppler * (drum.delay - in.rest)).value);
  push(state.drum_band, static_cast<float>(bands.low));
  const RotorReading horn =
      geometry_from(rotary.rotors[kHorn], mic, in.mic_distance_m, in.samples_per_metre, in.rest_facing[kHorn]);
  const double horn_read =
      static_cast<double>(read_cubic(state.horn_band, in.rest + in.doppler * (horn.delay - in.rest)).value);
  push(state.horn_band, static_cast<float>(bands.high));
  // in.rest / delay is the distance loss relative to the rest position: 0.83 m with a microphone
  // at 1 m gives a gain of 1.205. A directivity of 0 makes the facing gain 1.
  const double sum = drum_read * (1.0 + in.directivity * (drum.gain - 1.0)) * (in.drum_weight * in.rest / drum.delay) +
                     horn_read * (1.0 + in.directivity * (horn.gain - 1.0)) * (in.horn_weight * in.rest / horn.delay);
  state.tone_state = flush(static_cast<float>(
      static_cast<double>(state.tone_state) +
      static_cast<double>(rotary.tone_coefficient) * (sum - static_cast<double>(state.tone_state))));
  return state.tone_state * rotary.trim;
}

std::pair<float, float> process_rotary_speaker(RotarySpeaker& rotary, float left, float right) {
  const auto& v = rotary.values;
  const double rate = static_cast<double>(rotary.rate);
  for (Rotor& rotor : rotary.rotors) {
    const double gap = rotor.target_speed - rotor.speed;
    // Each step closes a fixed fraction of the gap, so speed approaches its target exponentially;
    // gaps below 1e-8 are left alone.
    if (std::fabs(gap) >= 1e-8) rotor.speed += gap * (rotor.target_speed > rotor.speed ? rotor.accelerate : rotor.decelerate);
    const double p = rotor.angle;
    rotor.angle = p + rotor.speed / rate;
    if (rotor.angle >= 1.0) rotor.angle -= 1.0;
    const double theta = (p + rotor.angle_offset) * rotor.turn;
    push(rotor.position_cos, flush(static_cast<float>(std::cos(theta))));
    push(rotor.position_sin, flush(static_cast<float>(std::sin(theta))));
  }
  RotaryChannelInputs in;
  in.samples_per_metre = rate / 343.0;
  in.mic_distance_m = v[MicDistance];
  in.rest = in.mic_distance_m * in.samples_per_metre;
  in.doppler = v[Doppler];
  in.directivity = v[Directivity];
  // Balance turns one rotor down and does not boost the other: 0.5 gives drum 0.5 and horn 1, and
  // -1 gives horn 0 and drum 1.
  in.drum_weight = 1.0 - std::max(v[Balance], 0.0);
  in.horn_weight = 1.0 + std::min(v[Balance], 0.0);
  // Relies on the positions pushed in the loop above, so it cannot move ahead of it.
  for (std::size_t i = 0; i < 2; ++i) in.rest_facing[i] = facing_at(rotary.rotors[i], in.rest);
  const float wet_l = process_rotary_channel(rotary, 0, left, in);
  const float wet_r = process_rotary_channel(rotary, 1, right, in);
  const double mix = v[Mix];
  // Tested last, so the rotors and filters keep running while the mix is zero.
  if (mix == 0.0) return {left, right};
  return {static_cast<float>(static_cast<double>(left) * (1.0 - mix) + static_cast<double>(wet_l) * mix),
          static_cast<float>(static_cast<double>(right) * (1.0 - mix) + static_cast<double>(wet_r) * mix)};
}

// Values and coefficients survive, so processing can go on without another update.
void reset_rotary_speaker(RotarySpeaker& rotary) { clear_audio(rotary); }

}  // namespace velloran::fx
