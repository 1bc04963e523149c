/*
 * Bounds the memory that comb resonators may take and lays out the history of a single node.
 * Validation assumes the maximum sample rate and full voice capacity, so its verdict does not
 * depend on the rate in use. Layout planning uses the actual internal rate and relies on
 * validation having passed.
 */
#include "synth-core/synth/modular/compile/comb_memory.hpp"

#include <cmath>

#include <fmt/format.h>

namespace velloran::synth {

SynthError comb_history_size_overflow() { return SynthError::invalid_patch("comb history size overflow"); }

SynthError comb_history_aggregate_overflow() {
  return SynthError::invalid_patch("comb history aggregate overflow");
}

base::Result<void, SynthError> validate_comb_memory(const Patch& patch) {
  std::uint64_t total = 0;
  for (const NodeSpec& node : patch.nodes) {
    if (node.kind.code() != NodeKindCode::CombResonator) continue;
    // A missing minimum frequency becomes 0 and fails the range test, which also keeps the
    // division below away from zero.
    const std::uint16_t f = node.kind.minimum_frequency_hz().value_or(0);
    if (f < 20 || f > 1000) {
      return base::unexpected(SynthError::invalid_patch(
          fmt::format("comb node {}: {}", node.id, display(CombHistoryError::MinimumOutOfRange))));
    }
    // The lowest frequency needs the longest history: a minimum of 20 Hz takes about 50 times the
    // samples of 1000 Hz. Rounding up keeps room for a whole period.
    const double periods = std::ceil(kCombMaximumSampleRate / static_cast<double>(f));
    // Both guards hold for every accepted frequency; they keep the arithmetic
    // below exact.
    if (!(periods <= 18446744073709551616.0) || periods >= static_cast<double>((std::uint64_t{1} << 61) - 4)) {
      return base::unexpected(SynthError::invalid_patch(
          fmt::format("comb node {}: {}", node.id, display(CombHistoryError::CapacityOverflow))));
    }
    const auto n = static_cast<std::uint64_t>(periods);
    if (n > (std::uint64_t{1} << 55) - 5) return base::unexpected(comb_history_size_overflow());
    const std::uint64_t node_bytes = (n + kCombGuardSamples) * kCombSampleBytes * kCombVoiceCapacity;
    if (__builtin_add_overflow(total, node_bytes, &total)) {
      return base::unexpected(comb_history_aggregate_overflow());
    }
    // The limit itself is accepted. The check runs after each node, so the reported total stops at
    // the node that crossed the limit.
    if (total > kCombAggregateLimitBytes) {
      return base::unexpected(SynthError::invalid_patch(fmt::format(
          "comb histories require {} bytes at maximum internal rate and voice capacity; limit is {} bytes", total,
          kCombAggregateLimitBytes)));
    }
  }
  return {};
}

// Other node kinds have no history and give nullopt. A comb that cannot be laid out panics, so the
// patch must be validated and the rate bounded beforehand.
std::optional<CombHistoryLayout> plan_node_comb_history(const NodeKind& kind, float internal_rate) {
  if (kind.code() != NodeKindCode::CombResonator) return std::nullopt;
  auto layout = plan_comb_history(static_cast<double>(internal_rate), kind.minimum_frequency_hz().value_or(0));
  if (!layout) base::panic("prepared comb construction and bounded internal sample rate");
  return *layout;
}

}  // namespace velloran::synth
