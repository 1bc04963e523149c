/*
 * Delays triggers by whole sample counts and turns them into gates of set width, for a bank of
 * channels stepped once per sample; a separate function derives a musical phase from transport
 * data. Times in milliseconds become sample counts through exact 256-bit fixed-point arithmetic,
 * so rounding up never depends on floating-point error. Each step first updates the trigger and
 * reset levels, then either clears, freezes or advances the timers. Channels are walked in index
 * order because a linked channel that fires arms the next one within the same step.
 */
#include "synth-core/synth/modular/nodes/trigger_delay/trigger_delay_bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace velloran::synth {
namespace {

void shift_add(DelayWord& acc, std::uint64_t value, unsigned shift) {
  // Adds value x 2^shift; callers keep the sum below 2^256.
  const unsigned word = shift / 64;
  // A zero bit offset must skip the spill into the next word, since shifting a 64-bit value right
  // by 64 is undefined. The fifth part only takes spill past bit 255, which the sum ignores.
  const unsigned bit = shift % 64;
  std::array<std::uint64_t, 5> parts{};
  parts[word] = value << bit;
  if (bit != 0 && word + 1 < parts.size()) parts[word + 1] = value >> (64 - bit);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned __int128 s = static_cast<unsigned __int128>(acc.w[i]) + parts[i] + carry;
    acc.w[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<unsigned>(s >> 64);
  }
}

DelayWord add(const DelayWord& a, const DelayWord& b) {
  DelayWord r;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const unsigned __int128 s = static_cast<unsigned __int128>(a.w[i]) + b.w[i] + carry;
    r.w[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<unsigned>(s >> 64);
  }
  return r;
}

// Needs a >= b, otherwise the result wraps modulo 2^256; delay_samples compares with less before
// calling it.
DelayWord subtract(const DelayWord& a, const DelayWord& b) {
  DelayWord r;
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint64_t d = a.w[i] - b.w[i] - borrow;
    // With equal words an incoming borrow still has to propagate, because the subtraction then
    // wraps to all ones.
    borrow = (a.w[i] < b.w[i] || (a.w[i] == b.w[i] && borrow != 0)) ? 1 : 0;
    r.w[i] = d;
  }
  return r;
}

bool less(const DelayWord& a, const DelayWord& b) {
  for (std::size_t i = 4; i-- > 0;) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
  }
  return false;
}

struct Significand {
  std::uint64_t m = 0;
  int e = 0;  // biased exponent, 1 for subnormals
};

// Drops the sign and returns |v| = m x 2^(e - 150). For example 1.0f gives m = 2^23 and e = 127.
// Subnormals get e = 1 without the implicit leading bit, so the same formula holds for them.
Significand split(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v) & 0x7fffffffu;
  const std::uint32_t exponent = bits >> 23;
  const std::uint32_t fraction = bits & 0x7fffffu;
  if (exponent == 0) return {fraction, 1};
  return {fraction | 0x800000u, static_cast<int>(exponent)};
}

// |v| x rate x 2^160 exactly; |v| <= 60000 and rate >= 8000 keep the shift
// non-negative and the result below 2^200.
DelayWord scaled_product(float v, std::uint32_t rate_bits) {
  // The smallest shift is exactly 0: a subnormal v has e = 1 and a rate of 8000 has e = 139, and 1
  // + 139 - 140 = 0. Lowering the minimum rate would make the unsigned shift wrap.
  const Significand a = split(v);
  const Significand r = split(std::bit_cast<float>(rate_bits));
  DelayWord out;
  if (a.m == 0) return out;
  // a x r x 2^160 = Ma x Mr x 2^(Ea - 150 + Er - 150 + 160).
  shift_add(out, a.m * r.m, static_cast<unsigned>(a.e + r.e - 140));
  return out;
}

float clamped_rate(float sample_rate) {
  return std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
}

bool schmitt_edge(bool& level, bool wired, float value, float threshold, float half_width) {
  if (!wired || !std::isfinite(value)) {
    level = false;
    return false;
  }
  if (level) {
    if (value < threshold - half_width) level = false;
    return false;
  }
  if (value >= threshold + half_width) {
    level = true;
    return true;
  }
  return false;
}

