#include "synth-core/synth/modular/nodes/clock_nodes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <numbers>

#include <immintrin.h>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {

StepClockOutput process_step_clock(StepSequencer& state, std::span<const float> inputs,
                                   std::span<const float> controls, bool clock_wired, float sample_rate) {
  if (inputs.size() < 2 || controls.size() < 35) base::panic("step sequencer spans cover its ports");
  const float raw_steps = controls[1];
  std::uint32_t steps = 0;
  if (raw_steps >= 4294967295.0f) {
    steps = 4294967295u;
  } else if (raw_steps > 0.0f) {
    steps = static_cast<std::uint32_t>(raw_steps);
  }
  // The catalogue keeps the count at 1 or more; a modulated control that
  // truncates to 0 (or NaN) plays a single step rather than stopping.
  steps = std::max<std::uint32_t>(steps, 1);
  state.index %= steps;
  // More steps than offsets read the last offset; the catalogue keeps 32.
  const auto offset = [&](std::uint32_t i) { return controls[3 + std::min<std::size_t>(i, controls.size() - 4)]; };
  if (inputs[1] < 0.5f) return {offset(state.index), 0.0f};
  const std::uint32_t next = state.index + 1 == steps ? 0 : state.index + 1;
  if (clock_wired) {
    float gate = 0.0f;
    const bool high = inputs[0] >= 0.5f;
    if (high) {
      if (!state.clock_high) {
        // The first edge after a reset plays step 0.
        if (state.started) state.index = next;
        state.started = true;
      }
      gate = 1.0f;
    }
    state.clock_high = high;
    return {offset(state.index), gate};
  }
  // A non-finite or negative rate (a modulated control) stands still rather
  // than poisoning the phase for the rest of the voice's life.
  const double rate = std::isfinite(controls[0]) ? std::max(static_cast<double>(controls[0]), 0.0) : 0.0;
  const double rate_hz = static_cast<double>(sample_rate);
  const float gate =
      (state.phase < static_cast<double>(controls[2]) * rate_hz && rate > 0.0) ? 1.0f : 0.0f;
  const float pitch = offset(state.index);
  const double d = rate - state.compensation;
  const double sum = state.phase + d;
  state.compensation = (sum - state.phase) - d;
  state.phase = sum;
  if (rate_hz <= state.phase) {
    state.phase -= rate_hz;
    state.index = next;
  }
  return {pitch, gate};
}

void reset_step_sequencer(StepSequencer& state) { state = StepSequencer{}; }

void process_musical_clock(MusicalClock& state, const InstrumentTransport& transport,
                           std::span<const float> controls, std::span<float> outputs) {
  if (controls.size() < 3 || outputs.size() < 6) base::panic("musical clock spans cover its ports");
  state.phase = musical_clock_phase(state.cache, transport, controls[0], controls[1]);
  float pulse = 0.0f;
  float playing = 0.0f;
  if (transport.running) {
    const float duty = std::isfinite(controls[2]) ? std::clamp(controls[2], 0.0f, 1.0f) : 0.5f;
    pulse = state.phase < static_cast<double>(duty) ? 1.0f : 0.0f;
    playing = 1.0f;
  }
  outputs[0] = static_cast<float>(state.phase);
  outputs[1] = pulse;
  if (state.trigonometric_outputs) {
    const double angle = 2.0 * std::numbers::pi * state.phase;
    outputs[2] = static_cast<float>(std::sin(angle));
    outputs[3] = static_cast<float>(std::cos(angle));
  }
  outputs[4] = static_cast<float>(transport.tempo_bpm / 60.0);
  outputs[5] = playing;
}

