#pragma once

// The `compressor` node: its sixteen values in key order (threshold_db,
// ratio, attack_ms, release_ms, knee_db, makeup_db, mix, low_cut_hz,
// high_cut_hz, detector_ms, rms_blend, range_db, hold_ms, program_release,
// stereo_link, listen_key) drive the stereo compressor core; the computer
// settings and the sidechain settings each reach the core only when one of
// theirs changes. The node adds the parallel mix and the sidechain listen.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "fx-core/dynamics/stereo_compressor.hpp"

namespace velloran::fx {

inline constexpr std::size_t kCompressorValues = 16;

struct CompressorNode {
  std::array<float, kCompressorValues> values{};
  StereoCompressor core;
  float mix = 1;
  // Core updates since the build, for the computers and for the sidechain.
  std::uint64_t computer_updates = 0;
  std::uint64_t sidechain_updates = 0;
};

CompressorNode new_compressor_node(std::span<const double> values, float sample_rate);
void update_compressor_node(CompressorNode& node, std::span<const double> values);
std::pair<float, float> process_compressor_node(CompressorNode& node, float left, float right);
void reset_compressor_node(CompressorNode& node);

}  // namespace velloran::fx
