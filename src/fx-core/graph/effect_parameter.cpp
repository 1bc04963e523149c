/*
 * Turns table rows into usable parameters in stages. describe_effect_parameters picks and adapts
 * the rows of a kind, resolve_effect_parameter_domain fits one row to the sample rate, and
 * new_effect_parameter runs that resolver before clamping the requested value. A bad rate, range
 * or value comes back as an error result.
 */
#include "fx-core/graph/effect_parameter.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::fx {

namespace {

// Rate-dependent upper ends: a filter frequency stays below Nyquist with a
// margin; the resonance band stays a little lower still.
double rate_factor(EffectParameterKey key) {
  switch (key) {
    case EffectParameterKey::Frequency:
    case EffectParameterKey::DampingHz:
    case EffectParameterKey::LowCutHz:
    case EffectParameterKey::HighCutHz:
    case EffectParameterKey::LowCrossoverHz:
    case EffectParameterKey::HighCrossoverHz:
    case EffectParameterKey::OctaveWetCutoffHz:
    case EffectParameterKey::SideShelfHz:
      return 0.45;
    case EffectParameterKey::ResonanceLowHz:
    case EffectParameterKey::ResonanceHighHz:
      return 0.42;
    // Zero stands for no rate-dependent limit; the resolver applies factors above 0 only.
    default:
      return 0;
  }
}

bool rate_in_range(float sample_rate) {
  return std::isfinite(sample_rate) && sample_rate >= 8000.0f && sample_rate <= 384000.0f;
}

}  // namespace

std::vector<EffectParameterDescriptor> describe_effect_parameters(const EffectKind& kind) {
  const auto rows = effect_parameter_table(kind.tag);
  std::vector<EffectParameterDescriptor> list;
  list.reserve(rows.size());
  const bool pass_mode = kind.tag == EffectKindTag::Equalizer &&
                         (kind.equalizer_mode == EqualizerMode::Lowpass || kind.equalizer_mode == EqualizerMode::Highpass);
  for (const EffectParameterDescriptor& row : rows) {
    // Leaves frequency and Q, the two values equalizer_settings expects for pass modes.
    if (pass_mode && row.key == EffectParameterKey::GainDb) continue;
    list.push_back(row);
    if (kind.tag == EffectKindTag::Echo && row.key == EffectParameterKey::DelayMs) {
      const double capacity = kind.maximum_delay_ms;
      // The node's own capacity replaces the table's 5000 ms. A capacity of 200 also lowers the
      // default to 200, while 1000 leaves it at 350.
      list.back().maximum = capacity;
      list.back().default_value = std::min(capacity, 350.0);
    }
  }
  return list;
}

base::Result<EffectParameterDescriptor, EffectGraphError> resolve_effect_parameter_domain(
    const EffectParameterDescriptor& descriptor, float sample_rate) {
  if (!rate_in_range(sample_rate)) return base::unexpected(EffectGraphError::invalid_sample_rate());
  EffectParameterDescriptor fitted = descriptor;
  const double rate = sample_rate;
  if (const double factor = rate_factor(descriptor.key); factor > 0) {
    // At 48000 Hz a maximum of 172800 becomes 21600, while one of 20000 stays.
    fitted.maximum = std::min(fitted.maximum, factor * rate);
  }
  // The shortest delay is one sample, about 0.0208 ms at 48000 Hz.
  if (descriptor.key == EffectParameterKey::DelayMs) fitted.minimum = 1000.0 / rate;
  // A NaN minimum fails the comparison too.
  if (!std::isfinite(fitted.maximum) || !(fitted.minimum <= fitted.maximum)) {
    return base::unexpected(invalid_effect_graph("invalid physical parameter range"));
  }
  // A lowered maximum can fall below the default: 7000 Hz becomes 3600 at a rate of 8000.
  fitted.default_value = std::clamp(fitted.default_value, fitted.minimum, fitted.maximum);
  return fitted;
}

base::Result<EffectParameterState, EffectGraphError> new_effect_parameter(const EffectParameterDescriptor& descriptor,
                                                                          double value, float sample_rate,
                                                                          std::uint32_t node, EffectParameterKey key) {
  const EffectParameterDescriptor fitted = VL_TRY(resolve_effect_parameter_domain(descriptor, sample_rate));
  if (!std::isfinite(value)) return base::unexpected(invalid_effect_graph("non-finite physical effect parameter"));
  // Clamping comes before rounding, so 2.5 in a 1 to 4 range becomes 3.
  double clamped = std::clamp(value, fitted.minimum, fitted.maximum);
  // std::round takes halves away from zero.
  if (descriptor.whole_number) clamped = std::round(clamped);
  EffectParameterState state;
  state.minimum = fitted.minimum;
  state.maximum = fitted.maximum;
  // The raw request is kept beside the clamped value, so what was asked for is not lost.
  state.requested = value;
  state.value = clamped;
  state.node = node;
  state.key = key;
  // Stores the descriptor as passed in, not the fitted one, so its range from before the rate
  // limit remains available.
  state.descriptor = descriptor;
  state.sample_rate = sample_rate;
  return state;
}

}  // namespace velloran::fx
