#include "synth-core/synth/modular/runtime/input_gathering.hpp"

#include <cmath>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// Read on every cable of every sample: the binary32 case takes one test.
float narrow(const MappingValue& v) {
  if (const float* f = std::get_if<0>(&v.value)) return *f;
  return static_cast<float>(std::get<1>(v.value));
}

template <class T>
T sanitized_sum(T sum) {
  if (!std::isfinite(sum)) return T(0);
  if (sum > T(1000000)) return T(1000000);
  if (sum < T(-1000000)) return T(-1000000);
  return sum;
}

template <class T, class Context>
T fallback_value(const InputPort& port, std::size_t index, const Context& context, std::span<const T> gathered) {
  switch (port.fallback_kind) {
    case kFallbackPitch:
      return context.frequency;
    case kFallbackGate:
      return context.gate;
    case kFallbackOne:
      return T(1);
    case kFallbackEarlierPort:
      // The catalogue admits backward fallbacks only.
      if (port.fallback_index >= index) base::panic("input fallback points to an earlier port");
      return gathered[port.fallback_index];
    default:
      return T(0);
  }
}

template <class T>
const T& source_at(std::span<const T> signals, std::uint64_t source) {
  if (source >= signals.size()) base::panic("cable source lies inside the voice's signals");
  return signals[source];
}

}  // namespace

void gather_node_inputs(std::span<const InputPort> ports, std::span<const float> signals,
                        const VoicePerformanceContext& context, std::span<float> inputs) {
  if (inputs.size() < ports.size()) base::panic("node input span holds every port");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const InputPort& port = ports[i];
    if (port.cables.empty()) {
      inputs[i] = fallback_value<float>(port, i, context, std::span<const float>(inputs.data(), i));
      continue;
    }
    float sum = -0.0f;
    for (const CableBinding& cable : port.cables) {
      const float term = narrow(cable.scale) * source_at(signals, cable.source) + narrow(cable.offset);
      sum += term;
    }
    inputs[i] = sanitized_sum(sum);
  }
}

void read_wide_inputs_plain(std::span<const InputPort> ports, std::span<const double> signals,
                            const WideVoicePerformanceContext& context, std::span<double> inputs) {
  if (inputs.size() < ports.size()) base::panic("node input span holds every port");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const InputPort& port = ports[i];
    if (port.cables.empty()) {
      inputs[i] = fallback_value<double>(port, i, context, std::span<const double>(inputs.data(), i));
      continue;
    }
    double sum = -0.0;
    for (const CableBinding& cable : port.cables) {
      const double scale = static_cast<double>(narrow(cable.scale));
      const double offset = static_cast<double>(narrow(cable.offset));
      sum += offset + scale * source_at(signals, cable.source);
    }
    inputs[i] = sanitized_sum(sum);
  }
}

}  // namespace velloran::synth