namespace {

// What a clock step reads (its transport, controls and whether the sine
// and cosine are written) and what it leaves: its state and its outputs.
struct ClockStep {
  const InstrumentTransport* transport;
  const float* controls;
  std::size_t control_count;
  bool trig;
  MusicalClock* state;
  float* outputs;
};

// The transport's fields a phase reads, side by side from its start.
static_assert(offsetof(InstrumentTransport, frame) == 0 && offsetof(InstrumentTransport, beat_position) == 16 &&
              offsetof(InstrumentTransport, tempo_bpm) == 24 && offsetof(InstrumentTransport, sample_rate) == 32);

// Whether two clock steps read the same bits: every field of the
// transport, the rate, offset and duty, the trigonometric flag. The
// differences are gathered in one register, so the usual match takes one
// branch.
bool same_clock_step(const ClockStep& a, const ClockStep& b) {
  const auto* ta = reinterpret_cast<const char*>(a.transport);
  const auto* tb = reinterpret_cast<const char*>(b.transport);
  const auto words = [](const void* x, const void* y) {
    return _mm_xor_si128(_mm_loadu_si128(static_cast<const __m128i*>(x)),
                         _mm_loadu_si128(static_cast<const __m128i*>(y)));
  };
  const auto low = [](const void* x, const void* y) {
    return _mm_xor_si128(_mm_loadl_epi64(static_cast<const __m128i*>(x)),
                         _mm_loadl_epi64(static_cast<const __m128i*>(y)));
  };
  __m128i differ = _mm_or_si128(words(ta, tb), words(ta + 16, tb + 16));
  differ = _mm_or_si128(differ, _mm_unpacklo_epi64(low(ta + 32, tb + 32), low(a.controls, b.controls)));
  differ = _mm_or_si128(differ, _mm_cvtsi32_si128(static_cast<int>(std::bit_cast<std::uint32_t>(a.controls[2]) ^
                                                                    std::bit_cast<std::uint32_t>(b.controls[2]))));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xffff &&
         a.transport->running == b.transport->running && a.trig == b.trig && a.control_count == b.control_count;
}

}  // namespace

void step_musical_clocks_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t output_count) {
  static const InstrumentTransport stopped{};
  // The voices stepped in full; voices struck together share their
  // transport's bits, so the list stays short.
  std::array<ClockStep, kMaxLockstepVoices> stepped;
  std::size_t stepped_count = 0;
  for (const LockstepVoiceStep& v : voices) {
    MusicalClock& state = std::get<MusicalClock>(v.node->state);
    const std::span<const float> c = v.node->controls.controls;
    if (c.size() < 3) base::panic("musical clock spans cover its ports");
    const ClockStep here{v.context->transport ? v.context->transport : &stopped, c.data(), c.size(),
                         state.trigonometric_outputs, &state, v.outputs};
    const ClockStep* twin = nullptr;
    for (std::size_t i = stepped_count; i-- > 0;) {
      if (same_clock_step(here, stepped[i])) {
        twin = &stepped[i];
        break;
      }
    }
    if (twin != nullptr) {
      // The phase is a function of those bits alone, and the cache ends
      // keyed by the same beats and cycles whatever it held before.
      state.cache = twin->state->cache;
      state.phase = twin->state->phase;
      // Four, then two, then one at a time: a loop of single copies
      // becomes a call to memcpy, and the six outputs take two moves.
      std::uint32_t k = 0;
      for (; k + 4 <= output_count; k += 4) _mm_storeu_ps(v.outputs + k, _mm_loadu_ps(twin->outputs + k));
      if (k + 2 <= output_count) {
        _mm_storel_pi(reinterpret_cast<__m64*>(v.outputs + k),
                      _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(twin->outputs + k)));
        k += 2;
      }
      if (k < output_count) v.outputs[k] = twin->outputs[k];
      continue;
    }
    const std::span<float> out(v.outputs, output_count);
    std::fill(out.begin(), out.end(), 0.0f);
    process_musical_clock(state, *here.transport, c, out);
    for (float& x : out) x = filter::sanitize_signal(x);
    if (stepped_count < stepped.size()) stepped[stepped_count++] = here;
  }
}

}  // namespace velloran::synth
