/*
 * Adds room sound to a stereo signal: a predelay feeds an early tap line and three allpass
 * diffusers per side, and the diffused pair drives eight cross-coupled feedback lines for the
 * tail. The update functions store new values; process_room moves predelay and size towards them
 * and refreshes the tone coefficients at intervals. One RoomReverb serves two kinds of room: when
 * its acoustic block is present, crossfaded moves, three-band decay, cross taps and ducking
 * replace or extend the plain path. The two constructors allocate the buffers and compute the
 * first coefficients, so processing has to start from one of them.
 */
#include "fx-core/spatial/room.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "base/float_bits.hpp"
#include "base/result.hpp"
#include "fx-core/history/history_plan.hpp"

namespace velloran::fx {
namespace {

enum Slot : std::size_t {
  Mix,
  PredelayMs,
  DecaySeconds,
  RoomSize,
  Diffusion,
  LateMix,
  HighDecayRatio,
  DampingHz,
  LowCutHz,
  HighCutHz,
  Width,
  LfoRateHz,
  ModDepthMs,
};

// The acoustic room's value order.
enum AcousticSlot : std::size_t {
  AMix,
  ADecay,
  APredelay,
  ASize,
  AEarlyWidth,
  ALateMix,
  ADiffusion,
  AWidth,
  ALfoRate,
  AModDepth,
  ALowDecayRatio,
  ALowCrossover,
  AHighDecayRatio,
  AHighCrossover,
  ALowCut,
  AHighCut,
  ADuckDb,
  ADuckRelease,
};

constexpr std::array<double, 4> kEarlyLeftMs = {3.7, 8.6, 16.1, 27.3};
constexpr std::array<double, 4> kEarlyRightMs = {4.9, 10.1, 19.8, 31.7};
constexpr std::array<float, 4> kEarlyGains = {0.57f, -0.29f, 0.22f, 0.15f};
constexpr std::array<double, 3> kDiffuserGains = {0.71, -0.67, 0.64};
constexpr std::array<double, 6> kDiffuserMs = {2.31, 4.93, 8.17, 2.83, 5.59, 9.71};
constexpr std::array<std::array<double, 2>, 2> kCrossTapMs = {{{7.9, 15.6}, {9.1, 20.6}}};
// Four plus and four minus signs make the right tap pattern orthogonal to the all-plus left one.
constexpr std::array<float, 8> kRightSigns = {1, -1, 1, -1, -1, 1, -1, 1};
// 1 / sqrt(8), the scale at which the eight-line mix preserves energy.
constexpr float kEighthRoot = 0.35355338f;

float flush(float v) { return flush_subnormal(v); }

// std::clamp is undefined when lo exceeds hi. The negated test also stops NaN bounds, for which
// the comparison is false.
double clamp_checked(double value, double lo, double hi) {
  if (!(lo <= hi)) base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", lo, hi));
  return std::clamp(value, lo, hi);
}

// k equals 1 - cos(2 pi hz / rate), written with a squared sine to keep precision at low
// frequencies. The result puts the one-pole filter's 3 dB point at hz.
float lowpass_coefficient(double hz, double rate) {
  const double s = std::sin(std::numbers::pi * hz / rate);
  const double k = 2.0 * s * s;
  return static_cast<float>(std::sqrt((2.0 + k) * k) - k);
}

// Leaves space for each line at size 2 plus 2 ms for modulation: a 10 ms line gets 22 ms.
std::array<double, 8> late_lengths_ms() {
  std::array<double, 8> lengths{};
  for (std::size_t i = 0; i < 8; ++i) lengths[i] = 2.0 * kRoomLineMs[i] + 2.0;
  return lengths;
}

template <std::size_t N>
std::array<HistoryBuffer, N> buffers(const base::Result<HistoryPlan<N>, HistoryLayoutError>& plan) {
  if (!plan) base::panic("room buffers outside their plan");
  return allocate_history_buffers(*plan);
}

// Gathers the inputs of the tone coefficients. It takes size_now rather than the RoomSize target,
// so the decay gains follow a size change while it is under way.
std::array<double, 8> current_tone(const RoomReverb& room) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto& s = room.slots;
  return {s[DecaySeconds],
          room.size_now,
          s[HighDecayRatio],
          s[DampingHz],
          s[LowCutHz],
          s[HighCutHz],
          room.acoustic ? room.acoustic->low_decay_ratio : nan,
          room.acoustic ? room.acoustic->low_crossover_hz : nan};
}

bool same_tone(const std::array<double, 8>& a, const std::array<double, 8>& b, bool acoustic) {
  // In a plain room the last two entries are NaN and would never match, so only the first six are
  // compared there.
  const std::size_t count = acoustic ? 8 : 6;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

void store_acoustic(RoomReverb& room, std::span<const double> v) {
  if (v.size() < kAcousticRoomValues) base::panic("acoustic room descriptor shape");
  // Reorders the acoustic values into the plain slot order so that both kinds share process_room.
  // AHighCrossover lands in the DampingHz slot, which update_room_tone uses as the upper band
  // crossover for acoustic rooms.
  room.slots = {v[AMix],       v[APredelay],       v[ADecay],        v[ASize],  v[ADiffusion],
                v[ALateMix],   v[AHighDecayRatio], v[AHighCrossover], v[ALowCut], v[AHighCut],
                v[AWidth],     v[ALfoRate],        v[AModDepth]};
}

void set_duck_amount(AcousticExtras& a, double db) {
  a.duck_db = db;
  // Stores the gain excess over 1, since process_room divides by envelope * amount + 1: 0 dB gives
  // 0 and no ducking, 6 dB gives about 0.995.
  a.duck_amount = static_cast<float>(std::pow(10.0, db / 20.0) - 1.0);
}

void set_duck_release(AcousticExtras& a, double ms) {
  a.duck_release_ms = ms;
  // The envelope closes about 63 % of a gap in ms milliseconds. a.rate must be set before this
  // runs.
  a.duck_release = static_cast<float>(1.0 - std::exp(-1000.0 / (ms * a.rate)));
}

// Scales only the side signal: width 1 returns the pair, and width 0 collapses it to mono, so (1,
// 0) becomes (0.5, 0.5).
std::pair<double, double> widen(double l, double r, double width) {
  const double mid = (l + r) / 2.0;
  const double side = (l - r) / 2.0 * width;
  return {mid + side, mid - side};
}

// At weight 1 the target is returned as it is, without the rounding that the subtraction and
// addition could bring.
float mixed(float from, float to, float weight) { return weight == 1.0f ? to : from + (to - from) * weight; }

// Trapezoidal one-pole lowpass that expects g = u / (1 + u). With s = 0, x = 1 and g = 0.5 it
// returns 0.5 and leaves s at 1, so s is an integrator state and not the last output.
float trapezoid(float& s, float x, float g) {
  const float v = (x - s) * g;
  const float out = s + v;
  s = flush(out + v);
  return out;
}

}  // namespace

// The caller passes the opposite side's line together with its own channel number, which picks the
// pair of tap times.
float read_room_early_taps(const HistoryBuffer& other_early, const CrossfadeTaps<double>& size_taps,
                           std::size_t channel, double samples_per_ms) {
  if (channel > 1) base::panic("room channel outside the pair");
  const float first = read_crossfaded_scaled(other_early, size_taps, kCrossTapMs[channel][0], samples_per_ms);
  const float second = read_crossfaded_scaled(other_early, size_taps, kCrossTapMs[channel][1], samples_per_ms);
  return 0.24f * first - 0.12f * second;
}

// Totals bytes and buffer count over the same four plans that new_room_reverb allocates, so a
// length changed in one place must change in the other. A failed plan gives nullopt here but a
// panic there.
std::optional<std::pair<std::uint64_t, std::uint64_t>> room_buffer_storage(double rate) {
  const auto a = plan_two(250.0, 250.0, rate);
  // Twice the last early taps, 27.3 and 31.7 ms, which leaves space for a size of 2.
  const auto b = plan_two(54.6, 63.4, rate);
  const auto c = plan_six(kDiffuserMs, rate);
  const auto d = plan_eight(late_lengths_ms(), rate);
  if (!a || !b || !c || !d) return std::nullopt;
  return std::pair{a->total_bytes + b->total_bytes + c->total_bytes + d->total_bytes,
                   a->buffers + b->buffers + c->buffers + d->buffers};
}

RoomReverb new_room_reverb(float sample_rate, std::span<const double> values) {
  if (values.size() < kRoomValues) base::panic("room descriptor shape");
  RoomReverb room;
  room.rate = static_cast<double>(sample_rate);
  const double rate = room.rate;
  room.predelay = buffers(plan_two(250.0, 250.0, rate));
  room.early = buffers(plan_two(54.6, 63.4, rate));
  room.diffusers = buffers(plan_six(kDiffuserMs, rate));
  room.lines = buffers(plan_eight(late_lengths_ms(), rate));
  for (std::size_t i = 0; i < 6; ++i) room.diffuser_delays[i] = kDiffuserMs[i] * rate * 0.001;
  for (std::size_t i = 0; i < 8; ++i) room.line_delays[i] = kRoomLineMs[i] * rate * 0.001;
  std::copy_n(values.begin(), kRoomValues, room.slots.begin());
  // Predelay and size start at their targets, so the first samples do not glide.
  room.predelay_now = room.slots[PredelayMs] * rate * 0.001;
  room.size_now = room.slots[RoomSize];
  room.tone_copies.fill(std::numeric_limits<double>::quiet_NaN());
  // Spaces tone checks to about 2000 a second: 24 samples at 48 kHz. Below a rate of 2 kHz this
  // truncates to 0 and the check runs on every sample.
  room.tone_interval = static_cast<std::uint64_t>(rate / 2000.0);
  update_room_tone(room);
  room.tone_countdown = 0;
  return room;
}

RoomReverb new_acoustic_room(float sample_rate, std::span<const double> values) {
  if (values.size() < kAcousticRoomValues) base::panic("acoustic room descriptor shape");
  std::array<double, kRoomValues> slots{};
  RoomReverb mapped;
  store_acoustic(mapped, values);
  slots = mapped.slots;
  RoomReverb room = new_room_reverb(sample_rate, slots);
  AcousticExtras a;
  a.rate = room.rate;
  // 24 ms is 1152 samples at 48 kHz; predelay and size use the same fade length.
  const auto fade_length = static_cast<std::uint64_t>(std::round(24.0 * room.rate / 1000.0));
  a.predelay_fade = new_delay_crossfade(room.predelay_now, fade_length);
  a.size_fade = new_delay_crossfade(room.size_now, fade_length);
  a.low_decay_ratio = values[ALowDecayRatio];
  a.low_crossover_hz = values[ALowCrossover];
  a.early_width = static_cast<float>(values[AEarlyWidth]);
  a.duck_attack = static_cast<float>(1.0 - std::exp(-1000.0 / (6.0 * room.rate)));
  set_duck_amount(a, values[ADuckDb]);
  set_duck_release(a, values[ADuckRelease]);
  room.acoustic = a;
  // new_room_reverb computed its tone without the acoustic block, so the band gains are not filled
  // yet. Wiping the copies makes the next call compute them.
  room.tone_copies.fill(std::numeric_limits<double>::quiet_NaN());
  update_room_tone(room);
  return room;
}

// Only stores the values. process_room glides predelay and size towards them and picks up tone
// changes at its next check, while slots it reads directly, such as Mix and Width, apply from the
// next sample.
void update_room_reverb(RoomReverb& room, std::span<const double> values) {
  if (values.size() < kRoomValues) base::panic("room descriptor shape");
  std::copy_n(values.begin(), kRoomValues, room.slots.begin());
}

void update_acoustic_room(RoomReverb& room, std::span<const double> values) {
  if (!room.acoustic) base::panic("acoustic room");
  store_acoustic(room, values);
  AcousticExtras& a = *room.acoustic;
  a.early_width = static_cast<float>(values[AEarlyWidth]);
  a.low_decay_ratio = values[ALowDecayRatio];
  a.low_crossover_hz = values[ALowCrossover];
  // The duck setters call pow and exp, so they run only when their value differs from the stored
  // one.
  if (!(values[ADuckDb] == a.duck_db)) set_duck_amount(a, values[ADuckDb]);
  if (!(values[ADuckRelease] == a.duck_release_ms)) set_duck_release(a, values[ADuckRelease]);
}

void update_room_tone(RoomReverb& room) {
  const std::array<double, 8> tone = current_tone(room);
  if (same_tone(tone, room.tone_copies, room.acoustic.has_value())) return;
  const double rate = room.rate;
  const auto& s = room.slots;
  room.low_cut_coefficient = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * s[LowCutHz] / rate));
  room.high_cut_coefficient = lowpass_coefficient(s[HighCutHz], rate);
  room.damping_coefficient = lowpass_coefficient(s[DampingHz], rate);
  const double decay = s[DecaySeconds];
  if (!room.acoustic) {
    for (std::size_t i = 0; i < 8; ++i) {
      // Each pass takes its share of a 60 dB loss over DecaySeconds. A 50 ms line at size 1 with a
      // 2 s decay has e = -0.173 and low = 0.841, which falls to 0.001 after the 40 passes that
      // fill 2 s.
      const double e = -std::log(1000.0) * kRoomLineMs[i] * room.size_now * 0.001 / decay;
      const double low = std::exp(e);
      const double high = std::exp(e / s[HighDecayRatio]);
      // process_room applies the first gain to the damped signal and the second to the raw one.
      // Lows are in both and sum to low; highs are missing from the damped part and keep only
      // high.
      room.line_gains[i] = {static_cast<float>(low - high), static_cast<float>(high)};
    }
  } else {
    AcousticExtras& a = *room.acoustic;
    // The tangent prewarps the crossovers, so that trapezoid's cutoffs land on the requested
    // frequencies.
    const double u_low = std::tan(std::numbers::pi * a.low_crossover_hz / rate);
    const double u_high = std::tan(std::numbers::pi * s[DampingHz] / rate);
    a.low_band_coefficient = static_cast<float>(u_low / (1.0 + u_low));
    a.high_band_coefficient = static_cast<float>(u_high / (1.0 + u_high));
    for (std::size_t i = 0; i < 8; ++i) {
      // Rounded to whole samples like whole_delays, so once a size fade has ended the gain matches
      // the delay the line really has.
      const double n = std::round(kRoomLineMs[i] * room.size_now * rate * 0.001);
      const double m = (n / rate) * std::log(0.001) / decay;
      BandLine& line = a.band_lines[i];
      line.gain_mid = static_cast<float>(std::exp(m));
      line.gain_low = static_cast<float>(std::exp(m / a.low_decay_ratio));
      line.gain_high = static_cast<float>(std::exp(m / s[HighDecayRatio]));
    }
  }
  room.tone_copies = tone;
}

