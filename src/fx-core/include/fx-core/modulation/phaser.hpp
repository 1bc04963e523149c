#pragma once

// The mono sweeping all-pass phaser run once per channel: a chain of
// identical second-order all-pass sections whose centre follows a sine LFO.

#include <cstddef>
#include <vector>

namespace velloran::fx {

struct PhaserChannel {
  std::vector<float> x1;
  std::vector<float> x2;
  std::vector<float> y1;
  std::vector<float> y2;
  float phase = 0;  // radians, 0..2 pi
  float rate = 0.3f;
  float depth = 0.8f;
  float feedback = 0.5f;
  float mix = 0.6f;
  float sample_rate = 0;
};

PhaserChannel new_phaser_channel(std::size_t stages, float sample_rate);
void set_phaser_channel(PhaserChannel& channel, double rate, double depth, double feedback, double mix);
void reset_phaser_channel(PhaserChannel& channel);
float process_phaser_sample(PhaserChannel& channel, float x);

}  // namespace velloran::fx
