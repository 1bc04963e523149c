#pragma once

// The room reverbs: `room_reverb` (the plain room) and `acoustic_room`,
// one processor. Per channel a low cut, a predelay, four early taps and
// three all-pass diffusers feed an eight-line feedback delay network with a
// Hadamard matrix, per-line decay filters and modulated line lengths. The
// acoustic room adds cross-channel reflections, separate early and tail
// widths, a three-band decay, whole-sample lines, crossfaded predelay and
// size changes, and ducking of the wet signal by the input.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "fx-core/history/history_buffer.hpp"

namespace velloran::fx {

inline constexpr std::size_t kRoomValues = 13;
inline constexpr std::size_t kAcousticRoomValues = 18;
inline constexpr std::array<double, 8> kRoomLineMs = {21.48, 25.77, 31.23, 36.1, 41.65, 48.73, 55.9, 62.98};

struct BandLine {
  float low_state = 0;
  float high_state = 0;
  float gain_low = 0;
  float gain_mid = 0;
  float gain_high = 0;
};

struct AcousticExtras {
  ScalarCrossfade predelay_fade;
  ScalarCrossfade size_fade;
  std::array<BandLine, 8> band_lines{};
  double duck_db = 0;
  double duck_release_ms = 0;
  double low_decay_ratio = 0;
  double low_crossover_hz = 0;
  double rate = 0;
  float low_band_coefficient = 0;
  float high_band_coefficient = 0;
  float early_width = 1;
  float duck_envelope = 0;
  float duck_attack = 0;
  float duck_release = 0;
  float duck_amount = 0;
  // round(size x line delay) of every late line at `whole_delays_size`, so
  // that a held size rounds nothing per frame.
  std::array<double, 8> whole_delays{};
  double whole_delays_size = std::numeric_limits<double>::quiet_NaN();
};

struct RoomReverb {
  std::optional<AcousticExtras> acoustic;
  std::array<HistoryBuffer, 2> predelay;
  std::array<HistoryBuffer, 2> early;
  std::array<HistoryBuffer, 6> diffusers;  // left three, then right three
  std::array<HistoryBuffer, 8> lines;
  double rate = 0;
  std::array<double, 6> diffuser_delays{};
  std::array<double, 8> line_delays{};
  std::array<double, 2> lfo_phases{};
  std::array<float, 2> low_cut_state{};
  std::array<float, 2> high_cut_state{};
  std::array<float, 8> damping_state{};
  double predelay_now = 0;
  double size_now = 1;
  // (gain low - gain high, gain high) per line.
  std::array<std::pair<float, float>, 8> line_gains{};
  // decay, size, high-decay ratio, damping Hz, low cut, high cut, low-decay
  // ratio, low crossover.
  std::array<double, 8> tone_copies{};
  std::uint64_t tone_countdown = 0;
  std::uint64_t tone_interval = 1;
  // mix, predelay ms, decay s, room size, diffusion, late mix, high-decay
  // ratio, damping Hz, low cut Hz, high cut Hz, width, LFO Hz, depth ms.
  std::array<double, kRoomValues> slots{};
  float low_cut_coefficient = 0;
  float high_cut_coefficient = 0;
  float damping_coefficient = 0;
};

RoomReverb new_room_reverb(float sample_rate, std::span<const double> values);
RoomReverb new_acoustic_room(float sample_rate, std::span<const double> values);
void update_room_reverb(RoomReverb& room, std::span<const double> values);
void update_acoustic_room(RoomReverb& room, std::span<const double> values);
std::pair<float, float> process_room(RoomReverb& room, float left, float right);
void reset_room(RoomReverb& room);

// The acoustic room's cross reflection of channel 0 or 1, read from the
// other side's early buffer at its two tap times scaled by the size taps:
// 0.24 x first - 0.12 x second.
float read_room_early_taps(const HistoryBuffer& other_early, const CrossfadeTaps<double>& size_taps,
                           std::size_t channel, double samples_per_ms);

// The tone step: coefficients and line gains for the current values.
void update_room_tone(RoomReverb& room);

// The room's buffer bytes and count at the rate; none when a plan overflows.
std::optional<std::pair<std::uint64_t, std::uint64_t>> room_buffer_storage(double sample_rate);

}  // namespace velloran::fx