std::pair<float, float> process_room(RoomReverb& room, float left, float right) {
  const double rate = room.rate;
  const auto& s = room.slots;
  const double predelay_target = s[PredelayMs] * rate * 0.001;
  CrossfadeTaps<double> predelay_taps{room.predelay_now, room.predelay_now, 1.0f};
  CrossfadeTaps<double> size_taps{room.size_now, room.size_now, 1.0f};
  AcousticExtras* acoustic = room.acoustic ? &*room.acoustic : nullptr;
  // 1. Motion of predelay and size.
  if (acoustic == nullptr) {
    // Predelay moves by at most 0.45 samples per sample, which turns a jump into a bounded pitch
    // shift instead of a click.
    room.predelay_now = clamp_checked(predelay_target, room.predelay_now - 0.45, room.predelay_now + 0.45);
    // Lets a delay of 62.98 ms at size 1 move by 0.25 samples per sample. At 48 kHz, going from
    // size 1 to 2 takes about 12,092 samples, or 0.25 s.
    const double step = 0.25 / (rate * 0.001 * 62.98);
    room.size_now = clamp_checked(s[RoomSize], room.size_now - step, room.size_now + step);
    predelay_taps = {room.predelay_now, room.predelay_now, 1.0f};
    size_taps = {room.size_now, room.size_now, 1.0f};
  } else {
    predelay_taps = step_crossfade(acoustic->predelay_fade, predelay_target);
    size_taps = step_crossfade(acoustic->size_fade, s[RoomSize]);
    room.predelay_now = predelay_taps.to;
    // During a fade this is the blend of both sizes, which the tone step below uses for the decay
    // gains.
    room.size_now = size_taps.from + (size_taps.to - size_taps.from) * static_cast<double>(size_taps.weight);
  }
  // 2. Tone.
  if (room.tone_countdown == 0) {
    update_room_tone(room);
    room.tone_countdown = room.tone_interval;
  }
  // The guard holds the countdown at 0 when tone_interval is 0, instead of stepping below it.
  if (room.tone_countdown > 0) room.tone_countdown -= 1;

  const double ms_to_samples = rate * 0.001;
  // 3. Cross taps, read from the other side's early buffer before its push.
  std::array<float, 2> cross{};
  if (acoustic != nullptr) {
    // The channel loop below pushes early[0] before it reaches channel 1. Reading both sides here
    // lets them see the same moment.
    for (std::size_t c = 0; c < 2; ++c) cross[c] = read_room_early_taps(room.early[1 - c], size_taps, c, ms_to_samples);
  }

  // 4. Input, predelay, early taps and diffusers per channel.
  const std::array<float, 2> dry = {left, right};
  std::array<float, 2> early{};
  std::array<float, 2> diffused{};
  const double diffusion = s[Diffusion];
  for (std::size_t c = 0; c < 2; ++c) {
    float x = dry[c];
    // A low cut of 0 Hz gives a coefficient of exactly 0 and skips the filter. Otherwise st
    // follows the lows, and subtracting it leaves the highs.
    if (room.low_cut_coefficient != 0.0f) {
      float& st = room.low_cut_state[c];
      st = flush(st + room.low_cut_coefficient * (x - st));
      x = x - st;
    }
    HistoryBuffer& pre = room.predelay[c];
    // x is not in the predelay line yet, so the read receives it as an argument.
    const float to_p = read_linear_from_input(pre, x, predelay_taps.to).value;
    const float p = predelay_taps.weight == 1.0f
                        ? to_p
                        : mixed(read_linear_from_input(pre, x, predelay_taps.from).value, to_p, predelay_taps.weight);
    push(pre, x);
    const std::array<double, 4>& taps = c == 0 ? kEarlyLeftMs : kEarlyRightMs;
    float sum = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
      const float value = read_crossfaded_scaled(room.early[c], size_taps, taps[k], ms_to_samples);
      sum += kEarlyGains[k] * value;
    }
    early[c] = sum;
    push(room.early[c], p);
    float a = p;
    for (std::size_t k = 0; k < 3; ++k) {
      // Allpass stage: w = a + g * r goes in and r - g * w comes out, which spreads echoes in time
      // without favouring frequencies when the delay is whole. Channel 0 uses stages 0 to 2 and
      // channel 1 uses 3 to 5.
      HistoryBuffer& stage = room.diffusers[3 * c + k];
      const double g = kDiffuserGains[k] * diffusion;
      const double r = static_cast<double>(read_linear(stage, room.diffuser_delays[3 * c + k]).value);
      const float w = flush(static_cast<float>(static_cast<double>(a) + g * r));
      push(stage, w);
      a = static_cast<float>(r - g * static_cast<double>(w));
    }
    // Diffusion scales both g and this blend, so 0 passes p on without the delay of the stages.
    diffused[c] = static_cast<float>(static_cast<double>(p) + diffusion * (static_cast<double>(a) - p));
  }

  // 5. Late network.
  const double depth = s[ModDepthMs] * rate * 0.001;
  const double q1 = room.lfo_phases[0];
  const double q2 = room.lfo_phases[1];
  const auto advance = [](double q, double step) {
    double next = q + step;
    // Subtracting the floor wraps the phase into one turn for steps of more than a turn and for
    // negative ones too.
    next -= std::floor(next);
    return next;
  };
  room.lfo_phases[0] = advance(q1, s[LfoRateHz] / rate);
  room.lfo_phases[1] = advance(q2, 1.317 * s[LfoRateHz] / rate);
  const double s1 = std::sin(2.0 * std::numbers::pi * q1), c1 = std::cos(2.0 * std::numbers::pi * q1);
  const double s2 = std::sin(2.0 * std::numbers::pi * q2), c2 = std::cos(2.0 * std::numbers::pi * q2);
  // Each LFO supplies four phases a quarter turn apart, so the offsets in a group of four cancel
  // and the mean delay stays put.
  const std::array<double, 8> offsets = {s1 * depth,  -c1 * depth, -s1 * depth, c1 * depth,
                                         s2 * depth,  -c2 * depth, -s2 * depth, c2 * depth};
  // The whole delays depend only on the target size and the fixed line delays, so they are
  // recomputed only when that size changes and stay valid across reset_room.
  if (acoustic != nullptr && !base::same_bits(acoustic->whole_delays_size, size_taps.to)) {
    for (std::size_t i = 0; i < 8; ++i) acoustic->whole_delays[i] = std::round(size_taps.to * room.line_delays[i]);
    acoustic->whole_delays_size = size_taps.to;
  }
  std::array<float, 8> y{};
  float late_l = 0.0f;
  float late_r = 0.0f;
  for (std::size_t i = 0; i < 8; ++i) {
    const HistoryBuffer& line = room.lines[i];
    float r = 0.0f;
    if (acoustic == nullptr) {
      r = read_linear(line, room.size_now * room.line_delays[i] + offsets[i]).value;
      float& st = room.damping_state[i];
      st = flush(st + room.damping_coefficient * (r - st));
      y[i] = room.line_gains[i].second * r + room.line_gains[i].first * st;
    } else {
      const auto read_at = [&](double whole) {
        // Without an offset the delay is a whole number, so a linear read lands on one stored
        // sample and loses no treble. Moving reads fall between samples and use the cubic one.
        if (offsets[i] == 0.0) return read_linear(line, whole).value;
        return read_cubic(line, whole + offsets[i]).value;
      };
      const float to = read_at(acoustic->whole_delays[i]);
      r = size_taps.weight == 1.0f
              ? to
              : mixed(read_at(std::round(size_taps.from * room.line_delays[i])), to, size_taps.weight);
      BandLine& band = acoustic->band_lines[i];
      const float low = trapezoid(band.low_state, r, acoustic->low_band_coefficient);
      const float high = trapezoid(band.high_state, r, acoustic->high_band_coefficient);
      // The weights telescope: content below both crossovers gets gain_low, between them gain_mid
      // and above them gain_high. With three equal gains this reduces to r times that gain.
      y[i] = low * (band.gain_low - band.gain_mid) + high * (band.gain_mid - band.gain_high) + r * band.gain_high;
    }
    // The outputs tap r itself, before the damping and decay that shape the next pass.
    late_l += r * kEighthRoot;
    late_r += kRightSigns[i] * r * kEighthRoot;
  }
  for (const std::size_t span : {1u, 2u, 4u}) {
    for (std::size_t i = 0; i < 8; ++i) {
      if ((i & span) != 0) continue;
      const float a = y[i];
      const float b = y[i + span];
      y[i] = a + b;
      y[i + span] = a - b;
    }
  }
  const float sum_injection = (diffused[0] + diffused[1]) * kEighthRoot * 0.67f;
  const float difference_injection = (diffused[0] - diffused[1]) * kEighthRoot * 0.67f;
  for (std::size_t i = 0; i < 8; ++i) {
    // These are the lines with +1 in kRightSigns. The left input thus enters all lines with a plus
    // and the right input with those signs, matching the output taps.
    const bool sum_line = i == 0 || i == 2 || i == 5 || i == 7;
    push(room.lines[i], flush(y[i] * kEighthRoot + (sum_line ? sum_injection : difference_injection)));
  }

  // 6. Acoustic widths.
  double early_l = early[0];
  double early_r = early[1];
  double tail_l = late_l;
  double tail_r = late_r;
  double width = s[Width];
  if (acoustic != nullptr) {
    early_l = early_l * 0.89 + cross[0];
    early_r = early_r * 0.89 + cross[1];
    if (acoustic->early_width != 1.0f) {
      std::tie(early_l, early_r) = widen(early_l, early_r, static_cast<double>(acoustic->early_width));
    }
    if (width != 1.0) std::tie(tail_l, tail_r) = widen(tail_l, tail_r, width);
    // Width has been applied to the tail alone; setting it to 1 keeps step 9 from widening the
    // whole wet signal as well.
    width = 1.0;
  }
  // 7. Early and late, then the output high cut.
  const double late_mix = s[LateMix];
  std::array<double, 2> wet = {tail_l * late_mix + early_l * (1.0 - late_mix),
                               tail_r * late_mix + early_r * (1.0 - late_mix)};
  for (std::size_t c = 0; c < 2; ++c) {
    float& o = room.high_cut_state[c];
    o = flush(o + room.high_cut_coefficient * (static_cast<float>(wet[c]) - o));
    wet[c] = o;
  }
  // 8. Ducking.
  if (acoustic != nullptr) {
    const float level = std::max(std::fabs(left), std::fabs(right));
    // Maps the dry level into the range from 0 to below 1: 0.125 gives 0.5, and 1 gives 0.889.
    const float l = level / (0.125f + level);
    const float env = acoustic->duck_envelope;
    acoustic->duck_envelope = flush(env + (l - env) * (l > env ? acoustic->duck_attack : acoustic->duck_release));
    // With the envelope at 0.5 and 6 dB set, the divisor is 1.498, a cut of about 3.5 dB.
    const double divisor = static_cast<double>(acoustic->duck_envelope) * acoustic->duck_amount + 1.0;
    wet[0] /= divisor;
    wet[1] /= divisor;
  }
  // 9. Mix.
  const double mix = s[Mix];
  // Returns only after the state has advanced, so raising the mix later brings in a tail that is
  // already running.
  if (mix == 0.0) return {left, right};
  if (width != 1.0) std::tie(wet[0], wet[1]) = widen(wet[0], wet[1], width);
  return {static_cast<float>(static_cast<double>(left) * (1.0 - mix) + wet[0] * mix),
          static_cast<float>(static_cast<double>(right) * (1.0 - mix) + wet[1] * mix)};
}