double frac(double x) {
  // Below 2^52 the integer part truncates exactly through int64 and the
  // difference is exact: fmod's value, its sign kept for a zero remainder.
  // Larger magnitudes, infinities and NaN take fmod itself.
  double r = 0.0;
  if (std::fabs(x) < 0x1p52) {
    r = std::copysign(x - static_cast<double>(static_cast<std::int64_t>(x)), x);
  } else {
    r = std::fmod(x, 1.0);
  }
  // A tiny negative remainder such as -1e-20 rounds to exactly 1.0 here, so the result can reach
  // 1.0 and callers needing [0, 1) must wrap it.
  return r < 0.0 ? r + 1.0 : r;
}

// The frame count as a double: through 64 bits when it fits, which rounds
// the same integer the same way and needs no library call.
double frame_as_double(unsigned __int128 frame) {
  if (frame >> 64 == 0) return static_cast<double>(static_cast<std::uint64_t>(frame));
  return static_cast<double>(frame);
}

}  // namespace

TriggerChannelControls sanitize_trigger_channel_controls(const TriggerChannelControls& raw) {
  const auto clamp_or = [](float v, float lo, float hi, float fallback) {
    // The finite test comes first because std::clamp lets NaN through; infinities also take the
    // fallback rather than the nearer limit.
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
  };
  TriggerChannelControls s;
  s.delay_ms = clamp_or(raw.delay_ms, 0.0f, 60000.0f, 0.0f);
  s.width_ms = clamp_or(raw.width_ms, 0.0f, 60000.0f, 10.0f);
  s.threshold = clamp_or(raw.threshold, -16.0f, 16.0f, 0.5f);
  s.hysteresis = clamp_or(raw.hysteresis, 0.0f, 32.0f, 0.0f);
  s.level = clamp_or(raw.level, -16.0f, 16.0f, 1.0f);
  s.busy_policy = raw.busy_policy;
  return s;
}

// On a busy channel, policy 0 ignores the trigger, policy 2 lengthens the pending or running pulse
// without moving its delay or link, and any other value restarts from scratch, cutting a running
// pulse. Policy 2 takes the longer width, not the sum: 1 sample left and a width of 3 leaves 3.
void arm_trigger_channel(TriggerChannelTimer& timer, std::uint64_t delay, std::uint64_t width, bool link,
                         std::uint8_t busy_policy) {
  if (timer.waiting || timer.pulse_left != 0) {
    if (busy_policy == 0) return;
    if (busy_policy == 2) {
      if (timer.waiting) {
        timer.width = std::max(timer.width, width);
      } else {
        timer.pulse_left = std::max(timer.pulse_left, width);
      }
      return;
    }
  }
  timer.waiting = true;
  timer.delay_left = delay;
  timer.width = width;
  timer.pulse_left = 0;
  timer.link = link;
}

DelayClock new_delay_clock(float sample_rate) {
  DelayClock clock;
  const float rate = clamped_rate(sample_rate);
  clock.rate = std::bit_cast<std::uint32_t>(rate);
  const Significand r = split(rate);
  // 60000 x rate x 2^160 = Mr x 15360000 x 2^(Er + 2).
  shift_add(clock.cap, r.m * 15360000u, static_cast<unsigned>(r.e + 2));
  return clock;
}

// Computes ceil((ms + offset) x rate / 1000) within 0 to 60000 ms. At 44100 Hz, 1 ms gives n =
// 44100, so 44 with remainder 100 becomes 45 samples; at 48000 Hz, 10 ms gives exactly 480.
std::uint64_t delay_samples(const DelayClock& clock, float ms, float offset_ms) {
  float b = std::isfinite(offset_ms) ? std::clamp(offset_ms, -60000.0f, 60000.0f) : 0.0f;
  const float a = std::isfinite(ms) ? std::clamp(ms, 0.0f, 60000.0f) : 0.0f;
  const DelayWord p = scaled_product(a, clock.rate);
  const DelayWord q = scaled_product(std::fabs(b), clock.rate);
  DelayWord r;
  if (b < 0.0f) {
    if (less(p, q)) return 0;
    r = subtract(p, q);
  } else {
    r = add(p, q);
  }
  if (less(clock.cap, r)) r = clock.cap;
  // n = R >> 160; the cap keeps it far below 2^64.
  const std::uint64_t n = (r.w[2] >> 32) | (r.w[3] << 32);
  // Any bit below 2^160 is a fraction of n, so it forces rounding up even when n is a multiple of
  // 1000.
  const bool low_bits = r.w[0] != 0 || r.w[1] != 0 || (r.w[2] & 0xffffffffu) != 0;
  return n / 1000 + ((n % 1000 != 0 || low_bits) ? 1 : 0);
}

