// The plain and acoustic rooms: line gains, predelay motion, the decay time
// against numpy's backward integration, and ducking.

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/spatial/room.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::fx {
namespace {

// mix, predelay ms, decay s, room size, diffusion, late mix, high-decay
// ratio, damping Hz, low cut Hz, high cut Hz, width, LFO Hz, depth ms.
std::vector<double> room_values() { return {0.25, 16, 2.1, 1, 0.78, 0.76, 0.48, 3900, 80, 10500, 1, 0.62, 0.15}; }

// The order differs from room_values: the predelay in ms is entry 2 here, not entry 1, and entry
// 16 is the ducking depth in dB. Tests below overwrite entries by index, so inserting a value in
// the middle would silently retarget them.
std::vector<double> acoustic_values() {
  return {0.25, 1.5, 18, 0.92, 0.72, 0.68, 0.75, 1.18, 0.46, 0.2, 0.82, 225, 0.55, 4100, 95, 9800, 4, 230};
}

TEST(RoomReverb, LineZeroGainsRealiseTheDecayPerBand) {
  const RoomReverb room = new_room_reverb(48000.0f, room_values());
  const double low = std::pow(10.0, -3.0 * 0.02148 / 2.1);
  const double high = std::pow(10.0, -3.0 * 0.02148 / (2.1 * 0.48));
  EXPECT_NEAR(room.line_gains[0].second, high, 1e-7);
  // The pair doesn't hold one gain per band: second applies to the whole signal and first is the
  // extra share for the lows, about 0.0687. Their sum is the full low-band gain.
  EXPECT_NEAR(room.line_gains[0].first, low - high, 1e-7);
}

TEST(RoomReverb, PlainPredelayMovesAtMostPoint45SamplesPerFrame) {
  RoomReverb room = new_room_reverb(48000.0f, room_values());
  std::vector<double> moved = room_values();
  moved[1] = 100;
  update_room_reverb(room, moved);
  // Starts at 16 ms x 48 = 768 samples; the update moves only the target, which is 4800 samples.
  double before = room.predelay_now;
  int frames = 0;
  // Exact equality is intended: the motion has to land on the target rather than circle around it.
  // The frame cap ends the loop if it never does, and the frame count below then fails.
  while (room.predelay_now != 4800.0 && frames < 20000) {
    process_room(room, 0.1f, -0.1f);
    ASSERT_LE(std::fabs(room.predelay_now - before), 0.45 + 1e-9);
    before = room.predelay_now;
    ++frames;
  }
  // 4032 samples at 0.45 per frame take 8960 frames, about 187 ms.
  EXPECT_NEAR(frames, (4800.0 - 768.0) / 0.45, 2.0);
}

// Unlike the plain room, which slides its read position, the acoustic room blends from the old
// delay to the new one over 24 ms x 48 = 1152 frames.
TEST(AcousticRoom, PredelayCrossfadesOver24ms) {
  RoomReverb room = new_acoustic_room(48000.0f, acoustic_values());
  std::vector<double> moved = acoustic_values();
  moved[2] = 100;
  update_acoustic_room(room, moved);
  // The fade is read after one processed frame, and that frame already counts towards its length.
  // The later loop therefore starts at 1, to make 1152 frames in total.
  process_room(room, 0.1f, 0.1f);
  ASSERT_TRUE(room.acoustic.has_value());
  const ScalarCrossfade& fade = room.acoustic->predelay_fade;
  EXPECT_EQ(fade.length, 1152u);
  EXPECT_DOUBLE_EQ(fade.from, 18 * 48.0);
  EXPECT_DOUBLE_EQ(fade.to, 100 * 48.0);
  for (int i = 1; i < 1152; ++i) process_room(room, 0.1f, 0.1f);
  EXPECT_EQ(room.acoustic->predelay_fade.position, 1152u);
}

// The settings isolate the decay: mix 1 removes the dry impulse, a high-decay ratio of 1 makes
// both bands fall at the same speed, and depth 0 stops the modulation from disturbing the slope.
TEST(RoomReverb, DecayTimeMatchesNumpysBackwardIntegration) {
  std::vector<double> values = room_values();
  values[0] = 1;     // mix
  values[2] = 1.2;   // decay
  values[6] = 1;     // high-decay ratio
  values[12] = 0;    // modulation depth
  RoomReverb room = new_room_reverb(48000.0f, values);
  std::string input = "48000\n";
  // 72000 frames are 1.5 s, longer than the 1.2 s decay being measured. The rate goes first in the
  // text, then one left sample per line.
  for (int i = 0; i < 48000 * 3 / 2; ++i) {
    const auto [l, r] = process_room(room, i == 0 ? 1.0f : 0.0f, i == 0 ? 1.0f : 0.0f);
    // Nine significant digits are enough to restore a float exactly, so the text adds no error to
    // the measurement.
    input += fmt::format("{:.9g}\n", l);
  }
  const std::string command = fmt::format("{} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_DECAY_REFERENCE_SCRIPT));
  const test::ProgramRun run = test::run_program(command, input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> t30 = test::parse_numbers(run.output);
  ASSERT_EQ(t30.size(), 1u);
  // Allows 10 percent either way, 1.08 to 1.32 s.
  EXPECT_NEAR(t30[0], 1.2, 0.12);
}

TEST(RoomReverb, LowCutZeroLeavesTheInputUnfiltered) {
  std::vector<double> values = room_values();
  values[8] = 0;
  RoomReverb room = new_room_reverb(48000.0f, values);
  // A steady input would charge a running filter, so a state still at zero shows that the stage
  // was skipped.
  for (int i = 0; i < 1000; ++i) process_room(room, 0.5f, 0.5f);
  EXPECT_EQ(room.low_cut_coefficient, 0.0f);
  EXPECT_EQ(room.low_cut_state[0], 0.0f);
}

TEST(AcousticRoom, DuckingDividesTheWetByOnePlusEnvelopeTimesAmount) {
  std::vector<double> values = acoustic_values();
  values[16] = 24;
  RoomReverb room = new_acoustic_room(48000.0f, values);
  ASSERT_TRUE(room.acoustic.has_value());
  // 24 dB is a factor of 10^(24/20) = 15.85. Storing it minus one, 14.85, lets the divisor 1 +
  // envelope x amount be exactly 1 when the amount is 0.
  EXPECT_NEAR(room.acoustic->duck_amount, std::pow(10.0, 1.2) - 1.0, 1e-5);
  // The channels have opposite signs, so a detector that summed them would see silence. The
  // envelope still has to settle, at about 0.889 for a full-scale input.
  for (int i = 0; i < 4800; ++i) process_room(room, 1.0f, -1.0f);
  EXPECT_NEAR(room.acoustic->duck_envelope, 1.0 / 1.125, 1e-5);
  values[16] = 0;
  update_acoustic_room(room, values);
  EXPECT_EQ(room.acoustic->duck_amount, 0.0f);
}

TEST(RoomReverb, LargestRoomReadsInsideItsBuffers) {
  std::vector<double> values = room_values();
  values[3] = 2;
  values[12] = 2;
  // 250 ms are 24000 samples at 96 kHz, so the 30000 frames below outlast the predelay even at the
  // highest rate.
  values[1] = 250;
  values[7] = 3000;  // within every rate's band, as the graph fits them
  values[9] = 3000;
  std::vector<double> acoustic = acoustic_values();
  acoustic[13] = 3000;
  acoustic[15] = 3000;
  acoustic[3] = 2;
  acoustic[9] = 2;
  acoustic[2] = 250;
  for (const float rate : {8000.0f, 44100.0f, 96000.0f}) {
    RoomReverb plain = new_room_reverb(rate, values);
    RoomReverb room = new_acoustic_room(rate, acoustic);
    double energy = 0;
    for (int i = 0; i < 30000; ++i) {
      // A short burst followed by silence: later output comes from the buffers, where a bad read
      // would show.
      const float x = i < 100 ? 0.5f : 0.0f;
      const auto a = process_room(plain, x, -x);
      const auto b = process_room(room, x, x);
      ASSERT_TRUE(std::isfinite(a.first) && std::isfinite(b.second));
      energy += static_cast<double>(b.first) * b.first;
    }
    EXPECT_GT(energy, 0.0);
  }
}

}  // namespace
}  // namespace velloran::fx
