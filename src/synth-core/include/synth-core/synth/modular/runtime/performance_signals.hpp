#pragma once

// The per-sample signals a voice hands to every node, and the four smoothed
// expression channels behind them (pitch bend, pressure, mod wheel, timbre).
// Each channel sums up to three binary64 lanes with a compensated sum so
// that cancelling components stay exact; a binary32 lane serves voices that
// step a single source.

#include <array>
#include <cmath>
#include <cstdint>

namespace velloran::synth {

struct InstrumentTransport {
  unsigned __int128 frame = 0;
  double beat_position = 0.0;
  double tempo_bpm = 120.0;
  double sample_rate = 48000.0;
  bool running = false;
};

// What every node of a voice reads per sample, in the performance node's
// output order.
struct VoicePerformanceContext {
  const InstrumentTransport* transport = nullptr;
  float frequency = 440.0f;
  float note = 69.0f;
  float gate = 0.0f;
  float velocity = 0.0f;
  float pressure = 0.0f;
  float mod_wheel = 0.0f;
  float pitch_bend = 0.0f;
  float timbre = 0.0f;
};

template <class T>
struct PerformanceSmoother {
  T current = 0;
  T target = 0;
  T coefficient = 1;
};

enum class PerformanceSlot : std::uint8_t { PitchBend = 0, Pressure = 1, ModWheel = 2, Timbre = 3 };
inline constexpr std::size_t kPerformanceSlots = 4;

struct PerformanceChannel {
  float rest = 0.0f;
  PerformanceSmoother<double> lane_a;
  PerformanceSmoother<double> lane_b;
  PerformanceSmoother<double> lane_c;
  // The binary32 counterpart of lane_a.
  PerformanceSmoother<float> lane_d;
};

struct PerformanceSignals {
  std::array<PerformanceChannel, kPerformanceSlots> channels{};
  // Per-note targets hold a non-zero value: lane_b joins the sum.
  bool active = false;
  // A note has started the signals: with `active`, lane_c joins as well.
  bool started = false;
};

// Every coefficient follows 5 ms at the rate; all values 0, flags clear.
PerformanceSignals new_performance_signals(float sample_rate);
// Note start; with retrigger the lanes a and d keep their values.
void start_performance_signals(PerformanceSignals& signals, bool retrigger);
// Monophonic move to four zero per-note values with a jump.
void set_performance_targets(PerformanceSignals& signals, const std::array<float, kPerformanceSlots>& values,
                             bool jump);

// One one-pole step: exact jump at coefficient 1, and a form that avoids
// infinity minus infinity when the distance is not finite. Inline: every
// voice steps four of them per sample.
template <class T>
inline T step_performance_smoother(PerformanceSmoother<T>& m) {
  if (m.coefficient == T(1)) {
    m.current = m.target;
  } else {
    const T distance = m.target - m.current;
    if (std::isfinite(distance)) {
      m.current = m.current + m.coefficient * distance;
    } else {
      m.current = m.target * m.coefficient + (T(1) - m.coefficient) * m.current;
    }
  }
  return m.current;
}

// (a + b) + c without losing what cancels.
double compensated_sum3(double a, double b, double c);

// The new value of a slot of a binary64 voice; slots other than the pitch
// bend are clamped to [0, 1] (NaN passes).
double smooth_performance_signal(PerformanceSignals& signals, PerformanceSlot slot);
// The same for a binary32 voice whose `active` flag is set.
float smooth_performance_signal_single(PerformanceSignals& signals, PerformanceSlot slot);

// The first four outputs of SplitMix64 started at `seed`.
void seed_splitmix_state(std::array<std::uint64_t, 4>& state, std::uint64_t seed);

}  // namespace velloran::synth
