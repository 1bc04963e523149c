#include "synth-core/synth/modular/nodes/filter_bank_node.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

float band_level(float level) {
  const float limited = level < -4.0f ? -4.0f : (4.0f < level ? 4.0f : level);
  return std::fabs(level) <= std::numeric_limits<float>::max() ? limited : 0.0f;
}

}  // namespace

FilterBankNodeState new_filter_bank_node(float sample_rate) {
  FilterBankNodeState s;
  s.bank = filter::new_filter_bank(sample_rate);
  return s;
}

void process_filter_bank(FilterBankNodeState& s, std::span<const float> c, std::span<const float> in,
                         const VoicePerformanceContext& performance, std::span<float> out) {
  if (c.size() < kFilterBankNodeControls || in.size() < kFilterBankNodeInputs ||
      out.size() < kFilterBankNodeOutputs) {
    base::panic("filter bank spans cover its ports");
  }
  filter::FilterBankRawControls raw{};
  for (std::size_t i = 0; i < filter::kFilterBankCenters; ++i) raw[i] = c[22 + i];
  raw[12] = (performance.note - 60.0f) * c[7] + (c[0] + in[1]);
  raw[13] = c[1] + in[2];
  raw[14] = c[2];
  raw[15] = c[3];
  raw[16] = c[4];
  filter::update_filter_bank(s.bank, raw);
  // A NaN setting never compares equal, so it is looked at every sample.
  if (c[5] != s.gain_db) {
    s.gain_db = c[5];
    s.gain = std::pow(10.0f, c[5] / 20.0f);
  }
  const float x = in[0];
  std::array<float, filter::kFilterBankBands> b = filter::process_filter_bank_sample(s.bank, x);
  // Band i's level is control 8 + i plus input 4 + i.
  const float* __restrict levels = c.data() + 8;
  const float* __restrict offsets = in.data() + 4;
  for (std::size_t i = 0; i < filter::kFilterBankBands; ++i) b[i] *= band_level(levels[i] + offsets[i]);
  float sum = 0.0f;
  for (const float v : b) sum += v;
  const float wet = std::clamp(c[6] + in[3], 0.0f, 1.0f);
  out[0] = ((sum - x) * wet + x) * s.gain;
  for (std::size_t i = 0; i < filter::kFilterBankBands; ++i) out[1 + i] = b[i] * s.gain;
}

}  // namespace velloran::synth
