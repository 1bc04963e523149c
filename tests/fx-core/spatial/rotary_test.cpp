// The rotary speaker: band balance, microphone angle, rotor ramps, braking
// and the rotor geometry.

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "fx-core/spatial/rotary.hpp"

namespace velloran::fx {
namespace {

// mode, balance, doppler, mix, horn slow, horn fast, horn accel, horn decel,
// drum slow, drum fast, drum accel, drum decel, crossover, mic distance,
// mic angle, directivity, high cut, gain.
std::vector<double> rotary_values(double balance = 0, double angle = 100, double mode = 0) {
  // Mode 0 runs the rotors at their slow speeds, 1 at the fast ones, and 2 brakes them. Mix 1
  // leaves only the rotor sound, so the tests measure it without the dry input.
  return {mode, balance, 1, 1, 0.88, 6.65, 270, 480, 0.68, 5.95, 1250, 1900, 800, 0.62, angle, 0.82, 14000, 0};
}

// RMS of the left output for a full-scale sine. The first half second is left out so that the
// filters and delay lines have settled before measuring.
double tone_level(double balance, double hz) {
  RotarySpeaker rotary = new_rotary_speaker(48000.0f, rotary_values(balance));
  double sum = 0;
  for (int i = 0; i < 48000; ++i) {
    const float x = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / 48000.0));
    const float y = process_rotary_speaker(rotary, x, x).first;
    if (i >= 24000) sum += static_cast<double>(y) * y;
  }
  return std::sqrt(sum / 24000.0);
}

// The tones lie on either side of the 800 Hz crossover. The factor 0.001 asks for 60 dB of
// separation; 8000 Hz is about 3.3 octaves above it, where a slope of 12 dB per octave would give
// only about 40 dB.
TEST(RotarySpeaker, BalanceMinusOneKeepsOnlyTheDrumBand) {
  const double bass_drum = tone_level(-1, 60);
  const double treble_drum = tone_level(-1, 8000);
  const double bass_horn = tone_level(1, 60);
  const double treble_horn = tone_level(1, 8000);
  EXPECT_GT(bass_drum, 0.3);
  EXPECT_LT(treble_drum, 0.001 * bass_drum);
  EXPECT_GT(treble_horn, 0.2);
  EXPECT_LT(bass_horn, 0.001 * treble_horn);
}

TEST(RotarySpeaker, MicAngleZeroGivesAMonoResultForAMonoInput) {
  // Angle 0 points both microphones the same way, so both channels read each rotor with the same
  // delay and gain. The comparison is exact, so the two channels must also do their arithmetic in
  // the same order.
  RotarySpeaker rotary = new_rotary_speaker(48000.0f, rotary_values(0, 0));
  for (int i = 0; i < 20000; ++i) {
    // About 237 Hz and 5350 Hz, one on each side of the crossover, so that both rotors carry
    // signal.
    const float x = std::sin(0.031f * i) + 0.3f * std::sin(0.7f * i);
    const auto [l, r] = process_rotary_speaker(rotary, x, x);
    ASSERT_EQ(l, r) << i;
  }
}

TEST(RotarySpeaker, BrakeStopsBothRotors) {
  RotarySpeaker rotary = new_rotary_speaker(48000.0f, rotary_values(0, 100, 1));
  // A new speaker begins at the speed of its mode instead of ramping up from rest. Rotor 0 is the
  // drum, as its 5.95 Hz shows.
  EXPECT_EQ(rotary.rotors[0].speed, 5.95);
  update_rotary_speaker(rotary, rotary_values(0, 100, 2));
  // 90 percent per 1.9 s deceleration time: 16 s leave below 1e-7 Hz.
  for (int i = 0; i < 48000 * 16; ++i) process_rotary_speaker(rotary, 0.0f, 0.0f);
  EXPECT_LT(rotary.rotors[0].speed, 1e-6);
  EXPECT_LT(rotary.rotors[1].speed, 1e-6);
  // Stopped rotors leave a static sound: the angle no longer moves.
  const double angle = rotary.rotors[1].angle;
  // Below 1e-6 Hz, 1000 frames turn a rotor by less than 1.4e-7 radians, well inside the
  // tolerance.
  for (int i = 0; i < 1000; ++i) process_rotary_speaker(rotary, 0.5f, 0.5f);
  EXPECT_NEAR(rotary.rotors[1].angle, angle, 1e-6);
}