TriggerDelayBank new_trigger_delay_bank(std::uint8_t channel_count, float sample_rate) {
  TriggerDelayBank bank;
  // At least one channel keeps edge[0] initialized for parallel coupling, and the upper limit
  // keeps indexing inside the fixed arrays.
  bank.channel_count = std::clamp<std::uint64_t>(channel_count, 1, kTriggerChannels);
  bank.clock = new_delay_clock(sample_rate);
  return bank;
}

// Keeps the channel count and clock. Since the levels go low, a trigger or reset input still held
// high registers as a new edge on the next step.
void clear_trigger_delay_bank(TriggerDelayBank& bank) {
  bank.levels.fill(false);
  bank.timers.fill(TriggerChannelTimer{});
  bank.reset_high = false;
}

void step_trigger_delay_bank(TriggerDelayBank& bank, TriggerBankOutputs& outputs,
                             const std::array<TriggerChannelControls, kTriggerChannels>& controls,
                             std::size_t node_channels, std::uint8_t coupling, const TriggerBankInputs& inputs) {
  std::array<TriggerChannelControls, kTriggerChannels> sanitized;
  const std::size_t count = static_cast<std::size_t>(bank.channel_count);
  for (std::size_t c = 0; c < count; ++c) {
    sanitized[c] = sanitize_trigger_channel_controls(c < node_channels ? controls[c] : TriggerChannelControls{});
  }
  step_trigger_delay_bank_sanitized(bank, outputs, sanitized, coupling, inputs);
}

