#include "synth-core/synth/modular/nodes/filter_bank_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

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

namespace {

void check_ports(std::size_t controls, std::size_t inputs, std::size_t outputs) {
  if (controls < kFilterBankNodeControls || inputs < kFilterBankNodeInputs || outputs < kFilterBankNodeOutputs) {
    base::panic("filter bank spans cover its ports");
  }
}

// The controls and the output gain of one sample, then the bank's bands.
std::array<float, filter::kFilterBankBands> run_bank(FilterBankNodeState& s, std::span<const float> c,
                                                     std::span<const float> in,
                                                     const VoicePerformanceContext& performance) {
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
  return filter::process_filter_bank_sample(s.bank, in[0]);
}

}  // namespace

void process_filter_bank(FilterBankNodeState& s, std::span<const float> c, std::span<const float> in,
                         const VoicePerformanceContext& performance, std::span<float> out) {
  check_ports(c.size(), in.size(), out.size());
  std::array<float, filter::kFilterBankBands> b = run_bank(s, c, in, performance);
  const float x = in[0];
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

namespace {

constexpr std::size_t kBankVoiceLanes = 16;
constexpr std::size_t kLaneWidth = 4;

using VoiceLanes = float __attribute__((vector_size(4 * kLaneWidth)));
using VoiceMasks = std::int32_t __attribute__((vector_size(4 * kLaneWidth)));

// The band values of up to 16 voices, voice by voice in each row.
struct BankVoiceBlock {
  alignas(64) float bands[filter::kFilterBankBands][kBankVoiceLanes];
  alignas(64) float levels[filter::kFilterBankBands][kBankVoiceLanes];
  alignas(64) float dry[kBankVoiceLanes];
  alignas(64) float wet[kBankVoiceLanes];
  alignas(64) float gain[kBankVoiceLanes];
  alignas(64) float mix[kBankVoiceLanes];
  alignas(64) float out[filter::kFilterBankBands][kBankVoiceLanes];
};

VoiceLanes load_lanes(const float* p) {
  VoiceLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

VoiceLanes select_lanes(VoiceMasks take, VoiceLanes yes, VoiceLanes no) {
  return reinterpret_cast<VoiceLanes>((take & reinterpret_cast<VoiceMasks>(yes)) |
                                      (~take & reinterpret_cast<VoiceMasks>(no)));
}

// band_level lane by lane: the same comparisons, chosen by masks.
VoiceLanes band_levels(VoiceLanes level) {
  const VoiceLanes low = VoiceLanes{} - 4.0f;
  const VoiceLanes high = VoiceLanes{} + 4.0f;
  const VoiceLanes largest = VoiceLanes{} + std::numeric_limits<float>::max();
  const VoiceLanes limited = select_lanes(level < low, low, select_lanes(high < level, high, level));
  const VoiceLanes magnitude = reinterpret_cast<VoiceLanes>(reinterpret_cast<VoiceMasks>(level) & 0x7fffffff);
  return reinterpret_cast<VoiceLanes>((magnitude <= largest) & reinterpret_cast<VoiceMasks>(limited));
}

// The band levels, the band sum in band order and the mix of every lane;
// the four-lane groups' chains run side by side.
void mix_lanes(BankVoiceBlock& k) {
  constexpr std::size_t G = kBankVoiceLanes / kLaneWidth;
  VoiceLanes sum[G];
  VoiceLanes gain[G];
  for (std::size_t g = 0; g < G; ++g) {
    sum[g] = VoiceLanes{};
    gain[g] = load_lanes(k.gain + g * kLaneWidth);
  }
  for (std::size_t i = 0; i < filter::kFilterBankBands; ++i) {
    for (std::size_t g = 0; g < G; ++g) {
      const VoiceLanes b = load_lanes(k.bands[i] + g * kLaneWidth) * band_levels(load_lanes(k.levels[i] + g * kLaneWidth));
      sum[g] += b;
      const VoiceLanes o = b * gain[g];
      std::memcpy(k.out[i] + g * kLaneWidth, &o, sizeof o);
    }
  }
  for (std::size_t g = 0; g < G; ++g) {
    const VoiceLanes x = load_lanes(k.dry + g * kLaneWidth);
    const VoiceLanes m = ((sum[g] - x) * load_lanes(k.wet + g * kLaneWidth) + x) * gain[g];
    std::memcpy(k.mix + g * kLaneWidth, &m, sizeof m);
  }
}

}  // namespace

bool step_filter_banks_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                     std::uint32_t output_count) {
  if (voices.empty()) return true;
  if (!std::holds_alternative<Boxed<FilterBankNodeState>>(voices[0].node->state)) return false;
  BankVoiceBlock k;
  for (std::size_t start = 0; start < voices.size(); start += kBankVoiceLanes) {
    const std::size_t n = std::min(kBankVoiceLanes, voices.size() - start);
    // Lanes past the voices hold zeros and are dropped.
    if (n < kBankVoiceLanes) std::memset(&k, 0, sizeof k);
    for (std::size_t j = 0; j < n; ++j) {
      const LockstepVoiceStep& v = voices[start + j];
      clear_step_outputs(v, output_count);
      // The voices of a group share their program, so each holds this state.
      auto* state = std::get_if<Boxed<FilterBankNodeState>>(&v.node->state);
      if (state == nullptr) base::panic("the voices of a lockstep group share their program");
      FilterBankNodeState& s = **state;
      const std::span<const float> c = v.node->controls.controls;
      const std::span<const float> in(v.inputs, input_span);
      check_ports(c.size(), in.size(), output_count);
      const std::array<float, filter::kFilterBankBands> b = run_bank(s, c, in, *v.context);
      for (std::size_t i = 0; i < filter::kFilterBankBands; ++i) {
        k.bands[i][j] = b[i];
        k.levels[i][j] = c[8 + i] + in[4 + i];
      }
      k.dry[j] = in[0];
      k.wet[j] = std::clamp(c[6] + in[3], 0.0f, 1.0f);
      k.gain[j] = s.gain;
    }
    mix_lanes(k);
    for (std::size_t j = 0; j < n; ++j) {
      float* out = voices[start + j].outputs;
      out[0] = filter::sanitize_signal(k.mix[j]);
      for (std::size_t i = 0; i < filter::kFilterBankBands; ++i) out[1 + i] = filter::sanitize_signal(k.out[i][j]);
    }
  }
  return true;
}

}  // namespace velloran::synth
