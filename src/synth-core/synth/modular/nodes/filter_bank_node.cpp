#include "synth-core/synth/modular/nodes/filter_bank_node.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

float band_level(float level) { return std::isfinite(level) ? std::clamp(level, -4.0f, 4.0f) : 0.0f; }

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
  b[0] *= band_level(c[8] + in[4]);
  for (std::size_t i = 1; i <= 12; ++i) b[i] *= band_level(c[8 + i] + in[4 + i]);
  b[13] *= band_level(c[21] + in[17]);
  float sum = 0.0f;
  for (const float v : b) sum += v;
  const float wet = std::clamp(c[6] + in[3], 0.0f, 1.0f);
  out[0] = ((sum - x) * wet + x) * s.gain;
  for (std::size_t i = 0; i < filter::kFilterBankBands; ++i) out[1 + i] = b[i] * s.gain;
}

}  // namespace velloran::synth