// The acceleration time means 90 percent of the way, not a time constant: 30 ms x 48 = 1440
// frames. From 0.68 Hz towards 5.95 Hz, the loop ends at about 5.42 Hz.
TEST(RotarySpeaker, A30msAccelerationCovers90PercentIn30ms) {
  std::vector<double> values = rotary_values();
  values[10] = 30;
  RotarySpeaker rotary = new_rotary_speaker(48000.0f, values);
  values[0] = 1;
  update_rotary_speaker(rotary, values);
  // Read after the update, which changes the goal but must leave the current speed alone.
  const double start = rotary.rotors[0].speed;
  const double goal = 5.95;
  int frames = 0;
  while ((rotary.rotors[0].speed - start) < 0.9 * (goal - start)) {
    process_rotary_speaker(rotary, 0.0f, 0.0f);
    ++frames;
  }
  EXPECT_NEAR(frames, 1440, 2);
}

TEST(RotorGeometry, AStoppedRotorsDelayIsItsDistanceToTheMicrophone) {
  Rotor rotor;
  rotor.position_cos = new_history_buffer(400);
  rotor.position_sin = new_history_buffer(400);
  rotor.radius = 0.17;
  rotor.directivity_floor = 0.24;
  const double theta = 0.7;
  // The geometry looks up past rotor positions. Filling the whole history with one angle makes
  // every delayed read return the same position, which is what a stopped rotor means here.
  for (int i = 0; i < 400; ++i) {
    push(rotor.position_cos, static_cast<float>(std::cos(theta)));
    push(rotor.position_sin, static_cast<float>(std::sin(theta)));
  }
  const MicVector mic{std::cos(0.5), std::sin(0.5)};
  // Samples of delay per metre, with sound travelling at 343 m/s: about 139.9.
  const double s = 48000.0 / 343.0;
  const RotorReading reading = rotor_geometry(rotor, mic, 0.62, s);
  // The history stores floats, so the expected cosine goes through the same rounding. Computed in
  // double alone, it would miss by more than the tight tolerances below allow.
  const double c = static_cast<double>(static_cast<float>(std::cos(theta))) * mic.x +
                   static_cast<double>(static_cast<float>(std::sin(theta))) * mic.y;
  // Law of cosines between the rotor's edge and the microphone. The angles differ by 0.2 radians,
  // so the distance is about 0.4546 m and the delay about 63.62 samples.
  const double distance = std::sqrt(0.17 * 0.17 + 0.62 * 0.62 - 2 * 0.17 * 0.62 * c);
  EXPECT_NEAR(reading.delay, distance * s, 1e-9);
  // Maps the cosine between the rotor's direction and the path to the microphone from -1..1 to
  // 0..1. Squared, it lifts the gain from the 0.24 floor, facing away, to 1, facing the
  // microphone. Here u is about 0.981 and the gain 0.972.
  const double u = ((0.62 * c - 0.17) / distance + 1.0) * 0.5;
  EXPECT_NEAR(reading.gain, 0.24 + 0.76 * u * u, 1e-12);
}

TEST(RotarySpeaker, DopplerZeroKeepsATonesPitchWhileTheLevelMoves) {
  // With no Doppler a treble tone keeps its zero-crossing rate exactly.
  std::vector<double> values = rotary_values(1, 100, 1);
  values[2] = 0;
  RotarySpeaker rotary = new_rotary_speaker(48000.0f, values);
  int crossings = 0;
  float previous = 0;
  double low = 1e9, high = 0, block = 0;
  for (int i = 0; i < 48000; ++i) {
    const float y = process_rotary_speaker(
        rotary, static_cast<float>(std::sin(2.0 * std::numbers::pi * 3000.0 * i / 48000.0)), 0.0f).first;
    if (i > 4800) {
      if ((previous < 0) != (y < 0)) ++crossings;
      block = std::max(block, static_cast<double>(std::fabs(y)));
      // Peaks are taken over 10 ms blocks, 30 cycles of the tone each. The horn needs about 150 ms
      // per turn at 6.65 Hz, so some 15 blocks trace the level around a revolution.
      if (i % 480 == 0) {
        low = std::min(low, block);
        high = std::max(high, block);
        block = 0;
      }
    }
    previous = y;
  }
  // Two crossings per cycle over the 43200 frames after the first 4800 make 5400. A moving delay
  // would shift the pitch and, with it, the spacing of the crossings.
  EXPECT_NEAR(crossings, 2 * 3000 * 43200 / 48000, 4);
  EXPECT_GT(high, 1.1 * low);
}

}  // namespace
}  // namespace velloran::fx