// Silences the room and jumps predelay and size to their stored targets, while slots and
// coefficients stay in place.
void reset_room(RoomReverb& room) {
  for (auto* group : {room.predelay.data(), room.early.data()}) {
    clear(group[0]);
    clear(group[1]);
  }
  for (HistoryBuffer& b : room.diffusers) clear(b);
  for (HistoryBuffer& b : room.lines) clear(b);
  room.lfo_phases = {};
  room.low_cut_state = {};
  room.high_cut_state = {};
  room.damping_state = {};
  room.predelay_now = room.slots[PredelayMs] * room.rate * 0.001;
  room.size_now = room.slots[RoomSize];
  if (room.acoustic) {
    AcousticExtras& a = *room.acoustic;
    // Fresh fades start at the current positions, so a move that was half done does not resume;
    // the fade lengths carry over.
    a.predelay_fade = new_delay_crossfade(room.predelay_now, a.predelay_fade.length);
    a.size_fade = new_delay_crossfade(room.size_now, a.size_fade.length);
    for (BandLine& line : a.band_lines) {
      line.low_state = 0.0f;
      line.high_state = 0.0f;
    }
    a.duck_envelope = 0.0f;
  }
  // size_now may have jumped, so the next sample checks the tone at once instead of waiting out
  // the interval.
  room.tone_countdown = 0;
}

}  // namespace velloran::fx
