/*
 * Sweeps a chain of second-order allpass stages with a sine oscillator and blends the result with
 * the input, one sample at a time. Each stage keeps two past inputs and two past outputs in
 * vectors that share one length, the stage count.
 */
#include "fx-core/modulation/phaser.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {
namespace {

constexpr float kTwoPi = 6.2831855f;

}  // namespace

PhaserChannel new_phaser_channel(std::size_t stages, float sample_rate) {
  PhaserChannel channel;
  channel.x1.assign(stages, 0.0f);
  channel.x2.assign(stages, 0.0f);
  channel.y1.assign(stages, 0.0f);
  channel.y2.assign(stages, 0.0f);
  channel.sample_rate = sample_rate;
  return channel;
}

void set_phaser_channel(PhaserChannel& channel, double rate, double depth, double feedback, double mix) {
  channel.rate = static_cast<float>(rate);
  channel.depth = std::clamp(static_cast<float>(depth), 0.0f, 1.0f);
  channel.feedback = std::clamp(static_cast<float>(feedback), -0.95f, 0.95f);
  channel.mix = std::clamp(static_cast<float>(mix), 0.0f, 1.0f);
}

void reset_phaser_channel(PhaserChannel& channel) {
  std::fill(channel.x1.begin(), channel.x1.end(), 0.0f);
  std::fill(channel.x2.begin(), channel.x2.end(), 0.0f);
  std::fill(channel.y1.begin(), channel.y1.end(), 0.0f);
  std::fill(channel.y2.begin(), channel.y2.end(), 0.0f);
  channel.phase = 0.0f;
}

float process_phaser_sample(PhaserChannel& channel, float x) {
  const float u = std::sin(channel.phase);
  // Depth narrows the sweep around its middle: at 1 the position covers 0..1, so fc runs from 200
  // to 2000 Hz; at 0.5 it covers 0.25..0.75, or 650 to 1550 Hz; at 0 fc rests at 1100 Hz.
  const float position = (0.5f * u + 0.5f) * channel.depth + (1.0f - channel.depth) * 0.5f;
  const float fc = position * 1800.0f + 200.0f;
  const float w = fc * kTwoPi / channel.sample_rate;
  const float s = std::sin(w);
  const float c = std::cos(w);
  const float alpha = 0.5f * s;
  const float m = 1.0f / (1.0f + alpha);
  float v = x;
  for (std::size_t i = 0; i < channel.x1.size(); ++i) {
    const float y = (1.0f - alpha) * m * (v - channel.y2[i]) - 2.0f * c * m * (channel.x1[i] - channel.y1[i]) +
                    channel.x2[i];
    // The older slots take over the newer values before those are overwritten; v then carries this
    // stage's output into the next.
    channel.x2[i] = channel.x1[i];
    channel.x1[i] = v;
    channel.y2[i] = channel.y1[i];
    channel.y1[i] = y;
    v = y;
  }
  channel.phase = channel.phase + channel.rate * kTwoPi / channel.sample_rate;
  if (channel.phase > kTwoPi) channel.phase -= kTwoPi;
  return (channel.feedback * x * 0.3f + v) * channel.mix + (1.0f - channel.mix) * x;
}

}  // namespace velloran::fx