// Expects controls already passed through sanitize_trigger_channel_controls, as nothing is
// range-checked here.
void step_trigger_delay_bank_sanitized(TriggerDelayBank& bank, TriggerBankOutputs& outputs,
                                       const std::array<TriggerChannelControls, kTriggerChannels>& sanitized,
                                       std::uint8_t coupling, const TriggerBankInputs& inputs) {
  const std::size_t count = static_cast<std::size_t>(bank.channel_count);
  // Channels past the bank's count are never read, so their levels are not kept.
  std::array<bool, kTriggerChannels> edge;
  // Levels are tracked before reset and enable are considered, so an edge arriving while disabled
  // is consumed and does not fire later.
  for (std::size_t c = 0; c < count; ++c) {
    edge[c] = schmitt_edge(bank.levels[c], inputs.trigger_wired[c], inputs.trigger[c], sanitized[c].threshold,
                           sanitized[c].hysteresis / 2.0f);
  }
  bool reset_edge = false;
  if (inputs.reset_wired && std::isfinite(inputs.reset)) {
    if (bank.reset_high) {
      if (inputs.reset < 0.5f) bank.reset_high = false;
    } else if (inputs.reset >= 0.5f) {
      bank.reset_high = true;
      reset_edge = true;
    }
  } else {
    bank.reset_high = false;
  }
  // Only the rising edge clears the timers; holding reset high lets later triggers run. It acts
  // even while disabled.
  if (reset_edge) {
    for (TriggerChannelTimer& t : bank.timers) {
      t.waiting = false;
      t.delay_left = 0;
      t.width = 0;
      t.pulse_left = 0;
    }
  }
  outputs = TriggerBankOutputs{};
  if (!reset_edge && inputs.enable) {
    // Coupling 1 arms every channel from the first channel's edge. Coupling 2 marks timers as
    // linked, so delays add up: with 100 samples on two channels, the second fires 200 samples
    // after the first was triggered.
    const bool parallel_edge = coupling == 1 && edge[0];
    bool carry = false;
    for (std::size_t j = 0; j < count; ++j) {
      TriggerChannelTimer& t = bank.timers[j];
      const bool armed = edge[j] || parallel_edge || carry;
      // An idle channel without a trigger keeps its state and shows nothing.
      if (!armed && !t.waiting && t.pulse_left == 0 && t.delay_left == 0) {
        carry = false;
        continue;
      }
      const TriggerChannelControls& k = sanitized[j];
      if (armed) {
        arm_trigger_channel(t, delay_samples(bank.clock, k.delay_ms, inputs.delay_offset[j]),
                            delay_samples(bank.clock, k.width_ms, inputs.width_offset[j]), carry || coupling == 2,
                            k.busy_policy);
      }
      // Arming precedes this test, so a zero delay fires in the same step. A delay of 2 counts
      // down over two steps and fires on the third, two samples after the trigger.
      const bool fired = t.waiting && t.delay_left == 0;
      std::uint64_t h = t.pulse_left;
      if (fired) {
        t.waiting = false;
        h = t.width;
      }
      // A zero width still raises the event and passes the link on, but shows no gate and no busy.
      outputs.active[j] = h != 0;
      outputs.busy[j] = h != 0 || (!fired && t.waiting);
      outputs.gate[j] = h != 0 ? k.level : 0.0f;
      outputs.event[j] = fired;
      if (t.delay_left != 0) --t.delay_left;
      // The current sample uses up one count, so a width of 3 stores 2 and the gate lasts exactly
      // 3 samples.
      t.pulse_left = h == 0 ? 0 : h - 1;
      outputs.any_busy = outputs.any_busy || outputs.busy[j];
      outputs.any_event = outputs.any_event || outputs.event[j];
      // The link stored at arming decides, so changing the coupling during a delay does not alter
      // that pending pulse.
      carry = fired && t.link;
    }
    return;
  }
  // Reached on a reset edge or while disabled. Timers stay frozen, and only busy is reported for
  // pending or unfinished pulses.
  for (std::size_t j = 0; j < count; ++j) {
    outputs.busy[j] = bank.timers[j].waiting || bank.timers[j].pulse_left != 0;
    outputs.any_busy = outputs.any_busy || outputs.busy[j];
  }
}

double musical_clock_phase(MusicalPhaseCache& cache, const InstrumentTransport& transport, float cycles,
                           float offset) {
  const float k = std::isfinite(cycles) ? std::clamp(cycles, 1.0f / 64.0f, 64.0f) : 1.0f;
  const double beats = transport.beat_position;
  double f = 0.0;
  // Comparing bit patterns lets a repeated NaN hit the cache and keeps 0.0 apart from -0.0. Offset
  // and frame are not part of the key because their terms are computed on each call.
  if (cache.valid && std::bit_cast<std::uint64_t>(beats) == std::bit_cast<std::uint64_t>(cache.last_beats) &&
      std::bit_cast<std::uint32_t>(k) == std::bit_cast<std::uint32_t>(cache.last_cycles)) {
    f = cache.last_fraction;
  } else {
    const double kw = static_cast<double>(k);
    const double product = beats * kw;
    // The product's rounding error keeps the fraction exact.
    const double error = std::fma(beats, kw, -product);
    f = frac(frac(product) + error);
    cache.valid = true;
    cache.last_beats = beats;
    cache.last_fraction = f;
    cache.last_cycles = k;
  }
  const double o = std::isfinite(offset) ? static_cast<double>(std::clamp(offset, 0.0f, 1.0f)) : 0.0;
  // Cycles elapsed by frame count: frame 12000 at 120 bpm, 48000 Hz and one cycle per beat gives
  // 1440000 / 2880000 = 0.5.
  const double g = frac(frame_as_double(transport.frame) * transport.tempo_bpm * static_cast<double>(k) /
                        (transport.sample_rate * 60.0));
  double phase = frac(o + f + g);
  if (phase == 1.0) phase = 0.0;
  return phase;
}

}  // namespace velloran::synth
