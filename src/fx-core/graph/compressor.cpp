/*
 * Wraps a stereo compressor core as a graph node: sixteen doubles are narrowed to floats and split
 * into compressor settings, a mix and sidechain settings. An update passes on only the group that
 * changed, and processing blends dry, compressed and key signals using the gain the core computes
 * for the frame.
 */
#include "fx-core/graph/compressor.hpp"

#include <algorithm>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

// Slots 0 to 5 hold the compressor settings, 6 the mix and 7 to 15 the sidechain; differ takes
// half-open ranges, so kMix also ends the first group.
constexpr std::size_t kMix = 6;
constexpr std::size_t kFirstSidechain = 7;

std::array<float, kCompressorValues> narrowed(std::span<const double> values) {
  if (values.size() < kCompressorValues) base::panic("a compressor node takes sixteen values");
  std::array<float, kCompressorValues> out{};
  for (std::size_t i = 0; i < kCompressorValues; ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

CompressorSettings computer_settings(const std::array<float, kCompressorValues>& v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

StereoCompressorSidechain sidechain_settings(const std::array<float, kCompressorValues>& v) {
  return {v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15] >= 0.5f};
}

bool differ(const std::array<float, kCompressorValues>& a, const std::array<float, kCompressorValues>& b,
            std::size_t first, std::size_t end) {
  return !std::equal(a.begin() + static_cast<std::ptrdiff_t>(first), a.begin() + static_cast<std::ptrdiff_t>(end),
                     b.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

CompressorNode new_compressor_node(std::span<const double> values, float sample_rate) {
  CompressorNode node;
  node.values = narrowed(values);
  node.core = new_stereo_compressor(computer_settings(node.values), sample_rate);
  update_stereo_compressor(node.core, sidechain_settings(node.values));
  node.mix = node.values[kMix];
  return node;
}

void update_compressor_node(CompressorNode& node, std::span<const double> values) {
  // Compares after narrowing, so a change too small for a float triggers no update; a NaN compares
  // unequal and triggers one each time.
  const auto now = narrowed(values);
  if (differ(now, node.values, 0, kMix)) {
    update_band_computers(node.core, computer_settings(now));
    ++node.computer_updates;
  }
  if (differ(now, node.values, kFirstSidechain, kCompressorValues)) {
    update_stereo_compressor(node.core, sidechain_settings(now));
    ++node.sidechain_updates;
  }
  node.values = now;
  node.mix = now[kMix];
}

std::pair<float, float> process_compressor_node(CompressorNode& node, float left, float right) {
  // Called even at mix 0, as the key and listen amount it returns are still needed below.
  const StereoCompressorGain g = compute_stereo_compressor_gain(node.core, left, right);
  const float m = node.mix;
  std::pair<float, float> out{left, right};
  if (m == 1.0f) {
    out = {left * g.gain.first, right * g.gain.second};
  } else if (m != 0.0f) {
    // With input 0.8, gain 0.5 and mix 0.25 this is 0.6 + 0.1 = 0.7.
    out = {left * (1.0f - m) + left * g.gain.first * m, right * (1.0f - m) + right * g.gain.second * m};
  }
  const float a = g.listen;
  if (a == 1.0f) return g.key;
  if (a != 0.0f) {
    out = {out.first + (g.key.first - out.first) * a, out.second + (g.key.second - out.second) * a};
  }
  return out;
}

void reset_compressor_node(CompressorNode& node) { reset_stereo_compressor(node.core); }

}  // namespace velloran::fx
