#include "synth-core/synth/modular/nodes/wavetable_node.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

WavetableNodeState new_wavetable_node(std::shared_ptr<const WavetableBank> bank, std::span<const float> controls) {
  if (controls.size() < kWavetableControls) base::panic("wavetable controls cover the catalogue");
  WavetableNodeState s;
  s.bank = std::move(bank);
  s.phase = wrap_restart_phase(static_cast<double>(controls[5]));
  return s;
}

float process_moment_source(WavetableNodeState& s, std::span<const float> in, std::span<const float> c,
                            float sample_rate) {
  if (in.size() < kWavetableInputs || c.size() < kWavetableControls) base::panic("wavetable spans cover its ports");
  const float limit = 0.45f * sample_rate;
  if (!(-limit <= limit)) base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", -limit, limit));
  const float f = std::min(limit, std::max(-limit, resolve_oscillator_frequency(s.tuning, in, c)));
  const double phi = advance_source_phase(s.phase, static_cast<double>(f) / static_cast<double>(sample_rate));
  if (!s.bank) return 0.0f;
  const double read = phi + static_cast<double>(c[7]) * static_cast<double>(in[3]) / kTwoPi;
  return read_wavetable_bank(s.bank->levels, read, c[4] + in[4], f, sample_rate) * c[3];
}

void retrigger_moment_source_phase(WavetableNodeState& s, double phase) { s.phase = wrap_restart_phase(phase); }

}  // namespace velloran::synth
